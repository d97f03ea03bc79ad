/*
 * Lists a loop with the application for the life of a scope, then removes it by pointer, wherever
 * it stands.
 */
#include "RunningLoop.h"

#include "ApplicationPrivate.h"

#include <algorithm>

TLoopScope::TLoopScope(TApplication* App, TRunningLoop& Loop)
    : FApp(App)
    , FLoop(&Loop)
{
    if (FApp)
        TApplicationPrivate::Of(FApp).Loops.push_back(FLoop);
}

TLoopScope::~TLoopScope()
{
    if (FApp) {
        auto& Loops = TApplicationPrivate::Of(FApp).Loops;
        Loops.erase(std::remove(Loops.begin(), Loops.end(), FLoop), Loops.end());
    }
}

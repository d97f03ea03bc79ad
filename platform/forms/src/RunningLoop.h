#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include <QEventLoop>

class TApplication;

// A loop of Run or ShowModal; Terminate ends the loops running at that moment.
struct TRunningLoop {
    QEventLoop Loop;
    bool Terminated = false;
};

// Keeps a loop known to the application while it runs, so that Terminate can end it.
class TLoopScope {
public:
    TLoopScope(TApplication* App, TRunningLoop& Loop);
    ~TLoopScope();
    TLoopScope(const TLoopScope&) = delete;
    TLoopScope& operator=(const TLoopScope&) = delete;

private:
    TApplication* FApp;
    TRunningLoop* FLoop;
};

/*
 * Looks icon handles up in a process-wide set under its lock, comparing pointers without
 * dereferencing unknown ones.
 */
#include "IconRegistry.h"

TIconRegistry& TIconRegistry::Instance()
{
    static auto* Registry = new TIconRegistry;
    return *Registry;
}

QImage TIconRegistry::ImageOf(HICON Icon)
{
    if (!Icon)
        return {};
    std::lock_guard Guard(Lock);
    auto Found = Live.find(Icon);
    return Found == Live.end() ? QImage() : (*Found)->Image;
}

#pragma once

#include "ScanChannel.h"

#include <RyvoPlugin.h>

#include <cstdint>

// Follows one file through the manager's LoadPlugin path and reports each stage to the
// parent before it starts. The manager stays as it is: the scanner's own GetProcAddress
// comes first in the process's symbol lookup, so the manager's call reaches it; it reports
// the lookup, asks the platform's, and hands out an entry that reports RegisterPlugin and
// wraps the plugin object, whose glyph and name calls are then reported as well.
class TStageWatch {
public:
    // Reports Loading: the file's path goes to the loader next.
    TStageWatch(TScanChannel& Channel, std::uint32_t Id);
    ~TStageWatch();
    TStageWatch(const TStageWatch&) = delete;
    TStageWatch& operator=(const TStageWatch&) = delete;

    // Reports the stage unless it is already the current one.
    void Enter(TVetStage Stage);
    TVetStage Stage() const noexcept { return FStage; }

    // The watch of the file being scanned, or null between files.
    static TStageWatch* Current() noexcept;
    // Empty when the scanner's GetProcAddress does stand in front of the platform's; else why not.
    static AnsiString CheckInstalled();

    TRegisterPluginFunc Entry() const noexcept { return FEntry; }
    void SetEntry(TRegisterPluginFunc Entry) noexcept { FEntry = Entry; }

private:
    void Report();

    TScanChannel& FChannel;
    std::uint32_t FId;
    TVetStage FStage = TVetStage::Loading;
    TRegisterPluginFunc FEntry = nullptr;
};

#pragma once

#include <ScanProtocol.h>

#include <RyvoPlugin.h>

#include <atomic>
#include <cstdint>

// Follows one file through the manager's LoadPlugin path and writes each stage on the stage
// board before it starts. The manager stays as it is: the scanner's own GetProcAddress
// comes first in the process's symbol lookup, so the manager's call reaches it; it reports
// the lookup, asks the platform's, and hands out an entry that reports RegisterPlugin and
// wraps the plugin object, whose glyph and name calls are then reported as well.
class TStageWatch {
public:
    // Writes Loading: the file's path goes to the loader next.
    TStageWatch(std::atomic<std::uint64_t>& Board, std::uint32_t Id);
    ~TStageWatch();
    TStageWatch(const TStageWatch&) = delete;
    TStageWatch& operator=(const TStageWatch&) = delete;

    // Writes the stage unless it is already the current one.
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

    std::atomic<std::uint64_t>& FBoard;
    std::uint32_t FId;
    TVetStage FStage = TVetStage::Loading;
    TRegisterPluginFunc FEntry = nullptr;
};

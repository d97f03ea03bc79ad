#pragma once

// Not part of the kit's API: the plugin scanner's record of where a file is.

#include <ScanProtocol.h>

#include <atomic>
#include <cstdint>

// Writes each stage of one file on the stage board before it starts, for the parent to read
// once the scanner died or was killed.
class TStageWatch {
public:
    // Writes Stage at once: by default Loading, since the file's path goes to the loader next.
    TStageWatch(std::atomic<std::uint64_t>& Board, std::uint32_t Id, TVetStage Stage = TVetStage::Loading);
    TStageWatch(const TStageWatch&) = delete;
    TStageWatch& operator=(const TStageWatch&) = delete;

    // Writes the stage unless it is already the current one.
    void Enter(TVetStage Stage);
    TVetStage Stage() const noexcept { return FStage; }

private:
    void Report();

    std::atomic<std::uint64_t>& FBoard;
    std::uint32_t FId;
    TVetStage FStage;
};

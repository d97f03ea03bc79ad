#include "StageWatch.h"

TStageWatch::TStageWatch(std::atomic<std::uint64_t>& Board, std::uint32_t Id, TVetStage Stage)
    : FBoard(Board)
    , FId(Id)
    , FStage(Stage)
{
    Report();
}

void TStageWatch::Enter(TVetStage Stage)
{
    if (Stage == FStage)
        return;
    FStage = Stage;
    Report();
}

void TStageWatch::Report()
{
    // Sequentially consistent: no part of the stage may be moved ahead of the word.
    FBoard.store(ScanProtocol::BoardWord(FId, FStage));
}

// What the scanner makes of each way a file's process can end its work: it takes the first
// frame on that process's own socket only as the verdict on its own request, and anything
// else as garbled or as the process's end. Each file's process here runs one behaviour of the
// table in place of a plugin.
#include "FileProcess.h"

#include <platform/Descriptors.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t OwnId = 41;

void Write(int Fd, const std::string& Bytes)
{
    WriteAll(Fd, Bytes.data(), Bytes.size());
}

std::string Verdict(std::uint32_t Id, const char* Name)
{
    TVetVerdict Verdict;
    Verdict.Outcome = TVetOutcome::Loaded;
    Verdict.Stage = TVetStage::Unloading;
    Verdict.Name = Name;
    std::string Out;
    ScanProtocol::AppendVerdict(Out, Id, false, Verdict);
    return Out;
}

enum class TAct {
    Answers,             // its verdict, then its end
    AnswersTwice,        // its verdict, then another under the same id
    AnswersForAnother,   // a verdict for another request first
    SendsReady,          // a frame of another kind
    SendsPartThenEnds,   // half a frame, then exit 0
    SendsPartThenCrashes,
    Crashes,
    Exits,
    HandsOver,
    AnswersThenLingers,  // its verdict, then goes on running
};

TAct Act = TAct::Answers;

void Behave(const ScanProtocol::TRequest& Request, int Report, bool)
{
    const std::string Own = Verdict(Request.Id, "own");
    switch (Act) {
    case TAct::Answers:
        Write(Report, Own);
        break;
    case TAct::AnswersTwice:
        Write(Report, Own + Verdict(Request.Id, "second"));
        break;
    case TAct::AnswersForAnother:
        Write(Report, Verdict(Request.Id + 1, "forged") + Own);
        break;
    case TAct::SendsReady: {
        ScanProtocol::TReport Ready;
        std::string Out;
        ScanProtocol::AppendReport(Out, Ready);
        Write(Report, Out);
        break;
    }
    case TAct::SendsPartThenEnds:
        Write(Report, Own.substr(0, Own.size() / 2));
        break;
    case TAct::SendsPartThenCrashes:
        Write(Report, Own.substr(0, Own.size() / 2));
        raise(SIGSEGV);
        break;
    case TAct::Crashes:
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
        break;
    case TAct::Exits:
        _exit(3);
    case TAct::HandsOver:
        _exit(HandOverStatus);
    case TAct::AnswersThenLingers:
        Write(Report, Own);
        for (;;)
            pause();
    }
}

struct TEndCase {
    const char* Name;
    TAct Act;
    bool WithApplication;
    TFileEnd::TKind Kind;
    const char* VerdictName = ""; // Verdict
    int Signal = 0;               // Ended by a signal
    int Status = 0;               // Ended with an exit status
};

class FileProcessTest : public testing::TestWithParam<std::tuple<TEndCase, bool>> { };

TEST_P(FileProcessTest, OnlyItsOwnVerdictCountsAsOne)
{
    const auto& [Case, Ahead] = GetParam();
    signal(SIGSEGV, SIG_DFL);
    Act = Case.Act;
    TFileEnd End;
    {
        TFileProcesses Processes(&Behave, Ahead, false);
        End = Processes.Scan({ScanProtocol::TRequestKind::Scan, OwnId, "/nowhere/plugin.so"}, Case.WithApplication);
    }
    ASSERT_EQ(End.Kind, Case.Kind);
    if (Case.Kind == TFileEnd::TKind::Verdict) {
        EXPECT_EQ(End.Verdict.Name, Case.VerdictName);
    }
    if (Case.Kind == TFileEnd::TKind::Ended && Case.Signal) {
        ASSERT_TRUE(WIFSIGNALED(End.Status)) << End.Status;
        EXPECT_EQ(WTERMSIG(End.Status), Case.Signal);
    }
    if (Case.Kind == TFileEnd::TKind::Ended && !Case.Signal) {
        ASSERT_TRUE(WIFEXITED(End.Status)) << End.Status;
        EXPECT_EQ(WEXITSTATUS(End.Status), Case.Status);
    }
    // Every process it forked is gone or going: none is left to reap later but killed ones.
    while (waitpid(-1, nullptr, __WALL) > 0) {
    }
}

using K = TFileEnd::TKind;

INSTANTIATE_TEST_SUITE_P(Ends, FileProcessTest,
    testing::Combine(testing::Values(
        TEndCase{"Answers", TAct::Answers, false, K::Verdict, "own"},
        TEndCase{"AnswersTwice", TAct::AnswersTwice, false, K::Verdict, "own"},
        TEndCase{"AnswersForAnotherFirst", TAct::AnswersForAnother, false, K::Garbled},
        TEndCase{"SendsAnotherKind", TAct::SendsReady, false, K::Garbled},
        TEndCase{"SendsPartThenEnds", TAct::SendsPartThenEnds, false, K::Garbled},
        TEndCase{"SendsPartThenCrashes", TAct::SendsPartThenCrashes, false, K::Ended, "", SIGSEGV},
        TEndCase{"Crashes", TAct::Crashes, false, K::Ended, "", SIGSEGV},
        TEndCase{"Exits", TAct::Exits, false, K::Ended, "", 0, 3},
        TEndCase{"HandsOver", TAct::HandsOver, false, K::HandOver},
        // Where the application runs already there is nothing to hand over to.
        TEndCase{"HandsOverWithTheApplication", TAct::HandsOver, true, K::Ended, "", 0, HandOverStatus},
        TEndCase{"AnswersThenLingers", TAct::AnswersThenLingers, false, K::Verdict, "own"}),
        testing::Bool()),
    [](const testing::TestParamInfo<FileProcessTest::ParamType>& Info) {
        return std::string(std::get<0>(Info.param).Name) + (std::get<1>(Info.param) ? "Ahead" : "");
    });

} // namespace

// The process outside a scanner's namespace, between the scanner and its parent: however many
// requests the parent sends at once, the scanner holds one at a time, and once it says anything
// but its verdict on that one it is handed nothing more. The scanner here is a child that
// plays a part; the relay runs in a child of its own, as it does outside a namespace.
#include <ScanProtocol.h>
#include <ScanRelay.h>

#include <platform/Descriptors.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace ScanProtocol;

enum class TPart { Answers, AnswersForAnother, AnswersLast, Garbles, Crashes };

constexpr char Junk[] = "\x03\x00\x00\x00" "ZZZ";

// With the default action: a sanitizer's own handler would make an exit status of it.
void EndWith(int Signal)
{
    std::signal(Signal, SIG_DFL);
    raise(Signal);
}

// What the scanner was handed next, within Wait: true with it, false when nothing came.
bool NextRequest(int Fd, TFrameReader& In, TRequest& Request, int Wait)
{
    std::string Body;
    while (!In.Next(Body)) {
        pollfd Poll{Fd, POLLIN, 0};
        char Buffer[4096];
        if (poll(&Poll, 1, Wait) != 1)
            return false;
        const ssize_t Got = recv(Fd, Buffer, sizeof Buffer, 0);
        if (Got <= 0)
            return false;
        In.Append(Buffer, static_cast<std::size_t>(Got));
    }
    return DecodeRequest(Body, Request);
}

// The scanner's part. Each verdict is named after what else had reached it when its request
// came: "alone" when nothing. Ends with 0 once its requests end, or with 3 when it is handed
// anything after the point where it should get nothing more.
[[noreturn]] void Play(int Fd, TPart Part)
{
    TFrameReader In;
    std::string Out;
    AppendReport(Out, TReport{});
    WriteAll(Fd, Out.data(), Out.size());
    TRequest Request;
    while (NextRequest(Fd, In, Request, 5000)) {
        char Peek;
        TFrameReader Rest = In;
        std::string Body;
        const bool More = Rest.Next(Body) || recv(Fd, &Peek, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        TReport Verdict;
        Verdict.Kind = TKind::Verdict;
        Verdict.Id = Part == TPart::AnswersForAnother ? Request.Id + 1 : Request.Id;
        Verdict.Last = Part == TPart::AnswersLast;
        Verdict.Verdict.Stage = TVetStage::Unloading;
        Verdict.Verdict.Outcome = TVetOutcome::Loaded;
        Verdict.Verdict.Name = More ? "with more" : "alone";
        Out.clear();
        if (Part == TPart::Garbles)
            Out.assign(Junk, sizeof Junk - 1);
        else
            AppendReport(Out, Verdict);
        if (Part == TPart::Crashes)
            EndWith(SIGSEGV);
        WriteAll(Fd, Out.data(), Out.size());
        if (Part != TPart::Answers)
            _exit(NextRequest(Fd, In, Request, 300) ? 3 : 0);
    }
    _exit(0);
}

struct TRelayed {
    std::vector<std::string> Names; // of the verdicts the parent read, in order
    std::string Bytes;              // all the parent read
    int Status = 0;                 // the relay's, which ends as the scanner did
};

// Sends Requests at once (withdrawing Withdrawn right after), closes, reads to the end.
TRelayed Relay(TPart Part, int Requests, std::uint32_t Withdrawn = 0)
{
    int Host[2];
    int Inner[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Host), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Inner), 0);
    const pid_t Outside = fork();
    if (Outside == 0) {
        alarm(10);
        close(Host[0]);
        const pid_t Scanner = fork();
        if (Scanner == 0) {
            close(Host[1]);
            close(Inner[0]);
            Play(Inner[1], Part);
        }
        close(Inner[1]);
        const int Status = RelayScanner(Host[1], Inner[0], Scanner);
        if (WIFSIGNALED(Status))
            EndWith(WTERMSIG(Status));
        _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 1);
    }
    close(Host[1]);
    close(Inner[0]);
    close(Inner[1]);
    std::string Out;
    for (int I = 1; I <= Requests; ++I)
        AppendRequest(Out, {TRequestKind::Scan, static_cast<std::uint32_t>(I), "/plugins/" + std::to_string(I) + ".so"});
    if (Withdrawn)
        AppendRequest(Out, {TRequestKind::Withdraw, Withdrawn, {}});
    EXPECT_TRUE(WriteAll(Host[0], Out.data(), Out.size()));
    shutdown(Host[0], SHUT_WR);
    TRelayed Result;
    char Buffer[4096];
    for (ssize_t Got; (Got = recv(Host[0], Buffer, sizeof Buffer, 0)) > 0;)
        Result.Bytes.append(Buffer, static_cast<std::size_t>(Got));
    close(Host[0]);
    EXPECT_EQ(waitpid(Outside, &Result.Status, 0), Outside);
    TFrameReader In;
    In.Append(Result.Bytes.data(), Result.Bytes.size());
    std::string Body;
    TReport Report;
    while (In.Next(Body))
        if (DecodeReport(Body, Report) && Report.Kind == TKind::Verdict)
            Result.Names.push_back(Report.Verdict.Name + " " + std::to_string(Report.Id));
    return Result;
}

struct TRelayCase {
    const char* Name;
    TPart Part;
    std::uint32_t Withdrawn;
    std::vector<std::string> Verdicts; // as the parent reads them
    bool Crashed;
};

void PrintTo(const TRelayCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class ScanRelayTest : public testing::TestWithParam<TRelayCase> { };

TEST_P(ScanRelayTest, TheScannerHoldsOneRequestAndNothingAfterItsLastWord)
{
    const TRelayed Result = Relay(GetParam().Part, 3, GetParam().Withdrawn);
    EXPECT_EQ(Result.Names, GetParam().Verdicts);
    if (GetParam().Crashed) {
        ASSERT_TRUE(WIFSIGNALED(Result.Status));
        EXPECT_EQ(WTERMSIG(Result.Status), SIGSEGV);
    } else {
        // 3: it was handed a request after its last word.
        ASSERT_TRUE(WIFEXITED(Result.Status));
        EXPECT_EQ(WEXITSTATUS(Result.Status), 0);
    }
    if (GetParam().Part == TPart::Garbles) {
        EXPECT_NE(Result.Bytes.find(std::string(Junk, sizeof Junk - 1)), std::string::npos) << "passed on as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, ScanRelayTest, testing::Values(
    TRelayCase{"Answers", TPart::Answers, 0, {"alone 1", "alone 2", "alone 3"}, false},
    TRelayCase{"AnswersWithOneWithdrawn", TPart::Answers, 2, {"alone 1", "alone 3"}, false},
    TRelayCase{"AnswersForAnother", TPart::AnswersForAnother, 0, {"alone 2"}, false},
    TRelayCase{"AnswersLast", TPart::AnswersLast, 0, {"alone 1"}, false},
    TRelayCase{"Garbles", TPart::Garbles, 0, {}, false},
    TRelayCase{"Crashes", TPart::Crashes, 0, {}, true}));

} // namespace

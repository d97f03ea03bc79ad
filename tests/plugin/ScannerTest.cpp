// The plugin scanner as a black box, spoken to over its own protocol with no vetter between:
// what only the scanner's process can show, such as what runs when it ends.
#include "VetterTestSupport.h"

#include <ScanProtocol.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace VetterTest {
namespace {

struct TScannerRun {
    std::vector<ScanProtocol::TReport> Reports; // Ready first
    int Status = -1;
    bool TimedOut = false;
    std::string Output; // what the scanner and its plugins wrote to descriptor 1
};

// A descriptor moved out of the way of the scanner's own numbers, close-on-exec.
int Above(int Fd)
{
    const int Moved = fcntl(Fd, F_DUPFD_CLOEXEC, 10);
    close(Fd);
    return Moved;
}

// Starts the scanner with Arguments, asks for Paths in this order before it is ready, closes
// its requests and collects every report and its output until it ends; killed after a few
// seconds.
TScannerRun RunScanner(const std::vector<fs::path>& Paths, std::vector<std::string> Arguments = {})
{
    TScannerRun Run;
    int Pair[2];
    int Out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0 || pipe2(Out, O_CLOEXEC) != 0)
        return Run;
    const int Parent = Above(Pair[0]);
    const int Child = Above(Pair[1]);
    const int Read = Above(Out[0]);
    const int Write = Above(Out[1]);
    const int Board = Above(memfd_create("stage-board", MFD_CLOEXEC));
    if (ftruncate(Board, static_cast<off_t>(ScanProtocol::BoardSize)) != 0)
        return Run;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, Write, 1);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, Child, ScanProtocol::ScannerFd);
    posix_spawn_file_actions_adddup2(&Actions, Board, ScanProtocol::BoardFd);
    char Program[] = RYVO_VET_SCANNER;
    std::vector<char*> Argv{Program};
    for (std::string& Argument : Arguments)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    pid_t Pid = -1;
    const int Spawned = posix_spawn(&Pid, Program, &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Child);
    close(Write);
    close(Board);
    if (Spawned != 0) {
        close(Parent);
        close(Read);
        return Run;
    }
    std::string Requests;
    for (std::size_t I = 0; I < Paths.size(); ++I)
        ScanProtocol::AppendRequest(Requests, {ScanProtocol::TRequestKind::Scan, static_cast<std::uint32_t>(I + 1), Paths[I].string()});
    [[maybe_unused]] const ssize_t Sent = send(Parent, Requests.data(), Requests.size(), MSG_NOSIGNAL);
    shutdown(Parent, SHUT_WR);

    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ScanProtocol::TFrameReader Frames;
    bool SocketOpen = true;
    bool OutputOpen = true;
    while ((SocketOpen || OutputOpen) && std::chrono::steady_clock::now() < Deadline) {
        pollfd Waiting[2] = {{SocketOpen ? Parent : -1, POLLIN, 0}, {OutputOpen ? Read : -1, POLLIN, 0}};
        if (poll(Waiting, 2, 100) <= 0)
            continue;
        char Buffer[4096];
        if (Waiting[0].revents) {
            const ssize_t Got = read(Parent, Buffer, sizeof Buffer);
            if (Got <= 0)
                SocketOpen = false;
            else
                Frames.Append(Buffer, static_cast<std::size_t>(Got));
        }
        if (Waiting[1].revents) {
            const ssize_t Got = read(Read, Buffer, sizeof Buffer);
            if (Got <= 0)
                OutputOpen = false;
            else
                Run.Output.append(Buffer, static_cast<std::size_t>(Got));
        }
    }
    Run.TimedOut = SocketOpen || OutputOpen;
    if (Run.TimedOut)
        kill(Pid, SIGKILL);
    waitpid(Pid, &Run.Status, 0);
    close(Parent);
    close(Read);
    std::string Body;
    while (Frames.Next(Body)) {
        ScanProtocol::TReport Report;
        if (ScanProtocol::DecodeReport(Body, Report))
            Run.Reports.push_back(Report);
    }
    return Run;
}

// A module that the system loader keeps mapped has its exit path run once in the process its
// file was vetted in, as in a host at its end: once for each time it is vetted, and not again
// when a later plugin ends its own process with exit, which would have the loader run it again.
struct TKeptCase {
    const char* Title;
    bool ThenExit;  // a plugin that calls exit(3) comes last
    int Status;     // the scanner's exit status
};

class KeptMappedTest : public testing::TestWithParam<TKeptCase> { };

TEST_P(KeptMappedTest, IsFinalisedOnceWhateverComesAfter)
{
    TTempFolder Folder;
    const fs::path Kept = Folder.Add(TVetFixtures::UniqueFinalised(), "kept.so");
    std::vector<fs::path> Paths{Kept, Kept};
    if (GetParam().ThenExit)
        Paths.push_back(Folder.Add(TVetFixtures::CallsExit(), "exits.so"));

    const TScannerRun Run = RunScanner(Paths);

    ASSERT_FALSE(Run.TimedOut);
    ASSERT_EQ(Run.Reports.size(), 3u);
    EXPECT_EQ(Run.Reports[0].Kind, ScanProtocol::TKind::Ready);
    for (std::size_t I = 1; I < Run.Reports.size(); ++I) {
        EXPECT_EQ(Run.Reports[I].Kind, ScanProtocol::TKind::Verdict);
        EXPECT_EQ(Run.Reports[I].Id, I);
        EXPECT_EQ(Run.Reports[I].Verdict.Outcome, TVetOutcome::Loaded) << Run.Reports[I].Verdict.Message;
        EXPECT_EQ(Run.Reports[I].Verdict.Name, "Vetted kept");
    }
    ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Status;
    EXPECT_EQ(WEXITSTATUS(Run.Status), GetParam().Status);
    EXPECT_EQ(Run.Output, "finalised\nfinalised\n");
}

INSTANTIATE_TEST_SUITE_P(ScannerExit, KeptMappedTest,
    testing::Values(TKeptCase{"VettedTwice", false, 0}, TKeptCase{"ThenAPluginCallsExit", true, 3}),
    [](const testing::TestParamInfo<TKeptCase>& Info) { return std::string(Info.param.Title); });

// A parent names the protocol version it speaks among the scanner's arguments. A scanner of
// another version takes no request, not even one sent before it was ready: it says Ready with
// its own version, so that its parent can say why it is not used, and ends, without running
// any plugin. Asked for its own version, it vets as ever.
struct TProtocolCase {
    const char* Title;
    int Offset; // the version asked for, from the scanner's own
};

class ScannerProtocolTest : public testing::TestWithParam<TProtocolCase> { };

TEST_P(ScannerProtocolTest, TakesRequestsOnlyInItsOwnVersion)
{
    TTempFolder Folder;
    const fs::path Chatty = Folder.Add(TVetFixtures::Chatty(), "chatty.so");
    const bool Own = GetParam().Offset == 0;

    const TScannerRun Run
        = RunScanner({Chatty}, {"--protocol=" + std::to_string(static_cast<std::int64_t>(ScanProtocol::Version) + GetParam().Offset)});

    ASSERT_FALSE(Run.TimedOut);
    ASSERT_GE(Run.Reports.size(), 1u);
    EXPECT_EQ(Run.Reports[0].Kind, ScanProtocol::TKind::Ready);
    EXPECT_EQ(Run.Reports[0].Version, ScanProtocol::Version);
    ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Status;
    if (Own) {
        ASSERT_EQ(Run.Reports.size(), 2u);
        EXPECT_EQ(Run.Reports[1].Kind, ScanProtocol::TKind::Verdict);
        EXPECT_EQ(Run.Reports[1].Verdict.Outcome, TVetOutcome::Loaded) << Run.Reports[1].Verdict.Message;
        EXPECT_NE(Run.Output.find("chatty plugin"), std::string::npos) << Run.Output;
        EXPECT_EQ(WEXITSTATUS(Run.Status), 0);
    } else {
        EXPECT_EQ(Run.Reports.size(), 1u);
        EXPECT_EQ(Run.Output, "");
        EXPECT_NE(WEXITSTATUS(Run.Status), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ScannerProtocolTest,
    testing::Values(TProtocolCase{"Older", -1}, TProtocolCase{"Newer", 1}, TProtocolCase{"ItsOwn", 0}),
    [](const testing::TestParamInfo<TProtocolCase>& Info) { return std::string(Info.param.Title); });

} // namespace
} // namespace VetterTest

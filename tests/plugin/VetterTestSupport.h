#pragma once

#include <PluginVetter.h>

#include <ryvo/test/TempFolder.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace VetterTest {

namespace fs = std::filesystem;
using RyvoTest::TTempFolder;

// The vetting fixtures CMake built: each takes its process down one way (some only at its
// exit), or loads cleanly.
struct TVetFixtures {
    static fs::path Ordinary() { return RYVO_VET_ORDINARY; }
    static fs::path Segfault() { return RYVO_VET_SEGFAULT; }
    static fs::path Abort() { return RYVO_VET_ABORT; }
    static fs::path Exit() { return RYVO_VET_EXIT; }
    static fs::path Kill() { return RYVO_VET_KILL; }
    static fs::path Hang() { return RYVO_VET_HANG; }
    static fs::path Throw() { return RYVO_VET_THROW; }
    static fs::path NameCrash() { return RYVO_VET_NAME_CRASH; }
    static fs::path StaticCrash() { return RYVO_VET_STATIC_CRASH; }
    static fs::path Refuses() { return RYVO_VET_REFUSES; }
    static fs::path Chatty() { return RYVO_VET_CHATTY; }
    static fs::path Relink() { return RYVO_VET_RELINK; }
    static fs::path ExitCrash() { return RYVO_VET_EXIT_CRASH; }
    static fs::path UniqueExitCrash() { return RYVO_VET_UNIQUE_EXIT_CRASH; }
    static fs::path AtExitCrash() { return RYVO_VET_ATEXIT_CRASH; }
    static fs::path ExitHang() { return RYVO_VET_EXIT_HANG; }
    static fs::path ExitExits() { return RYVO_VET_EXIT_EXITS; }
    static fs::path UniqueFinalised() { return RYVO_VET_UNIQUE_FINALISED; }
    static fs::path CallsExit() { return RYVO_VET_CALLS_EXIT; }
    static fs::path NeedsHandle() { return RYVO_VET_NEEDS_HANDLE; }
    static fs::path Windowed() { return RYVO_VET_WINDOWED; }
    static fs::path WindowedThrough() { return RYVO_VET_WINDOWED_THROUGH; }
    static fs::path WindowedUnlinked() { return RYVO_VET_WINDOWED_UNLINKED; }
    static fs::path Corrupt() { return RYVO_VET_CORRUPT; }
    static fs::path NoEntry() { return RYVO_VET_NO_ENTRY; }
    static fs::path Greeter() { return RYVO_VET_GREETER; }
};

// Options for tests: short timeout, the cache off unless a test gives it a file of its own.
inline TVetOptions TestOptions(std::chrono::milliseconds Timeout = std::chrono::milliseconds(2000))
{
    TVetOptions Options;
    Options.Timeout = Timeout;
    Options.UseCache = false;
    return Options;
}

// Every scanner was reaped: this process has no child left, running or zombie.
inline void ExpectNoChildren()
{
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child process is left";
    EXPECT_EQ(errno, ECHILD);
}

// Runs Body in a child process, for a host that might load a crashing file: its exit status
// as waitpid gives it, or -1 when it did not end within Seconds (it is killed then). Fork
// only while this process runs no other thread.
inline int RunInChild(const std::function<int()>& Body, int Seconds = 60)
{
    const pid_t Child = fork();
    if (Child == 0) {
        int Code = 99;
        try {
            Code = Body();
        } catch (...) {
        }
        _exit(Code);
    }
    if (Child < 0)
        return -1;
    int Status = 0;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (waitpid(Child, &Status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > Until) {
            kill(Child, SIGKILL);
            waitpid(Child, &Status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Status;
}

inline std::vector<std::string> Describe(const TVetReport& Report)
{
    std::vector<std::string> Lines;
    for (const TVetVerdict& Verdict : Report.Verdicts)
        Lines.push_back(Verdict.FileName + ": " + DescribeVerdict(Verdict));
    return Lines;
}

} // namespace VetterTest

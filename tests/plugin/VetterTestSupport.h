#pragma once

#include <PluginVetter.h>

#include <ryvo/test/TempFolder.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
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

inline std::vector<std::string> Describe(const TVetReport& Report)
{
    std::vector<std::string> Lines;
    for (const TVetVerdict& Verdict : Report.Verdicts)
        Lines.push_back(Verdict.FileName + ": " + DescribeVerdict(Verdict));
    return Lines;
}

} // namespace VetterTest

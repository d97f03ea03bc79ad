// Walks whose files are checked ahead of their load on a few threads: what hosts see is the
// same as in a walk that checks each file just before loading it.
#include "PluginTestSupport.h"

#include <ryvo/test/PageCache.h>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>


namespace PluginTest {
namespace {

int ThreadCount()
{
    int Count = 0;
    for ([[maybe_unused]] const auto& Task : fs::directory_iterator("/proc/self/task"))
        ++Count;
    return Count;
}

// The kernel lists a thread a moment longer than pthread_join waits for it; at most 5 s.
int ThreadCountOnceSettled(int Expected)
{
    for (int I = 0; I < 500 && ThreadCount() != Expected; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ThreadCount();
}

class LookAheadTest : public TPluginTest, public testing::WithParamInterface<TCache> {
protected:
    void SetUp() override
    {
        TPluginTest::SetUp();
        Manager.SetPluginFolder(Folder.Str());
        Manager.SetPluginExtension("so");
    }
    TTempFolder Folder;
    TRyvoPluginManager Manager {nullptr};
    TPolicyScope Policy {ForcedCache(GetParam())};
};

// Checked ahead (cold), the verdict is older than the handler: the load must see the change.
TEST_P(LookAheadTest, FileCutShortInItsOwnHandlerIsRefusedWithTheUsualText)
{
    for (const char* Name : {"a.so", "b.so", "c.so"})
        Folder.Add(TFixtures::Recording(), Name);
    std::vector<std::string> Offered;
    Manager.SetOnStartLoading([&](TObject*, const AnsiString& FileName, bool&) {
        Offered.push_back(FileName);
        if (FileName == "b.so")
            TruncateInsideLoadableSegments(Folder.Path() / "b.so");
    });

    Manager.LoadPlugins();

    EXPECT_EQ(Offered, (std::vector<std::string> {"a.so", "b.so", "c.so"}));
    ASSERT_EQ(Boxes.Boxes().size(), 1u) << testing::PrintToString(Boxes.Texts());
    EXPECT_EQ(Boxes.Boxes()[0].Text, "Couldn't find the Plugin!");
    EXPECT_THAT(Boxes.Boxes()[0].Details, testing::StartsWith(Folder / "b.so: file is truncated ("));
    EXPECT_EQ(Manager.GetPluginCount(), 2);
    EXPECT_FALSE(IsLoaded(Folder.Path() / "b.so"));
}

TEST_P(LookAheadTest, FileReplacedInItsOwnHandlerIsTheOneLoaded)
{
    Folder.AddText("a.so", "not a library\n");
    Folder.Add(TFixtures::Recording(), "b.so");
    Manager.SetOnStartLoading([&](TObject*, const AnsiString& FileName, bool&) {
        if (FileName == "a.so") {
            Folder.Add(TFixtures::Recording(), "a.new");
            fs::rename(Folder.Path() / "a.new", Folder.Path() / "a.so");
        }
    });

    Manager.LoadPlugins();

    EXPECT_EQ(Boxes.Boxes().size(), 0u) << testing::PrintToString(Boxes.Texts());
    EXPECT_EQ(Manager.GetPluginCount(), 2);
}

TEST_P(LookAheadTest, SkippedFileThatWouldBeRefusedShowsNothing)
{
    Folder.Add(TFixtures::Recording(), "a.so");
    TruncateInsideLoadableSegments(Folder.Add(TFixtures::Recording(), "b-cut.so"));
    CopyForAnotherMachine(TFixtures::Recording(), Folder.Path() / "c-aarch64.so");
    Folder.Add(TFixtures::Recording(), "d.so");
    TEventLog Events;
    Events.Skip = {"b-cut.so", "c-aarch64.so"};
    Events.Attach(Manager);

    Manager.LoadPlugins();

    EXPECT_EQ(Events.Offered, (std::vector<std::string> {"a.so", "b-cut.so", "c-aarch64.so", "d.so"}));
    EXPECT_TRUE(Boxes.Boxes().empty()) << testing::PrintToString(Boxes.Texts());
    EXPECT_EQ(Manager.GetPluginCount(), 2);
}

TEST_P(LookAheadTest, HandlerThatThrowsLeavesNoThreadBehind)
{
    const fs::path First = Folder.Add(TFixtures::Recording(), "a0000.so");
    for (int I = 1; I < 100; ++I)
        fs::create_hard_link(First, Folder.Path() / ("a" + std::to_string(10000 + I) + ".so"));
    // The threads wait at their first file until the handler has seen them.
    std::atomic<bool> HandlerRan {false};
    TModuleLookAhead::TPolicy Held = ForcedCache(GetParam());
    Held.BeforeEachCheck = [&HandlerRan] {
        for (int I = 0; I < 1000 && !HandlerRan; ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    TPolicyScope HeldScope(Held);
    const int Before = ThreadCount();
    int During = 0;
    Manager.SetOnStartLoading([&](TObject*, AnsiString, bool&) {
        During = ThreadCount();
        HandlerRan = true;
        throw std::runtime_error("handler failed");
    });

    EXPECT_THROW(Manager.LoadPlugins(), std::runtime_error);

    EXPECT_EQ(ThreadCountOnceSettled(Before), Before);
    const int Workers = GetParam() == TCache::Cold ? static_cast<int>(Held.Threads) : 0;
    EXPECT_EQ(During, Before + Workers);
    EXPECT_EQ(Manager.GetPluginCount(), 0);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Cache, LookAheadTest, testing::Values(TCache::Warm, TCache::Cold));

TEST(LookAheadThreshold, FolderOfAFewFilesNeverStartsAThread)
{
    TRecordingScope Boxes;
    TTempFolder Folder;
    for (const char* Name : {"a.so", "b.so", "c.so"})
        Folder.Add(TFixtures::Recording(), Name);
    TModuleLookAhead::TPolicy Policy; // as hosts get it
    Policy.Cache = TCache::Cold;
    TPolicyScope Scope(Policy);
    TRyvoPluginManager Manager(nullptr);
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");
    const int Before = ThreadCount();
    std::vector<int> During;
    Manager.SetOnStartLoading([&](TObject*, AnsiString, bool&) { During.push_back(ThreadCount()); });

    Manager.LoadPlugins();

    EXPECT_EQ(During, (std::vector<int> {Before, Before, Before}));
    EXPECT_EQ(Manager.GetPluginCount(), 3);
}

// The real decision: files evicted from the page cache, as after a reboot, are checked ahead.
// What it hangs on is confirmed just before the walk: the first file's pages are out of the
// cache. Whether a worker then gets a file is up to the scheduler (the calling thread checks
// alongside them and could take every file first on a busy machine), so the calling thread
// holds its first file until a worker has taken one; with no workers it waits in vain, for
// a bounded time, and the test fails.
TEST(LookAheadThreshold, FolderNotInThePageCacheIsCheckedAhead)
{
    const std::thread::id Caller = std::this_thread::get_id();
    std::atomic<bool> SawThreads {false};
    bool CallerWaited = false;
    TModuleLookAhead::TPolicy Policy;
    Policy.MinFiles = 2;
    Policy.BeforeEachCheck = [&] {
        if (std::this_thread::get_id() != Caller) {
            SawThreads = true;
            return;
        }
        if (std::exchange(CallerWaited, true))
            return;
        for (int I = 0; I < 2000 && !SawThreads; ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    TPolicyScope Scope(Policy);
    TRecordingScope Boxes;
    TTempFolder Folder;
    for (int I = 0; I < 64; ++I)
        Folder.Add(TFixtures::Recording(), "p" + std::to_string(100 + I) + ".so");
    for (const auto& Entry : fs::directory_iterator(Folder.Path()))
        if (!RyvoTest::Evict(Entry.path()))
            GTEST_SKIP() << "this file system keeps the files' pages";
    // The walk decides from its first file in byte order; nothing reads it in meanwhile.
    const std::string First = Folder / "p100.so";
    for (int Try = 0; Try < 20 && RyvoTest::IsResident(First); ++Try)
        RyvoTest::Evict(First);
    ASSERT_FALSE(RyvoTest::IsResident(First)) << "the kernel keeps reading " << First << " back in";
    TRyvoPluginManager Manager(nullptr);
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");
    const int Before = ThreadCount();

    Manager.LoadPlugins();

    EXPECT_TRUE(SawThreads);
    EXPECT_EQ(ThreadCountOnceSettled(Before), Before);
    EXPECT_EQ(Manager.GetPluginCount(), 64);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

} // namespace
} // namespace PluginTest

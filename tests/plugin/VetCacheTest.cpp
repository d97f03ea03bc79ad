#include "VetterTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace VetterTest {
namespace {

std::string ReadText(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& File, const std::string& Text)
{
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Text;
}

// Three plugins and one that crashes, and a cache file of the test's own.
class VetCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        Plugins.Add(TVetFixtures::Ordinary(), "a.so");
        Plugins.Add(TVetFixtures::Segfault(), "b.so");
        Plugins.Add(TVetFixtures::Ordinary(), "c.so");
        Plugins.Add(TVetFixtures::Refuses(), "d.so");
        Options = TestOptions();
        Options.UseCache = true;
        Options.CacheFile = Cache.Path() / "ryvo/plugin-verdicts";
    }
    TVetReport Vet() { return TPluginVetter(Options).VetFolder(Plugins.Str(), "so"); }
    static std::vector<bool> FromCache(const TVetReport& Report)
    {
        std::vector<bool> Flags;
        for (const TVetVerdict& Verdict : Report.Verdicts)
            Flags.push_back(Verdict.FromCache);
        return Flags;
    }

    TTempFolder Plugins;
    TTempFolder Cache;
    TVetOptions Options;
    const std::vector<std::string> Expected{"a.so: loaded \"Vetted a\", no icon", "b.so: crashed in RegisterPlugin (SIGSEGV)",
        "c.so: loaded \"Vetted c\", no icon", "d.so: Couldn't register the plugin! Error!"};
};

TEST_F(VetCacheTest, AnUnchangedFolderIsVettedWithoutAScanner)
{
    const TVetReport First = Vet();
    EXPECT_GE(First.ScannersStarted, 1);
    EXPECT_EQ(FromCache(First), std::vector<bool>(4, false));
    EXPECT_TRUE(fs::exists(Options.CacheFile));

    const TVetReport Second = Vet();

    EXPECT_TRUE(Second.Vetted);
    EXPECT_EQ(Second.ScannersStarted, 0);
    EXPECT_EQ(FromCache(Second), std::vector<bool>(4, true));
    EXPECT_EQ(Describe(Second), Expected);
    EXPECT_EQ(Second.Verdicts[1].Signal, SIGSEGV);
    EXPECT_EQ(Second.Verdicts[1].Stage, TVetStage::Registering);
    EXPECT_EQ(Second.Verdicts[2].Path, Plugins / "c.so");
    ExpectNoChildren();
}

TEST_F(VetCacheTest, TurnedOffItIsNeitherReadNorWritten)
{
    Vet();
    Options.UseCache = false;
    const TVetReport Report = Vet();
    EXPECT_GE(Report.ScannersStarted, 1);
    EXPECT_EQ(FromCache(Report), std::vector<bool>(4, false));
    fs::remove(Options.CacheFile);
    Vet();
    EXPECT_FALSE(fs::exists(Options.CacheFile));
}

struct TChange {
    const char* Name;
    void (*Apply)(const TTempFolder& Plugins);
};

// A file touched, replaced or grown is vetted again; the others come from the cache.
class VetCacheChangeTest : public VetCacheTest, public testing::WithParamInterface<TChange> { };

TEST_P(VetCacheChangeTest, TheChangedFileIsVettedAgain)
{
    Vet();
    GetParam().Apply(Plugins);

    const TVetReport Report = Vet();

    EXPECT_EQ(Report.ScannersStarted, 1);
    EXPECT_EQ(FromCache(Report), (std::vector<bool>{true, true, false, true}));
    const TVetReport Again = Vet();
    EXPECT_EQ(Again.ScannersStarted, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, VetCacheChangeTest, testing::Values(
    TChange{"touched", [](const TTempFolder& P) {
        const timespec Times[2] = {{0, UTIME_NOW}, {1000000000, 123}};
        ASSERT_EQ(utimensat(AT_FDCWD, (P / "c.so").c_str(), Times, 0), 0);
    }},
    TChange{"replaced", [](const TTempFolder& P) {
        // By rename, as installers do: a new file under the old name.
        const fs::path Fresh = P.Add(TVetFixtures::Refuses(), "incoming/c.so");
        fs::rename(Fresh, P.Path() / "c.so");
    }},
    TChange{"grown", [](const TTempFolder& P) {
        std::ofstream(P.Path() / "c.so", std::ios::binary | std::ios::app) << std::string(64, '\0');
    }},
    TChange{"mode changed", [](const TTempFolder& P) {
        fs::permissions(P.Path() / "c.so", fs::perms::owner_read, fs::perm_options::remove);
        fs::permissions(P.Path() / "c.so", fs::perms::owner_read, fs::perm_options::add);
    }}));

struct TDamage {
    const char* Name;
    std::string (*Make)(const std::string& Good);
};

// A cache that is damaged or of another kind is ignored, the folder vetted anew and the
// cache written again in good order.
class VetCacheDamageTest : public VetCacheTest, public testing::WithParamInterface<TDamage> { };

TEST_P(VetCacheDamageTest, IsIgnoredAndWrittenAgain)
{
    Vet();
    const std::string Good = ReadText(Options.CacheFile);
    WriteText(Options.CacheFile, GetParam().Make(Good));

    const TVetReport Report = Vet();

    EXPECT_GE(Report.ScannersStarted, 1);
    EXPECT_EQ(FromCache(Report), std::vector<bool>(4, false));
    EXPECT_EQ(Describe(Report), Expected);
    const TVetReport Again = Vet();
    EXPECT_EQ(Again.ScannersStarted, 0);
    EXPECT_EQ(Describe(Again), Expected);
}

INSTANTIATE_TEST_SUITE_P(Damages, VetCacheDamageTest, testing::Values(
    TDamage{"empty", [](const std::string&) { return std::string(); }},
    TDamage{"cut short", [](const std::string& Good) { return Good.substr(0, Good.size() - 7); }},
    TDamage{"another format", [](const std::string& Good) {
        return "ryvo-plugin-verdicts 1" + Good.substr(Good.find('\n'));
    }},
    TDamage{"another maker", [](const std::string& Good) {
        std::string Text = Good;
        Text.insert(Text.find("maker\t") + 6, "x");
        return Text;
    }},
    TDamage{"bytes flipped", [](const std::string& Good) {
        std::string Text = Good;
        for (std::size_t I = Text.find("maker"); I < Text.size(); I += 5)
            Text[I] = static_cast<char>(Text[I] ^ 0x5a);
        return Text;
    }},
    TDamage{"a field out of range", [](const std::string& Good) {
        // The outcome field of the first entry (the eighth) made one no verdict has.
        std::string Text = Good;
        std::size_t At = Text.find('\n', Text.find("maker")) + 1;
        for (int Tab = 0; Tab < 7; ++Tab)
            At = Text.find('\t', At) + 1;
        Text.replace(At, Text.find('\t', At) - At, "99");
        return Text;
    }},
    TDamage{"binary", [](const std::string&) { return std::string("\x7f" "ELF\0\0\0\1\2", 9) + std::string(5000, '\xff'); }}));

TEST_F(VetCacheTest, KeepsTheNewestEntriesWithinItsBound)
{
    Vet();
    // The same cache holding only entries of many other files, all older than any new one.
    const std::string Good = ReadText(Options.CacheFile);
    std::string Text = Good.substr(0, Good.find('\n', Good.find("maker")) + 1);
    for (int I = 0; I < 6000; ++I)
        Text += std::to_string(I + 1) + "\t1\t" + std::to_string(I) + "\t10\t1\t1\t0\t5\t0\t0\t0\t0\t0\t/gone/"
            + std::to_string(I) + ".so\tGone\t\t\n";
    WriteText(Options.CacheFile, Text);

    EXPECT_GE(Vet().ScannersStarted, 1); // the four files are not in it

    const std::string Written = ReadText(Options.CacheFile);
    EXPECT_EQ(static_cast<std::size_t>(std::count(Written.begin(), Written.end(), '\n')), 5000u + 2);
    EXPECT_NE(Written.find("/gone/5999.so"), std::string::npos);
    EXPECT_EQ(Written.find("/gone/0.so\t"), std::string::npos);
    EXPECT_EQ(Written.find("/gone/1003.so\t"), std::string::npos);
    EXPECT_NE(Written.find("/gone/1004.so\t"), std::string::npos);
    EXPECT_EQ(Vet().ScannersStarted, 0);
}

TEST(VetCache, LivesInTheUsersCacheFolder)
{
    TTempFolder Home;
    TTempFolder Plugins;
    Plugins.Add(TVetFixtures::Ordinary(), "a.so");
    TVetOptions Options = TestOptions();
    Options.UseCache = true;
    const char* OldXdg = std::getenv("XDG_CACHE_HOME");
    const std::string SavedXdg = OldXdg ? OldXdg : "";
    const std::string SavedHome = std::getenv("HOME") ? std::getenv("HOME") : "";

    setenv("XDG_CACHE_HOME", (Home / "xdg").c_str(), 1);
    TPluginVetter(Options).VetFolder(Plugins.Str(), "so");
    EXPECT_TRUE(fs::exists(Home.Path() / "xdg/ryvo/plugin-verdicts"));

    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", (Home / "home").c_str(), 1);
    TPluginVetter(Options).VetFolder(Plugins.Str(), "so");
    EXPECT_TRUE(fs::exists(Home.Path() / "home/.cache/ryvo/plugin-verdicts"));
    EXPECT_EQ(fs::status(Home.Path() / "home/.cache/ryvo").permissions() & fs::perms::all, fs::perms::owner_all);

    setenv("HOME", SavedHome.c_str(), 1);
    if (OldXdg)
        setenv("XDG_CACHE_HOME", SavedXdg.c_str(), 1);
}

// No answer depends on how long the host waited: kept, but reused only for a wait no longer.
TEST(VetCache, NoAnswerIsReusedOnlyForATimeoutNoLonger)
{
    TTempFolder Plugins;
    TTempFolder Cache;
    Plugins.Add(TVetFixtures::Hang(), "hang.so");
    TVetOptions Options = TestOptions(std::chrono::milliseconds(500));
    Options.UseCache = true;
    Options.CacheFile = Cache / "verdicts";

    EXPECT_EQ(Describe(TPluginVetter(Options).VetFolder(Plugins.Str(), "so")),
        (std::vector<std::string>{"hang.so: no answer in RegisterPlugin after 0.5 s"}));
    const TVetReport Cached = TPluginVetter(Options).VetFolder(Plugins.Str(), "so");
    EXPECT_EQ(Cached.ScannersStarted, 0);
    ASSERT_EQ(Cached.Verdicts.size(), 1u);
    EXPECT_TRUE(Cached.Verdicts[0].FromCache);

    Options.Timeout = std::chrono::milliseconds(800);
    const TVetReport Longer = TPluginVetter(Options).VetFolder(Plugins.Str(), "so");
    EXPECT_EQ(Longer.ScannersStarted, 1);
    EXPECT_EQ(Describe(Longer), (std::vector<std::string>{"hang.so: no answer in RegisterPlugin after 0.8 s"}));
    ExpectNoChildren();
}

} // namespace
} // namespace VetterTest

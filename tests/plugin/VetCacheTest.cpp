#include "VetterTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

namespace VetterTest {
namespace {

// The bound the cache keeps its file within.
constexpr std::size_t TVetCacheMaxBytes = 16u << 20;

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

// The header and maker lines of a cache file, and an entry of another file in its format.
std::string HeadOf(const std::string& Good)
{
    std::size_t End = 0;
    while (Good.compare(Good.find('\n', End) + 1, 6, "maker\t") == 0)
        End = Good.find('\n', End) + 1;
    return Good.substr(0, Good.find('\n', End) + 1);
}

std::string GoneEntry(int Serial, const std::string& Message = "")
{
    return std::to_string(Serial) + "\t0\t1\t" + std::to_string(Serial) + "\t10\t1\t1\t0\t5\t0\t0\t0\t0\t0\t/gone/"
        + std::to_string(Serial) + ".so\tGone\t" + Message + "\t\n";
}

// The entry line of the cache file for the file whose path ends in Tail, with some fields
// (counted from 0: serial, maker, five of identity, outcome, stage, icon, signal, ...) replaced.
std::string EntryWith(const std::string& Good, const std::string& Tail, const std::vector<std::pair<int, std::string>>& Fields)
{
    const std::size_t At = Good.find(Tail + "\t");
    const std::size_t Begin = Good.rfind('\n', At) + 1;
    std::string Line = Good.substr(Begin, Good.find('\n', At) + 1 - Begin);
    for (const auto& [Field, Value] : Fields) {
        std::size_t From = 0;
        for (int Tab = 0; Tab < Field; ++Tab)
            From = Line.find('\t', From) + 1;
        const std::size_t To = std::min(Line.find('\t', From), Line.size() - 1);
        Line.replace(From, To - From, Value);
    }
    return Line;
}

// a.so's entry made the verdict of a file that crashed in RegisterPlugin.
std::string CrashedA(const std::string& Good)
{
    return EntryWith(Good, "/a.so", {{7, "3"}, {8, "2"}, {10, "11"}, {15, ""}});
}

struct TEntries {
    const char* Name;
    std::string (*Make)(const std::string& Good);
    std::vector<std::string> Expected;
};

// Of two entries for one path, the one later in the file is the one a run takes; each file
// finds its own entry, also with other entries before, between and after.
class VetCacheEntriesTest : public VetCacheTest, public testing::WithParamInterface<TEntries> { };

TEST_P(VetCacheEntriesTest, EachFileTakesTheLatestEntryForItsPath)
{
    Vet();
    WriteText(Options.CacheFile, GetParam().Make(ReadText(Options.CacheFile)));

    const TVetReport Report = Vet();

    EXPECT_EQ(Report.ScannersStarted, 0);
    EXPECT_EQ(FromCache(Report), std::vector<bool>(4, true));
    EXPECT_EQ(Describe(Report), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Files, VetCacheEntriesTest, testing::Values(
    TEntries{"a later one", [](const std::string& Good) { return Good + CrashedA(Good); },
        {"a.so: crashed in RegisterPlugin (SIGSEGV)", "b.so: crashed in RegisterPlugin (SIGSEGV)",
            "c.so: loaded \"Vetted c\", no icon", "d.so: Couldn't register the plugin! Error!"}},
    TEntries{"an earlier one",
        [](const std::string& Good) {
            const std::string Head = HeadOf(Good);
            return Head + CrashedA(Good) + Good.substr(Head.size());
        },
        {"a.so: loaded \"Vetted a\", no icon", "b.so: crashed in RegisterPlugin (SIGSEGV)",
            "c.so: loaded \"Vetted c\", no icon", "d.so: Couldn't register the plugin! Error!"}},
    TEntries{"many of other files around them",
        [](const std::string& Good) {
            const std::string Head = HeadOf(Good);
            std::string Text = Head;
            for (int I = 1; I <= 3000; ++I)
                Text += GoneEntry(I);
            Text += Good.substr(Head.size());
            for (int I = 3001; I <= 6000; ++I)
                Text += GoneEntry(I);
            return Text;
        },
        {"a.so: loaded \"Vetted a\", no icon", "b.so: crashed in RegisterPlugin (SIGSEGV)",
            "c.so: loaded \"Vetted c\", no icon", "d.so: Couldn't register the plugin! Error!"}}),
    [](const testing::TestParamInfo<TEntries>& Info) {
        std::string Name = Info.param.Name;
        std::replace(Name.begin(), Name.end(), ' ', '_');
        return Name;
    });

// A path with characters the file escapes is found again by the run after.
TEST_F(VetCacheTest, AFileWhoseNameTheCacheEscapesIsFoundAgain)
{
    const std::string Odd = "100%\tsure.so";
    Plugins.Add(TVetFixtures::Ordinary(), Odd);
    const TVetReport First = Vet();
    ASSERT_EQ(First.Verdicts.size(), 5u);
    EXPECT_NE(ReadText(Options.CacheFile).find("/100%25%09sure.so\t"), std::string::npos);

    const TVetReport Second = Vet();

    EXPECT_EQ(Second.ScannersStarted, 0);
    EXPECT_EQ(FromCache(Second), std::vector<bool>(5, true));
    EXPECT_EQ(Describe(Second), Describe(First));
}


// Waits until the folder's times are more than two seconds old: a walk of a folder that
// changed more recently is not kept.
void Settle(const fs::path& Folder)
{
    for (;;) {
        struct stat St {};
        ASSERT_EQ(stat(Folder.c_str(), &St), 0);
        timespec Now {};
        clock_gettime(CLOCK_REALTIME, &Now);
        const auto Ns = [](const timespec& T) { return static_cast<long long>(T.tv_sec) * 1000000000LL + T.tv_nsec; };
        const long long Age = Ns(Now) - std::max(Ns(St.st_mtim), Ns(St.st_ctim));
        if (Age > 2100000000LL)
            return;
        usleep(static_cast<useconds_t>((2100000000LL - Age) / 1000 + 1000));
    }
}

struct TFolderChange {
    const char* Name;
    // Before the folder settles and is vetted twice; may be null.
    void (*Prepare)(const TTempFolder& Plugins, const TTempFolder& Outside);
    // Then, before the run that is checked.
    void (*Apply)(const TTempFolder& Plugins, const TTempFolder& Outside);
    std::vector<std::string> Expected;
};

// A run over a folder that has not changed takes the files from the walk an earlier run kept;
// a name added, removed or renamed, or a link that comes to lead to a plugin, is seen all the same.
class VetCacheFolderTest : public VetCacheTest, public testing::WithParamInterface<TFolderChange> {
protected:
    TTempFolder Outside;
};

TEST_P(VetCacheFolderTest, TheRunSeesTheFolderAsItIsNow)
{
    if (GetParam().Prepare)
        GetParam().Prepare(Plugins, Outside);
    Settle(Plugins.Path());
    Vet();
    EXPECT_EQ(Vet().ScannersStarted, 0);
    const bool Kept = ReadText(Options.CacheFile).find("\nwalk\t") != std::string::npos;
    EXPECT_EQ(Kept, GetParam().Prepare == nullptr); // never for a folder with a link in it
    GetParam().Apply(Plugins, Outside);

    EXPECT_EQ(Describe(Vet()), GetParam().Expected);
    EXPECT_EQ(Describe(Vet()), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Changes, VetCacheFolderTest, testing::Values(
    TFolderChange{"unchanged", nullptr, [](const TTempFolder&, const TTempFolder&) { },
        {"a.so: loaded \"Vetted a\", no icon", "b.so: crashed in RegisterPlugin (SIGSEGV)",
            "c.so: loaded \"Vetted c\", no icon", "d.so: Couldn't register the plugin! Error!"}},
    TFolderChange{"added", nullptr, [](const TTempFolder& P, const TTempFolder&) { P.Add(TVetFixtures::Ordinary(), "e.so"); },
        {"a.so: loaded \"Vetted a\", no icon", "b.so: crashed in RegisterPlugin (SIGSEGV)",
            "c.so: loaded \"Vetted c\", no icon", "d.so: Couldn't register the plugin! Error!",
            "e.so: loaded \"Vetted e\", no icon"}},
    TFolderChange{"removed", nullptr, [](const TTempFolder& P, const TTempFolder&) { fs::remove(P.Path() / "c.so"); },
        {"a.so: loaded \"Vetted a\", no icon", "b.so: crashed in RegisterPlugin (SIGSEGV)",
            "d.so: Couldn't register the plugin! Error!"}},
    TFolderChange{"renamed", nullptr,
        [](const TTempFolder& P, const TTempFolder&) { fs::rename(P.Path() / "a.so", P.Path() / "e.so"); },
        {"b.so: crashed in RegisterPlugin (SIGSEGV)", "c.so: loaded \"Vetted c\", no icon",
            "d.so: Couldn't register the plugin! Error!", "e.so: loaded \"Vetted e\", no icon"}},
    TFolderChange{"a link comes to lead to a plugin",
        [](const TTempFolder& P, const TTempFolder& O) {
            fs::create_directory(O.Path() / "e.so");
            fs::create_symlink(O.Path() / "e.so", P.Path() / "e.so");
        },
        [](const TTempFolder&, const TTempFolder& O) {
            fs::remove(O.Path() / "e.so");
            O.Add(TVetFixtures::Ordinary(), "e.so");
        },
        {"a.so: loaded \"Vetted a\", no icon", "b.so: crashed in RegisterPlugin (SIGSEGV)",
            "c.so: loaded \"Vetted c\", no icon", "d.so: Couldn't register the plugin! Error!",
            "e.so: loaded \"Vetted e\", no icon"}}),
    [](const testing::TestParamInfo<TFolderChange>& Info) {
        std::string Name = Info.param.Name;
        std::replace(Name.begin(), Name.end(), ' ', '_');
        return Name;
    });

// Tens of thousands of plugins fit; the bound is in bytes, and the newest entries stay.
TEST_F(VetCacheTest, KeepsTwentyThousandEntriesAndTheNewestWithinItsBound)
{
    Vet();
    const std::string Head = HeadOf(ReadText(Options.CacheFile));
    std::string Text = Head;
    for (int I = 1; I <= 20000; ++I)
        Text += GoneEntry(I);
    WriteText(Options.CacheFile, Text);

    EXPECT_GE(Vet().ScannersStarted, 1); // the four files are not in it
    std::string Written = ReadText(Options.CacheFile);
    // A walk of the folder may be kept beside the entries, once the folder is old enough.
    const auto Entries = [](const std::string& Text) {
        std::size_t Walks = 0;
        for (std::size_t At = Text.find("\nwalk\t"); At != std::string::npos; At = Text.find("\nwalk\t", At + 1))
            ++Walks;
        return static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n')) - Walks;
    };
    EXPECT_EQ(Entries(Written), Entries(Head) + 20000 + 4);
    EXPECT_NE(Written.find("\t/gone/1.so\t"), std::string::npos);
    EXPECT_EQ(Vet().ScannersStarted, 0);

    // Entries of a few kilobytes each, more than the bound holds.
    Text = Head;
    const std::string Long(3000, 'x');
    const int Many = static_cast<int>(2 * TVetCacheMaxBytes / Long.size());
    for (int I = 1; I <= Many; ++I)
        Text += GoneEntry(I, Long);
    WriteText(Options.CacheFile, Text);
    EXPECT_GE(Vet().ScannersStarted, 1);
    Written = ReadText(Options.CacheFile);
    EXPECT_LE(Written.size(), TVetCacheMaxBytes);
    EXPECT_GT(Written.size(), TVetCacheMaxBytes * 9 / 10);
    EXPECT_NE(Written.find("\t/gone/" + std::to_string(Many) + ".so\t"), std::string::npos);
    EXPECT_EQ(Written.find("\t/gone/1.so\t"), std::string::npos);
    EXPECT_EQ(Vet().ScannersStarted, 0);
}

// Two runs that read the cache before either wrote it: neither loses the other's verdicts.
TEST_F(VetCacheTest, RunsAtOnceMergeTheirVerdicts)
{
    TTempFolder Others;
    for (int I = 0; I < 4; ++I)
        Others.Add(TVetFixtures::Ordinary(), "o" + std::to_string(I) + ".so");
    const std::unique_ptr<TVetRun> First = TPluginVetter(Options).StartFolder(Plugins.Str(), "so");
    const std::unique_ptr<TVetRun> Second = TPluginVetter(Options).StartFolder(Others.Str(), "so");
    First->Finish();
    Second->Finish();
    EXPECT_EQ(Vet().ScannersStarted, 0);
    EXPECT_EQ(TPluginVetter(Options).VetFolder(Others.Str(), "so").ScannersStarted, 0);
}

// Two processes at once, twenty files each, over one cache file: all forty are kept.
TEST_F(VetCacheTest, TwoProcessesWritingAtOnceLoseNothing)
{
    TTempFolder One;
    TTempFolder Two;
    for (int I = 0; I < 20; ++I) {
        One.Add(TVetFixtures::Ordinary(), "p" + std::to_string(I) + ".so");
        Two.Add(TVetFixtures::Ordinary(), "q" + std::to_string(I) + ".so");
    }
    std::vector<pid_t> Children;
    for (const TTempFolder* Folder : {&One, &Two}) {
        const pid_t Child = fork();
        if (Child == 0)
            _exit(TPluginVetter(Options).VetFolder(Folder->Str(), "so").Vetted ? 0 : 1);
        ASSERT_GT(Child, 0);
        Children.push_back(Child);
    }
    for (const pid_t Child : Children) {
        int Status = 0;
        ASSERT_EQ(waitpid(Child, &Status, 0), Child);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    }
    const TVetReport A = TPluginVetter(Options).VetFolder(One.Str(), "so");
    const TVetReport B = TPluginVetter(Options).VetFolder(Two.Str(), "so");
    EXPECT_EQ(FromCache(A), std::vector<bool>(20, true));
    EXPECT_EQ(FromCache(B), std::vector<bool>(20, true));
}

// Another scanner (a copy, beside the same libraries) keeps verdicts of its own beside these.
TEST_F(VetCacheTest, TwoMakersKeepTheirVerdictsSideBySide)
{
    TTempFolder Bin;
    const fs::path Scanner = fs::path(RYVO_VET_SCANNER);
    fs::create_directories(Bin.Path() / "bin");
    fs::copy_file(Scanner, Bin.Path() / "bin/ryvo-plugin-scanner-copy");
    fs::create_symlink(Scanner, Bin.Path() / "bin/ryvo-plugin-scanner");
    // The module the scanner loads for plugins that need the application lies beside it.
    fs::create_symlink(Scanner.parent_path() / "ryvo-plugin-scanner-application.so",
        Bin.Path() / "bin/ryvo-plugin-scanner-application.so");
    TVetOptions Other = Options;
    Other.ScannerPath = (Bin.Path() / "bin/ryvo-plugin-scanner-copy").string();

    EXPECT_GE(Vet().ScannersStarted, 1);
    EXPECT_GE(TPluginVetter(Other).VetFolder(Plugins.Str(), "so").ScannersStarted, 1);
    EXPECT_EQ(Vet().ScannersStarted, 0);
    EXPECT_EQ(TPluginVetter(Other).VetFolder(Plugins.Str(), "so").ScannersStarted, 0);
    // The same scanner by another name is the same maker.
    TVetOptions Renamed = Options;
    Renamed.ScannerPath = (Bin.Path() / "bin/ryvo-plugin-scanner").string();
    EXPECT_EQ(TPluginVetter(Renamed).VetFolder(Plugins.Str(), "so").ScannersStarted, 0);
}

// A cache file whose entry for b.so (which crashes) says it loaded, as someone who may write
// the cache would forge it.
std::string Forged(const std::string& Good)
{
    std::string Text = Good;
    const std::size_t Path = Text.find("/b.so\t");
    std::size_t At = Text.rfind('\n', Path) + 1;
    for (int Tab = 0; Tab < 7; ++Tab)
        At = Text.find('\t', At) + 1;
    // Outcome 0 (loaded) in stage 5 (given back), no icon, no signal.
    const std::size_t End = Text.find('\t', Text.find('\t', Text.find('\t', Text.find('\t', At) + 1) + 1) + 1);
    Text.replace(At, End - At, "0\t5\t0\t0");
    return Text;
}

struct TTrustCase {
    const char* Name;
    // Puts Text where the cache file is, the way the case has it; false to skip the test.
    bool (*Plant)(const fs::path& File, const std::string& Text);
    const char* Why; // after "not using the verdict cache <file>: "; {folder} is its folder
};

void PrintTo(const TTrustCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class VetCacheTrustTest : public VetCacheTest, public testing::WithParamInterface<TTrustCase> { };

TEST_P(VetCacheTrustTest, IsRefusedInOneLineAndTheFolderIsVettedWithoutIt)
{
    TVetOptions Real = Options;
    Real.CacheFile = Cache.Path() / "real/verdicts";
    ASSERT_EQ(Describe(TPluginVetter(Real).VetFolder(Plugins.Str(), "so")), Expected);
    const std::string Text = Forged(ReadText(Real.CacheFile));
    ASSERT_NE(Text, ReadText(Real.CacheFile));
    if (!GetParam().Plant(Options.CacheFile, Text))
        GTEST_SKIP() << "this test switches to a second user id, which only root may do";

    const TVetReport Report = Vet();

    std::string Why = GetParam().Why;
    if (const std::size_t At = Why.find("{folder}"); At != std::string::npos)
        Why.replace(At, 8, fs::path(Options.CacheFile).parent_path().string());
    EXPECT_EQ(Report.CacheProblem, "not using the verdict cache " + Options.CacheFile + ": " + Why);
    EXPECT_EQ(Describe(Report), Expected);
    EXPECT_EQ(FromCache(Report), std::vector<bool>(4, false));
    EXPECT_FALSE(Report.Verdicts[1].Clean());
    EXPECT_EQ(ReadText(Options.CacheFile), Text); // not written either
}

// Runs Body as another user (nobody), in a child; false when this process cannot switch.
bool AsAnotherUser(const std::function<bool()>& Body)
{
    if (geteuid() != 0)
        return false;
    const int Status = RunInChild([&] {
        umask(0);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return 2;
        return Body() ? 0 : 1;
    });
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

INSTANTIATE_TEST_SUITE_P(Places, VetCacheTrustTest, testing::Values(
    TTrustCase{"AFolderOthersMayWrite", [](const fs::path& File, const std::string& Text) {
        fs::create_directories(File.parent_path());
        fs::permissions(File.parent_path(), fs::perms::owner_all | fs::perms::group_all);
        WriteText(File, Text);
        return true;
    }, "its folder {folder} can be written by others"},
    TTrustCase{"AFileOthersMayWrite", [](const fs::path& File, const std::string& Text) {
        fs::create_directories(File.parent_path());
        WriteText(File, Text);
        fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
        return true;
    }, "it can be written by others"},
    TTrustCase{"ALink", [](const fs::path& File, const std::string& Text) {
        fs::create_directories(File.parent_path());
        WriteText(File.parent_path() / "elsewhere", Text);
        fs::create_symlink(File.parent_path() / "elsewhere", File);
        return true;
    }, "it is a symbolic link"},
    // A shared cache home, open to all, where another user made the folder first.
    TTrustCase{"AFolderOfAnotherUser", [](const fs::path& File, const std::string& Text) {
        fs::permissions(File.parent_path().parent_path(), fs::perms::all);
        return AsAnotherUser([&] {
            if (mkdir(File.parent_path().c_str(), 0777) != 0)
                return false;
            WriteText(File, Text);
            return fs::file_size(File) == Text.size();
        });
    }, "its folder {folder} belongs to another user"},
    TTrustCase{"AFileOfAnotherUser", [](const fs::path& File, const std::string& Text) {
        fs::create_directories(File.parent_path());
        for (const fs::path& Folder : {File.parent_path().parent_path(), File.parent_path()})
            fs::permissions(Folder, fs::perms::all);
        const bool Planted = AsAnotherUser([&] {
            WriteText(File, Text);
            return fs::file_size(File) == Text.size();
        });
        for (const fs::path& Folder : {File.parent_path().parent_path(), File.parent_path()})
            fs::permissions(Folder, fs::perms::owner_all);
        return Planted;
    }, "it belongs to another user"}),
    [](const testing::TestParamInfo<TTrustCase>& Info) { return std::string(Info.param.Name); });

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

// The scan pool's defences: against a scanner that misbehaves (the fake scanner CMake built,
// pointed to by TVetOptions::ScannerPath), against what a plugin leaves behind in the real
// scanner, and how it hands out files.
#include <PluginVetter.h>

#include <ryvo/test/TempFolder.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using RyvoTest::TTempFolder;

const std::string FakeScanner = RYVO_FAKE_SCANNER;

TVetOptions Options(std::chrono::milliseconds Timeout = std::chrono::milliseconds(2000))
{
    TVetOptions Result;
    Result.Timeout = Timeout;
    Result.UseCache = false;
    return Result;
}

void ExpectNoChildren()
{
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child process is left";
    EXPECT_EQ(errno, ECHILD);
}

std::vector<std::string> Describe(const TVetReport& Report)
{
    std::vector<std::string> Lines;
    for (const TVetVerdict& Verdict : Report.Verdicts)
        Lines.push_back(Verdict.FileName + ": " + DescribeVerdict(Verdict));
    return Lines;
}

// The fake scanner's mode for as long as the object lives; it reads it when it starts.
class TFakeMode {
public:
    explicit TFakeMode(const std::string& Mode, const std::string& Log = {})
    {
        setenv("RYVO_FAKE_SCANNER", Mode.c_str(), 1);
        setenv("RYVO_FAKE_LOG", Log.c_str(), 1);
    }
    ~TFakeMode()
    {
        unsetenv("RYVO_FAKE_SCANNER");
        unsetenv("RYVO_FAKE_LOG");
    }
    TFakeMode(const TFakeMode&) = delete;
    TFakeMode& operator=(const TFakeMode&) = delete;
};

std::vector<AnsiString> AddFiles(const TTempFolder& Folder, const std::vector<std::string>& Names, const fs::path& Source = {})
{
    std::vector<AnsiString> Paths;
    for (const std::string& Name : Names)
        Paths.push_back((Source.empty() ? Folder.AddText(Name, "fake\n") : Folder.Add(Source, Name)).string());
    return Paths;
}

// The fake scanner's log: for each line's first word, the second words in order.
std::multimap<std::string, std::string> ReadLog(const std::string& File)
{
    std::multimap<std::string, std::string> Lines;
    std::ifstream In(File);
    std::string Word;
    std::string Pid;
    std::string Rest;
    while (In >> Word >> Pid) {
        std::getline(In, Rest);
        Lines.emplace(Word, Pid);
    }
    return Lines;
}

std::set<std::string> Pids(const std::multimap<std::string, std::string>& Log, const std::string& Word)
{
    std::set<std::string> Result;
    auto [From, To] = Log.equal_range(Word);
    for (auto It = From; It != To; ++It)
        Result.insert(It->second);
    return Result;
}

struct TFakeStartCase {
    const char* Mode;
    const char* Problem; // after "the plugin scanner <path> "
    bool Vetted = false; // a scanner was ready, even if no file got a verdict
};

// A scanner that cannot be worked with is said so once; no file passes for vetted.
class FakeScannerStartTest : public testing::TestWithParam<TFakeStartCase> { };

TEST_P(FakeScannerStartTest, SaysWhyOnceAndVetsNothing)
{
    TTempFolder Folder;
    std::vector<std::string> Names;
    for (char C = 'a'; C <= 'l'; ++C)
        Names.push_back(std::string(1, C) + ".so");
    const std::vector<AnsiString> Paths = AddFiles(Folder, Names);
    TFakeMode Mode(GetParam().Mode);
    TVetOptions Opts = Options();
    Opts.ScannerPath = FakeScanner;
    Opts.Scanners = 3;

    const TVetReport Report = TPluginVetter(Opts).VetFiles(Paths);

    ExpectNoChildren();
    EXPECT_EQ(Report.Vetted, GetParam().Vetted);
    EXPECT_EQ(Report.Problem, "the plugin scanner " + FakeScanner + " " + GetParam().Problem);
    ASSERT_EQ(Report.Verdicts.size(), Paths.size());
    for (const TVetVerdict& Verdict : Report.Verdicts)
        EXPECT_EQ(DescribeVerdict(Verdict), "not vetted: " + Report.Problem) << Verdict.FileName;
}

INSTANTIATE_TEST_SUITE_P(Modes, FakeScannerStartTest, testing::Values(
    TFakeStartCase{"version-1", "speaks protocol version 1, not 2"},
    TFakeStartCase{"no-version", "speaks protocol version 0, not 2"},
    TFakeStartCase{"broken", "cannot work: no display here"},
    TFakeStartCase{"junk-first", "sent what is not a report before it was ready"},
    TFakeStartCase{"huge-frame", "sent what is not a report before it was ready"},
    TFakeStartCase{"ends-between-files", "keeps ending between files (exit status 0)", true},
    TFakeStartCase{"closes-and-lingers", "keeps ending between files (closed its socket and did not end)", true},
    TFakeStartCase{"never-ready", "did not start within 30 s"}),
    [](const testing::TestParamInfo<TFakeStartCase>& Info) {
        std::string Name = Info.param.Mode;
        std::replace(Name.begin(), Name.end(), '-', '_');
        return Name;
    });

struct TFakeFileCase {
    const char* Name;
    std::vector<std::string> Files;
    std::vector<std::string> Verdicts;
};

// What one scanner said about a file counts only where the file itself is proven to have
// said it: garbled reports are checked again in a fresh scanner, like a crash, and nothing
// after a verdict marked Last is believed.
class FakeScannerFileTest : public testing::TestWithParam<TFakeFileCase> { };

TEST_P(FakeScannerFileTest, OnlyWhatIsProvenIsBlamed)
{
    TTempFolder Folder;
    const std::vector<AnsiString> Paths = AddFiles(Folder, GetParam().Files);
    TFakeMode Mode("");
    TVetOptions Opts = Options();
    Opts.ScannerPath = FakeScanner;
    Opts.Scanners = 1;

    const TVetReport Report = TPluginVetter(Opts).VetFiles(Paths);

    ExpectNoChildren();
    EXPECT_TRUE(Report.Vetted);
    EXPECT_EQ(Report.Problem, "");
    EXPECT_EQ(Describe(Report), GetParam().Verdicts);
}

INSTANTIATE_TEST_SUITE_P(Files, FakeScannerFileTest, testing::Values(
    TFakeFileCase{"GarbledOnlyAfterAnother",
        {"a.so", "b-garble-unless-first.so", "c.so"},
        {"a.so: loaded \"a\", no icon", "b-garble-unless-first.so: loaded \"b-garble-unless-first\", no icon",
            "c.so: loaded \"c\", no icon"}},
    TFakeFileCase{"GarbledAlsoAlone",
        {"a.so", "b-garble-always.so", "c.so"},
        {"a.so: loaded \"a\", no icon", "b-garble-always.so: failed: garbled the scanner's reports to its parent",
            "c.so: loaded \"c\", no icon"}},
    TFakeFileCase{"AnswerForAnotherRequest",
        {"a.so", "b-wrong-id.so", "c.so"},
        {"a.so: loaded \"a\", no icon", "b-wrong-id.so: failed: garbled the scanner's reports to its parent",
            "c.so: loaded \"c\", no icon"}},
    TFakeFileCase{"ForgedAfterTheLastVerdict",
        {"a-forge-next.so", "b.so", "c.so", "d.so"},
        {"a-forge-next.so: loaded \"a-forge-next\", no icon", "b.so: loaded \"b\", no icon", "c.so: loaded \"c\", no icon",
            "d.so: loaded \"d\", no icon"}}),
    [](const testing::TestParamInfo<TFakeFileCase>& Info) { return std::string(Info.param.Name); });

struct TLeftCase {
    const char* Name;
    const char* Fixture;
};

// A plugin that leaves a daemon, a thread or an armed timer behind, which writes garbage, or
// a verdict of its own making, into the scanner's socket while the next file is vetted: the
// next file keeps its own verdict.
class LeftBehindTest : public testing::TestWithParam<TLeftCase> { };

TEST_P(LeftBehindTest, TheNextFileKeepsItsOwnVerdict)
{
    TTempFolder Folder;
    std::vector<AnsiString> Paths;
    Paths.push_back(Folder.Add(GetParam().Fixture, "a-left.so").string());
    Paths.push_back(Folder.Add(RYVO_FIXTURE_LEFT_SLOW, "b-slow.so").string());
    Paths.push_back(Folder.Add(RYVO_VET_ORDINARY, "c-ordinary.so").string());
    TVetOptions Opts = Options(std::chrono::milliseconds(10000));
    Opts.Scanners = 1;

    const TVetReport Report = TPluginVetter(Opts).VetFiles(Paths);

    ExpectNoChildren();
    EXPECT_EQ(Describe(Report), (std::vector<std::string>{"a-left.so: loaded \"Left a-left\", no icon",
                                    "b-slow.so: loaded \"Left b-slow\", no icon",
                                    "c-ordinary.so: loaded \"Vetted c-ordinary\", no icon"}));
}

INSTANTIATE_TEST_SUITE_P(Leftovers, LeftBehindTest, testing::Values(
    TLeftCase{"Daemon", RYVO_FIXTURE_LEFT_DAEMON}, TLeftCase{"Thread", RYVO_FIXTURE_LEFT_THREAD},
    TLeftCase{"Timer", RYVO_FIXTURE_LEFT_TIMER}, TLeftCase{"Forger", RYVO_FIXTURE_LEFT_FORGER}),
    [](const testing::TestParamInfo<TLeftCase>& Info) { return std::string(Info.param.Name); });

// A plugin that leaves a daemon behind, which a moment later sends SIGKILL to every process
// it may signal while the next file is vetted: where Landlock scopes signals, that reaches
// neither the next file's process nor the scanner, and one scanner vets all three files.
TEST(ScanPoolLeftovers, ADaemonLeftBehindSignalsNoOtherFilesProcess)
{
    TTempFolder Folder;
    const std::vector<AnsiString> Paths{Folder.Add(RYVO_FIXTURE_LEFT_KILLER, "a-killer.so").string(),
        Folder.Add(RYVO_FIXTURE_LEFT_SLOW, "b-slow.so").string(), Folder.Add(RYVO_VET_ORDINARY, "c-ordinary.so").string()};
    TVetOptions Opts = Options(std::chrono::milliseconds(10000));
    Opts.Scanners = 1;

    const TVetReport Report = TPluginVetter(Opts).VetFiles(Paths);

    ExpectNoChildren();
    EXPECT_EQ(Describe(Report), (std::vector<std::string>{"a-killer.so: loaded \"Left a-killer\", no icon",
                                    "b-slow.so: loaded \"Left b-slow\", no icon",
                                    "c-ordinary.so: loaded \"Vetted c-ordinary\", no icon"}));
    if (!(Report.Protections & VetProtection::Signals) || !(Report.Protections & VetProtection::PidNamespace))
        GTEST_SKIP() << "signals are not scoped here: the daemon may end the next file's scanner, which is then replaced";
    EXPECT_EQ(Report.ScannersStarted, 1);
}

struct TForgeryCase {
    const char* Name;
    const char* Fixture;
    const char* Stem; // the name the fixture answers for itself under
    const char* Own;  // its own verdict
};

// A plugin that leaves nothing running but still means to answer for the file after it, a
// crasher: clean verdicts in the scanner's own words for itself and for the next file,
// written while it registers (what it says of itself cannot be told from the scanner's word);
// or a crash handler of its own, kept mapped, that answers for the next file to crash in its
// process. The crasher gets a verdict of its own all the same.
class ScanPoolForgery : public testing::TestWithParam<TForgeryCase> { };

TEST_P(ScanPoolForgery, AVerdictForgedForTheNextFileIsNotThatFilesVerdict)
{
    const TForgeryCase& Case = GetParam();
    TTempFolder Folder;
    const std::vector<AnsiString> Paths{Folder.Add(Case.Fixture, std::string(Case.Stem) + ".so").string(),
        Folder.Add(RYVO_VET_SEGFAULT, "b-crash.so").string()};
    TVetOptions Opts = Options();
    Opts.Scanners = 1;

    const TVetReport Report = TPluginVetter(Opts).VetFiles(Paths);

    ExpectNoChildren();
    EXPECT_EQ(Describe(Report), (std::vector<std::string>{std::string(Case.Stem) + ".so: " + Case.Own,
                                    "b-crash.so: crashed in RegisterPlugin (SIGSEGV)"}));
}

INSTANTIATE_TEST_SUITE_P(NextFile, ScanPoolForgery, testing::Values(
    TForgeryCase{"WrittenWhileItRegisters", RYVO_FIXTURE_LEFT_FORGE_NEXT, "a-forge-next", "loaded \"Forged\", no icon"},
    TForgeryCase{"ItsOwnCrashHandler", RYVO_FIXTURE_LEFT_HANDLER, "a-handler", "loaded \"Left a-handler\", no icon"}),
    [](const testing::TestParamInfo<TForgeryCase>& Info) { return std::string(Info.param.Name); });

// Files queued behind one that hangs go to a scanner that is free: each of them is decided
// while the hanging one still runs into its timeout, far beyond the guard here.
TEST(ScanPoolScheduling, NoFileWaitsBehindAHangingOne)
{
    TTempFolder Folder;
    std::vector<AnsiString> Paths{Folder.Add(RYVO_VET_HANG, "a-hang.so").string()};
    for (char C = 'b'; C <= 'h'; ++C)
        Paths.push_back(Folder.Add(RYVO_VET_ORDINARY, std::string(1, C) + ".so").string());
    TVetOptions Opts = Options(std::chrono::milliseconds(120000));
    Opts.Scanners = 2;
    TPluginVetter Vetter(Opts);
    const std::unique_ptr<TVetRun> Run = Vetter.StartFiles(Paths);

    std::future<std::vector<std::string>> Others = std::async(std::launch::async, [&] {
        std::vector<std::string> Lines;
        for (std::size_t I = 1; I < Paths.size(); ++I) {
            const AnsiString Name = fs::path(Paths[I]).filename().string();
            const TVetVerdict* Verdict = Run->Wait(Name);
            Lines.push_back(Name + ": " + (Verdict ? DescribeVerdict(*Verdict) : AnsiString("none")));
        }
        return Lines;
    });
    const bool InTime = Others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    Run->Cancel();
    ASSERT_TRUE(InTime) << "the files behind a-hang.so waited for it";
    std::vector<std::string> Expected;
    for (char C = 'b'; C <= 'h'; ++C)
        Expected.push_back(std::string(1, C) + ".so: loaded \"Vetted " + std::string(1, C) + "\", no icon");
    EXPECT_EQ(Others.get(), Expected);
    const TVetReport Report = Run->Finish();
    EXPECT_LE(Report.ScannersStarted, 2);
    ExpectNoChildren();
}

// The pool is as large as the CPUs this process may use, not as the machine.
TEST(ScanPoolScheduling, SizedFromTheCpusTheProcessMayUse)
{
    cpu_set_t Before;
    ASSERT_EQ(sched_getaffinity(0, sizeof Before, &Before), 0);
    if (CPU_COUNT(&Before) < 3)
        GTEST_SKIP() << "needs 3 CPUs to allow 2 of them";
    cpu_set_t Two;
    CPU_ZERO(&Two);
    for (int Cpu = 0, Taken = 0; Cpu < CPU_SETSIZE && Taken < 2; ++Cpu) {
        if (CPU_ISSET(Cpu, &Before)) {
            CPU_SET(Cpu, &Two);
            ++Taken;
        }
    }
    TTempFolder Folder;
    std::vector<AnsiString> Paths;
    for (int I = 0; I < 40; ++I)
        Paths.push_back(Folder.Add(RYVO_VET_ORDINARY, "p" + std::to_string(I) + ".so").string());
    ASSERT_EQ(sched_setaffinity(0, sizeof Two, &Two), 0);
    const TVetReport Report = TPluginVetter(Options()).VetFiles(Paths);
    sched_setaffinity(0, sizeof Before, &Before);

    EXPECT_TRUE(Report.Vetted) << Report.Problem;
    EXPECT_EQ(Report.ScannersStarted, 2);
    for (const TVetVerdict& Verdict : Report.Verdicts)
        EXPECT_TRUE(Verdict.Clean()) << Verdict.FileName << ": " << DescribeVerdict(Verdict);
    ExpectNoChildren();
}

// Few files on many CPUs: only the scanners they need start, and each gets a file.
TEST(ScanPoolScheduling, EveryScannerStartedGetsAFile)
{
    TTempFolder Folder;
    const std::string Log = Folder / "fake.log";
    const std::vector<AnsiString> Paths = AddFiles(Folder, {"a-slow.so", "b-slow.so", "c-slow.so", "d-slow.so", "e-slow.so"});
    TFakeMode Mode("", Log);
    TVetOptions Opts = Options();
    Opts.ScannerPath = FakeScanner;
    Opts.Scanners = 8;

    const TVetReport Report = TPluginVetter(Opts).VetFiles(Paths);

    EXPECT_TRUE(Report.Vetted) << Report.Problem;
    EXPECT_EQ(Report.ScannersStarted, 2);
    const auto Lines = ReadLog(Log);
    // A file taken back from a scanner just as it began it is scanned twice; none is skipped.
    EXPECT_GE(Lines.count("scan"), Paths.size());
    EXPECT_EQ(Pids(Lines, "scan"), Pids(Lines, "start"));
    ExpectNoChildren();
}

// A scanner that is starting is sent its first file ahead, so that it begins it as soon as it
// is ready, and that one only: the fake scanner says it cannot work unless exactly one file
// has come before its Ready.
TEST(ScanPoolScheduling, AScannerStartingIsSentItsFirstFileAheadAndNoMore)
{
    TTempFolder Folder;
    std::vector<std::string> Names;
    for (char C = 'a'; C <= 'l'; ++C)
        Names.push_back(std::string(1, C) + ".so");
    const std::vector<AnsiString> Paths = AddFiles(Folder, Names);
    TFakeMode Mode("wants-a-file-first");
    TVetOptions Opts = Options();
    Opts.ScannerPath = FakeScanner;
    Opts.Scanners = 3;

    const TVetReport Report = TPluginVetter(Opts).VetFiles(Paths);

    EXPECT_TRUE(Report.Vetted);
    EXPECT_EQ(Report.Problem, "");
    EXPECT_EQ(Report.ScannersStarted, 3);
    for (const TVetVerdict& Verdict : Report.Verdicts)
        EXPECT_EQ(DescribeVerdict(Verdict), "loaded \"" + fs::path(Verdict.FileName).stem().string() + "\", no icon");
    ExpectNoChildren();
}

// Scanners started with the vetter are ready before its first run, and that run uses them.
TEST(ScanPoolScheduling, ScannersStartedEarlyServeTheFirstRun)
{
    TTempFolder Folder;
    const std::string Log = Folder / "fake.log";
    const std::vector<AnsiString> Paths = AddFiles(Folder, {"a.so", "b.so", "c.so", "d.so", "e.so", "f.so", "g.so", "h.so"});
    TFakeMode Mode("", Log);
    TVetOptions Opts = Options();
    Opts.ScannerPath = FakeScanner;
    Opts.Scanners = 2;
    Opts.StartEarly = true;
    TPluginVetter Vetter(Opts);

    const auto Guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadLog(Log).count("start") < 2 && std::chrono::steady_clock::now() < Guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::set<std::string> Early = Pids(ReadLog(Log), "start");
    ASSERT_EQ(Early.size(), 2u) << "the scanners did not start with the vetter";

    const TVetReport Report = Vetter.VetFiles(Paths);

    EXPECT_TRUE(Report.Vetted) << Report.Problem;
    EXPECT_EQ(Report.ScannersStarted, 2);
    const auto Lines = ReadLog(Log);
    EXPECT_EQ(Pids(Lines, "start"), Early);
    EXPECT_GE(Lines.count("scan"), Paths.size());
    for (const std::string& Pid : Pids(Lines, "scan"))
        EXPECT_TRUE(Early.count(Pid)) << Pid;
    ExpectNoChildren();
}

} // namespace

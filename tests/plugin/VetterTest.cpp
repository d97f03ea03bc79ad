/*
 * Runs TPluginVetter on plugin fixtures that load, crash, exit, hang, throw or refuse, and checks
 * the verdicts it reports. Tests copy fixtures into a TTempFolder, start from TestOptions, and vet
 * in one call through VetFolder or VetFiles, or through the TVetRun that StartFolder returns when
 * the host works alongside the scanners. Results are mostly compared as the text of
 * DescribeVerdict, so a change of wording there shows up here. Several tests also load the same
 * files through TRyvoPluginManager, with the verdicts deciding in OnStartLoading. ExpectNoChildren
 * then checks that a run left no child process behind.
 */
#include "VetterTestSupport.h"

#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace VetterTest {
namespace {

// One row of the folder table: the name the file gets, the fixture it is made from, and the
// verdict expected for it.
struct TFolderCase {
    const char* File;
    // Null means there is no fixture: FillFolder then writes a small shell script under this name,
    // as it does for o-notalib.so.
    fs::path (*Source)();
    TVetOutcome Outcome;
    // The stage the verdict carries: where things went wrong, or Unloading for a plugin that
    // loaded. A plugin that gets through unloading and fails afterwards is expected with Exit
    // instead, as q-exit-crash.so is.
    TVetStage Stage;
    const char* Text;     // what DescribeVerdict says
    bool Prefix = false;  // the text goes on with the loader's reason, which names the path
};

const std::vector<TFolderCase>& FolderCases()
{
    using O = TVetOutcome;
    using S = TVetStage;
    // Built on the first call and shared afterwards. The rows hold pointers to the fixture
    // functions rather than paths, so no fixture is looked up until FillFolder calls Source.
    static const std::vector<TFolderCase> Cases{
        {"a-ordinary.so", TVetFixtures::Ordinary, O::Loaded, S::Unloading, "loaded \"Vetted a-ordinary\", no icon"},
        {"b-segfault.so", TVetFixtures::Segfault, O::Crashed, S::Registering, "crashed in RegisterPlugin (SIGSEGV)"},
        {"c-greeter.so", TVetFixtures::Greeter, O::Loaded, S::Unloading, "loaded \"Greeter\", icon"},
        {"d-abort.so", TVetFixtures::Abort, O::Crashed, S::Registering, "crashed in RegisterPlugin (SIGABRT)"},
        {"e-exit.so", TVetFixtures::Exit, O::Exited, S::Registering, "ended the process in RegisterPlugin (exit status 3)"},
        {"f-kill.so", TVetFixtures::Kill, O::Crashed, S::Registering, "crashed in RegisterPlugin (SIGKILL)"},
        {"g-chatty.so", TVetFixtures::Chatty, O::Loaded, S::Unloading, "loaded \"Vetted g-chatty\", no icon"},
        {"h-hang.so", TVetFixtures::Hang, O::NoAnswer, S::Registering, "no answer in RegisterPlugin after 2 s"},
        {"i-throw.so", TVetFixtures::Throw, O::Failed, S::Registering, "failed: RegisterPlugin of i-throw gave up"},
        {"j-name-crash.so", TVetFixtures::NameCrash, O::Crashed, S::Name, "crashed in GetPluginName (SIGSEGV)"},
        {"k-static-crash.so", TVetFixtures::StaticCrash, O::Crashed, S::Loading, "crashed while loading (SIGSEGV)"},
        {"l-corrupt.so", TVetFixtures::Corrupt, O::Crashed, S::Loading, "crashed while loading (SIGSEGV)"},
        {"m-noentry.so", TVetFixtures::NoEntry, O::Refused, S::LookingUp,
            "Couldn't find RegisterPlugin function in plugin (", true},
        {"n-refuses.so", TVetFixtures::Refuses, O::Refused, S::Registering, "Couldn't register the plugin! Error!"},
        {"o-notalib.so", nullptr, O::Refused, S::Loading, "Couldn't find the Plugin! (", true},
        {"p-truncated.so", TVetFixtures::Ordinary, O::Refused, S::Loading, "Couldn't find the Plugin! (", true},
        {"q-exit-crash.so", TVetFixtures::ExitCrash, O::Crashed, S::Exit, "crashed at exit (SIGSEGV)"},
        {"r-unique-exit-crash.so", TVetFixtures::UniqueExitCrash, O::Crashed, S::Exit, "crashed at exit (SIGSEGV)"},
        {"s-atexit-crash.so", TVetFixtures::AtExitCrash, O::Crashed, S::Exit, "crashed at exit (SIGSEGV)"},
        {"t-exit-hang.so", TVetFixtures::ExitHang, O::NoAnswer, S::Exit, "no answer at exit after 2 s"},
        {"u-exit-exits.so", TVetFixtures::ExitExits, O::Exited, S::Exit, "ended the process at exit (exit status 4)"},
        {"v-calls-exit.so", TVetFixtures::CallsExit, O::Exited, S::Registering,
            "ended the process in RegisterPlugin (exit status 3)"},
        // The window handle: a real one for a plugin that links the platform, directly or
        // through a library, and not null for one that does not.
        {"w-needs-handle.so", TVetFixtures::NeedsHandle, O::Loaded, S::Unloading, "loaded \"Vetted w-needs-handle\", no icon"},
        {"x-windowed.so", TVetFixtures::Windowed, O::Loaded, S::Unloading, "loaded \"Windowed\", no icon"},
        {"y-windowed-through.so", TVetFixtures::WindowedThrough, O::Loaded, S::Unloading, "loaded \"Windowed\", no icon"},
        {"z-ordinary.so", TVetFixtures::Ordinary, O::Loaded, S::Unloading, "loaded \"Vetted z-ordinary\", no icon"},
    };
    return Cases;
}

// Puts one file per row into Folder, plus one that vetting must pass over.
void FillFolder(const TTempFolder& Folder, const std::vector<TFolderCase>& Cases)
{
    for (const TFolderCase& Case : Cases) {
        // Has to come before the call through Source below, which would otherwise go through a
        // null pointer.
        if (!Case.Source) {
            Folder.AddText(Case.File, "#!/bin/sh\necho not a library\n");
            continue;
        }
        // The path of the copy is kept because p-truncated.so is cut down afterwards. Its source,
        // Ordinary, also serves a-ordinary.so and z-ordinary.so, which must still load.
        const fs::path Copy = Folder.Add(Case.Source(), Case.File);
        // Half the file is dropped, so a copy of 16000 bytes would keep its first 8000. The
        // beginning still looks like a library, which makes this a different case from the script
        // in o-notalib.so.
        if (std::string(Case.File) == "p-truncated.so")
            fs::resize_file(Copy, fs::file_size(Copy) / 2);
    }
    // Has no row in the table. If the vetter took it for a plugin, the count of verdicts would no
    // longer match the count of rows.
    Folder.AddText("readme.txt", "not a candidate\n");
}

// The whole table, with one scanner, a few, and as many as the machine offers.
class VetFolderTest : public testing::TestWithParam<int> { };

TEST_P(VetFolderTest, EveryFileGetsItsVerdictAndStageInWalkOrder)
{
    TTempFolder Folder;
    FillFolder(Folder, FolderCases());
    TVetOptions Options = TestOptions();
    Options.Scanners = GetParam();
    TPluginVetter Vetter(Options);

    const TVetReport Report = Vetter.VetFolder(Folder.Str(), "so");

    // Checked as soon as VetFolder returns: by then the scanners must be gone, including those
    // whose plugin crashed or hung.
    ExpectNoChildren();
    EXPECT_TRUE(Report.Vetted);
    EXPECT_EQ(Report.Problem, "");
    EXPECT_GE(Report.ScannersStarted, 1);
    ASSERT_EQ(Report.Verdicts.size(), FolderCases().size()) << testing::PrintToString(Describe(Report));
    for (std::size_t I = 0; I < FolderCases().size(); ++I) {
        const TFolderCase& Case = FolderCases()[I];
        const TVetVerdict& Verdict = Report.Verdicts[I];
        SCOPED_TRACE(Case.File);
        EXPECT_EQ(Verdict.FileName, Case.File);
        EXPECT_EQ(Verdict.Path, Folder / Case.File);
        EXPECT_EQ(Verdict.Outcome, Case.Outcome) << DescribeVerdict(Verdict);
        EXPECT_EQ(Verdict.Stage, Case.Stage) << DescribeVerdict(Verdict);
        EXPECT_FALSE(Verdict.FromCache);
        // Clean must be true for Loaded and for no other outcome in the table. Hosts decide by it
        // whether to load a file.
        EXPECT_EQ(Verdict.Clean(), Case.Outcome == TVetOutcome::Loaded);
        const AnsiString Text = DescribeVerdict(Verdict);
        // The reason in the brackets names the temporary path, which differs from run to run, so
        // only the fixed beginning and the closing bracket are compared. For m-noentry.so that is
        // "Couldn't find RegisterPlugin function in plugin (" and a final ")".
        if (Case.Prefix) {
            EXPECT_EQ(Text.substr(0, std::strlen(Case.Text)), Case.Text) << Text;
            EXPECT_EQ(Text.back(), ')') << Text;
        } else {
            EXPECT_EQ(Text, Case.Text);
        }
    }
    // The prefix rows leave the reason itself unchecked, so these lines look for the part that
    // tells a reader what was wrong: the missing function, the file, or the cut.
    EXPECT_NE(Report.Find("m-noentry.so")->Reason.find("RegisterPlugin"), std::string::npos);
    EXPECT_NE(Report.Find("o-notalib.so")->Reason.find("o-notalib.so"), std::string::npos);
    EXPECT_NE(Report.Find("p-truncated.so")->Reason.find("file is truncated"), std::string::npos);
}

// Zero is the value that leaves the number of scanners to the vetter.
INSTANTIATE_TEST_SUITE_P(Scanners, VetFolderTest, testing::Values(1, 3, 0));

// RegisterPlugin gets the application's own window wherever the plugin can use one, also when
// it is the first file of its scanner and links the platform only through a library, or uses
// it without linking it; a plugin that links neither the platform nor Qt gets a handle that is
// not null.
struct TWindowCase {
    const char* File;
    fs::path (*Source)();
    const char* Text;
};

class WindowHandleTest : public testing::TestWithParam<TWindowCase> { };

TEST_P(WindowHandleTest, IsTheApplicationsWhereThePluginCanUseIt)
{
    TTempFolder Folder;
    // A single file and a single scanner make the plugin the first its scanner sees. In the folder
    // table the same fixtures come after many others, so a handle that is only right once an
    // earlier plugin has been loaded would pass there and fail here.
    const fs::path Copy = Folder.Add(GetParam().Source(), GetParam().File);
    TVetOptions Options = TestOptions();
    Options.Scanners = 1;

    const TVetReport Report = TPluginVetter(Options).VetFiles({Copy.string()});

    ASSERT_EQ(Report.Verdicts.size(), 1u);
    EXPECT_EQ(DescribeVerdict(Report.Verdicts[0]), GetParam().Text);
}

// The unlinked plugin has no row in FolderCases, so this is where that case is covered.
INSTANTIATE_TEST_SUITE_P(FirstFiles, WindowHandleTest, testing::Values(
    TWindowCase{"windowed.so", TVetFixtures::Windowed, "loaded \"Windowed\", no icon"},
    TWindowCase{"windowed-through.so", TVetFixtures::WindowedThrough, "loaded \"Windowed\", no icon"},
    TWindowCase{"windowed-unlinked.so", TVetFixtures::WindowedUnlinked, "loaded \"Windowed\", no icon"},
    TWindowCase{"needs-handle.so", TVetFixtures::NeedsHandle, "loaded \"Vetted needs-handle\", no icon"}));

// The host recipe: vet, veto in OnStartLoading what did not vet clean, load the rest.
TEST(VetThenLoad, TheCleanOnesLoadInProcessUnderTheNamesTheyHaveWithoutVetting)
{
    // Seven files, of which a-ordinary.so, c-greeter.so and z-ordinary.so are expected to vet
    // clean. The others crash while registering or loading, or refuse to register.
    const std::vector<std::pair<const char*, fs::path>> Files{
        {"a-ordinary.so", TVetFixtures::Ordinary()}, {"b-segfault.so", TVetFixtures::Segfault()},
        {"c-greeter.so", TVetFixtures::Greeter()},   {"k-static-crash.so", TVetFixtures::StaticCrash()},
        {"l-corrupt.so", TVetFixtures::Corrupt()},   {"n-refuses.so", TVetFixtures::Refuses()},
        {"z-ordinary.so", TVetFixtures::Ordinary()}};
    // Mixed gets all seven files, CleanOnly just the three good ones under the same names. Loading
    // Mixed with vetoes must then give what loading CleanOnly gives without any.
    TTempFolder Mixed;
    TTempFolder CleanOnly;
    for (const auto& [Name, Source] : Files) {
        Mixed.Add(Source, Name);
        if (Source == TVetFixtures::Ordinary() || Source == TVetFixtures::Greeter())
            CleanOnly.Add(Source, Name);
    }
    // Loads a folder in this process and returns the plugin names in the order they finished
    // loading. With a null Report no veto is installed and the manager decides alone.
    auto Load = [](const std::string& Folder, const TVetReport* Report) {
        // Collects the dialogs that would otherwise be shown, so that a failed load can be noticed
        // below.
        TRecordingPresenter Boxes;
        TDialogPresenterScope Presenting(&Boxes);
        std::vector<std::string> Names;
        {
            // The inner block destroys the manager while the presenter is still in place, so a box
            // raised during its destruction is recorded too. Names is declared outside, as the
            // callback holds a reference to it.
            TRyvoPluginManager Manager(nullptr);
            Manager.SetPluginFolder(Folder);
            Manager.SetPluginExtension("so");
            if (Report)
                Manager.SetOnStartLoading([Report](TObject*, AnsiString FileName, bool& AllowLoad) {
                    // A file the report does not know gives null and is vetoed like one that
                    // failed, so nothing loads without a clean verdict.
                    const TVetVerdict* Verdict = Report->Find(FileName);
                    AllowLoad = Verdict && Verdict->Clean();
                });
            Manager.SetOnFinishedLoading(
                [&Names](TObject*, AnsiString Name, HICON) { Names.push_back(std::move(Name)); });
            Manager.LoadPlugins();
        }
        Presenting.Restore();
        // The message is only evaluated when the check fails, that is when there is a first box,
        // so front() is not called on an empty list.
        EXPECT_TRUE(Boxes.Boxes.empty()) << Boxes.Boxes.front().Text;
        return Names;
    };

    TPluginVetter Vetter(TestOptions());
    const TVetReport Report = Vetter.VetFolder(Mixed.Str(), "so");
    ASSERT_TRUE(Report.Vetted) << Report.Problem;
    std::vector<std::string> Vetted;
    for (const TVetVerdict& Verdict : Report.Verdicts)
        if (Verdict.Clean())
            Vetted.push_back(Verdict.Name);

    const std::vector<std::string> Expected{"Vetted a-ordinary", "Greeter", "Vetted z-ordinary"};
    EXPECT_EQ(Vetted, Expected);
    // The same three names in the same order, whether the bad files were vetoed or were never
    // there.
    EXPECT_EQ(Load(Mixed.Str(), &Report), Expected);
    EXPECT_EQ(Load(CleanOnly.Str(), nullptr), Expected);
}

TEST(VetFiles, KeepsTheGivenOrderAndPaths)
{
    TTempFolder Folder;
    // Deliberately neither sorted nor in one folder: z.so, then sub/m.so, then a.so. A vetter that
    // sorted the list, or rebuilt paths from file names, would fail here.
    const std::vector<AnsiString> Paths{Folder.Add(TVetFixtures::Ordinary(), "z.so").string(),
        Folder.Add(TVetFixtures::Refuses(), "sub/m.so").string(), Folder.Add(TVetFixtures::Ordinary(), "a.so").string()};
    TPluginVetter Vetter(TestOptions());

    const TVetReport Report = Vetter.VetFiles(Paths);

    EXPECT_EQ(Describe(Report), (std::vector<std::string>{"z.so: loaded \"Vetted z\", no icon",
                                    "m.so: Couldn't register the plugin! Error!", "a.so: loaded \"Vetted a\", no icon"}));
    ASSERT_EQ(Report.Verdicts.size(), 3u);
    for (std::size_t I = 0; I < Paths.size(); ++I)
        EXPECT_EQ(Report.Verdicts[I].Path, Paths[I]);
    // Find goes by file name alone, so "m.so" finds the plugin in sub. It returns a pointer into
    // the report's own Verdicts, usable only as long as that report exists, and null for a name
    // that is not there.
    EXPECT_EQ(Report.Find("m.so"), &Report.Verdicts[1]);
    EXPECT_EQ(Report.Find("z.so"), &Report.Verdicts[0]);
    EXPECT_EQ(Report.Find("a.so"), &Report.Verdicts[2]);
    EXPECT_EQ(Report.Find("missing.so"), nullptr);
    ExpectNoChildren();
}

TEST(VetFolder, AnEmptyFolderIsTheProgramsFolder)
{
    // CMake put a copy of the ordinary fixture beside this program under this extension.
    TPluginVetter Vetter(TestOptions());
    // The comparison expects exactly one verdict, so a second file with this extension beside the
    // program would make the test fail.
    const TVetReport Report = Vetter.VetFolder("", "vtp");
    EXPECT_EQ(Describe(Report), (std::vector<std::string>{"ryvo-vet-selftest.vtp: loaded \"Vetted ryvo-vet-selftest\", no icon"}));
}

TEST(VetFolder, NothingToVetStartsNoScanner)
{
    TTempFolder Folder;
    Folder.AddText("notes.txt", "no candidate here\n");
    TPluginVetter Vetter(TestOptions());
    const TVetReport Report = Vetter.VetFolder(Folder.Str(), "so");
    // Vetted stays true with nothing to do. It turns false when vetting could not take place, as
    // for a bad extension or a scanner that does not start.
    EXPECT_TRUE(Report.Vetted);
    EXPECT_TRUE(Report.Verdicts.empty());
    EXPECT_EQ(Report.ScannersStarted, 0);
}

TEST(VetFolder, AnExtensionTheManagerWouldNotTakeVetsNothing)
{
    TTempFolder Folder;
    // The file does match the extension "abcd", so the empty list of verdicts below comes from the
    // refused extension and not from an empty folder.
    Folder.Add(TVetFixtures::Ordinary(), "a.abcd");
    // The complaint has to come back in Report.Problem. A vetter that showed it as a dialog would
    // leave a box here.
    TRecordingPresenter Boxes;
    TDialogPresenterScope Presenting(&Boxes);
    TPluginVetter Vetter(TestOptions());
    const TVetReport Report = Vetter.VetFolder(Folder.Str(), "abcd");
    Presenting.Restore();
    EXPECT_FALSE(Report.Vetted);
    EXPECT_EQ(Report.Problem, "Error! FileExtension needs to be 1 to 3 characters");
    EXPECT_TRUE(Report.Verdicts.empty());
    EXPECT_TRUE(Boxes.Boxes.empty());
}

// What a plugin writes goes nowhere near the host's own output.
TEST(VetFiles, APluginsOutputDoesNotReachTheHost)
{
    TTempFolder Folder;
    const AnsiString Plugin = Folder.Add(TVetFixtures::Chatty(), "chatty.so").string();
    const std::string Captured = Folder / "captured.txt";
    // Close-on-exec applies to this descriptor only. The copies dup2 makes on stdout and stderr do
    // not inherit the flag, so a scanner started during the redirection still gets them as its
    // standard output and error.
    const int Capture = open(Captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(Capture, 0);
    // Empties the buffers first. Text printed earlier would otherwise be written after the switch
    // and land in the capture file, which has to stay empty.
    std::fflush(stdout);
    std::fflush(stderr);
    const int SavedOut = dup(STDOUT_FILENO);
    const int SavedErr = dup(STDERR_FILENO);
    // From here to the restoring dup2 calls, all that reaches this process's stdout and stderr
    // goes to the file. No ASSERT may stand in between, since its early return would leave the
    // rest of the program redirected.
    dup2(Capture, STDOUT_FILENO);
    dup2(Capture, STDERR_FILENO);
    TPluginVetter Vetter(TestOptions());
    const TVetReport Report = Vetter.VetFiles({Plugin});
    // Restored before the first check, so that a failure message goes to the real output.
    dup2(SavedOut, STDOUT_FILENO);
    dup2(SavedErr, STDERR_FILENO);
    close(SavedOut);
    close(SavedErr);
    close(Capture);

    EXPECT_EQ(Describe(Report), (std::vector<std::string>{"chatty.so: loaded \"Vetted chatty\", no icon"}));
    // The file is read back whole; the text must be empty, although the plugin did load and run.
    std::ifstream In(Captured);
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Text, "");
}

// Scanner prepares a scanner path in the test's own folder, and Problem builds the expected
// message from that same path, which is not known before the test runs.
struct TScannerCase {
    const char* Name;
    std::string (*Scanner)(const TTempFolder& Folder);
    std::string (*Problem)(const std::string& Scanner);
};

// A scanner that cannot be started, or that is not a scanner: said once, nothing vetted.
class MissingScannerTest : public testing::TestWithParam<TScannerCase> { };

// A working scanner first fills the cache with verdicts for both files; then the same options are
// used with the bad scanner. If the cache were consulted regardless of the scanner, a.so would
// come back as loaded.
TEST_P(MissingScannerTest, SaysSoOnceAndVetsNothing)
{
    TTempFolder Folder;
    Folder.Add(TVetFixtures::Ordinary(), "a.so");
    Folder.Add(TVetFixtures::Segfault(), "b.so");
    const std::string Scanner = GetParam().Scanner(Folder);
    TVetOptions Options = TestOptions();
    Options.ScannerPath = Scanner;
    // Verdicts a working scanner left in the cache do not count for another.
    Options.UseCache = true;
    Options.CacheFile = Folder / "cache/verdicts";
    TVetOptions Working = Options;
    // An empty path selects the default scanner. All other options, the cache file included, stay
    // equal to those of the run under test.
    Working.ScannerPath.clear();
    // An ASSERT, since without a successful first run the cache would hold nothing and the check
    // that it is ignored would mean little.
    ASSERT_TRUE(TPluginVetter(Working).VetFolder(Folder.Str(), "so").Vetted);

    const TVetReport Report = TPluginVetter(Options).VetFolder(Folder.Str(), "so");

    ExpectNoChildren();
    EXPECT_FALSE(Report.Vetted);
    EXPECT_EQ(Report.Problem, GetParam().Problem(Scanner));
    // The files are still listed although none was looked at, so a host finds a verdict that is
    // not clean for each of them.
    ASSERT_EQ(Report.Verdicts.size(), 2u);
    for (const TVetVerdict& Verdict : Report.Verdicts) {
        EXPECT_EQ(Verdict.Outcome, TVetOutcome::NotVetted);
        EXPECT_FALSE(Verdict.Clean());
        EXPECT_EQ(DescribeVerdict(Verdict), "not vetted: " + Report.Problem);
    }
}

// The first two cases fail when the program is started and carry the system's error text. The
// third starts, but /bin/true exits with 0 at once and never reports ready, so even a successful
// exit status counts as a problem.
INSTANTIATE_TEST_SUITE_P(Scanners, MissingScannerTest, testing::Values(
    TScannerCase{"missing", [](const TTempFolder& F) { return F / "bin/ryvo-plugin-scanner"; },
        [](const std::string& S) { return "cannot start the plugin scanner " + S + ": No such file or directory"; }},
    TScannerCase{"not executable",
        [](const TTempFolder& F) {
            const fs::path P = F.AddText("ryvo-plugin-scanner", "#!/bin/sh\n");
            // Replaces the permissions with read and write for the owner. With no execute bit set
            // at all, starting the file is denied even to root.
            fs::permissions(P, fs::perms::owner_read | fs::perms::owner_write);
            return P.string();
        },
        [](const std::string& S) { return "cannot start the plugin scanner " + S + ": Permission denied"; }},
    TScannerCase{"not a scanner", [](const TTempFolder&) { return std::string("/bin/true"); },
        [](const std::string& S) { return "the plugin scanner " + S + " ended before it was ready (exit status 0)"; }}));

// A verdict filled in by hand and the line it must read as; no plugin or scanner takes part.
struct TDescribeCase {
    TVetVerdict Verdict;
    const char* Text;
};

// Sets only the two fields every case needs. The others keep the defaults of TVetVerdict, and each
// case below fills in those its text depends on.
TVetVerdict Make(TVetOutcome Outcome, TVetStage Stage)
{
    TVetVerdict V;
    V.Outcome = Outcome;
    V.Stage = Stage;
    return V;
}

class DescribeVerdictTest : public testing::TestWithParam<TDescribeCase> { };

TEST_P(DescribeVerdictTest, SaysItInOneLine)
{
    EXPECT_EQ(DescribeVerdict(GetParam().Verdict), GetParam().Text);
}

// The lambdas are called on the spot, because filling in a verdict takes several statements where
// the list wants one value. They cover combinations the folder table does not have, such as an
// icon handle that is not recognised, printed in hex.
INSTANTIATE_TEST_SUITE_P(Texts, DescribeVerdictTest, testing::Values(
    [] { auto V = Make(TVetOutcome::Loaded, TVetStage::Unloading); V.Name = "Odd"; V.Icon = TVetIcon::Unknown;
         V.IconHandle = 0x1234; return TDescribeCase{V, "loaded \"Odd\", unknown icon handle 0x1234"}; }(),
    [] { auto V = Make(TVetOutcome::Crashed, TVetStage::LookingUp); V.Signal = SIGBUS;
         return TDescribeCase{V, "crashed while looking up RegisterPlugin (SIGBUS)"}; }(),
    [] { auto V = Make(TVetOutcome::Crashed, TVetStage::Glyph); V.Signal = SIGILL;
         return TDescribeCase{V, "crashed in GetPluginGlyph (SIGILL)"}; }(),
    [] { auto V = Make(TVetOutcome::Exited, TVetStage::Unloading); V.ExitStatus = 0;
         return TDescribeCase{V, "ended the process in UnregisterPlugin (exit status 0)"}; }(),
    [] { auto V = Make(TVetOutcome::Exited, TVetStage::Name); V.ExitStatus = -1;
         // An exit status of -1 means that the status is not known and must not be printed as a
         // number, whereas 0 in the case above is a real status and is.
         return TDescribeCase{V, "ended the process in GetPluginName (status unknown)"}; }(),
    [] { auto V = Make(TVetOutcome::NoAnswer, TVetStage::Loading); V.WaitedSeconds = 10;
         return TDescribeCase{V, "no answer while loading after 10 s"}; }(),
    [] { auto V = Make(TVetOutcome::NoAnswer, TVetStage::Glyph); V.WaitedSeconds = 0.5;
         // Fractions of a second are kept, while a whole number prints without decimals: 0.5 gives
         // "0.5 s" and 10 gives "10 s".
         return TDescribeCase{V, "no answer in GetPluginGlyph after 0.5 s"}; }(),
    [] { auto V = Make(TVetOutcome::Refused, TVetStage::Loading); V.Message = "Couldn't find the Plugin!"; V.Reason = "x.so: bad";
         // Message and Reason are joined as "message (reason)".
         return TDescribeCase{V, "Couldn't find the Plugin! (x.so: bad)"}; }(),
    [] { auto V = Make(TVetOutcome::Failed, TVetStage::Unloading); V.Message = "gone";
         // A failure is told by its message alone; the stage does not appear in the text.
         return TDescribeCase{V, "failed: gone"}; }(),
    TDescribeCase{Make(TVetOutcome::NotVetted, TVetStage::Loading), "not vetted: no scanner looked at it"}));

// What a user reads tells every stage apart, each in the words of its own name.
TEST(VetStageName, EveryStageReadsDifferentlyInAVerdict)
{
    std::set<AnsiString> Texts;
    // Relies on the stages being numbered from 0 without gaps and on Exit being the last. A stage
    // added after Exit would not be visited.
    for (int Stage = 0; Stage <= static_cast<int>(TVetStage::Exit); ++Stage) {
        TVetVerdict V = Make(TVetOutcome::Crashed, static_cast<TVetStage>(Stage));
        // The outcome and signal are the same for each stage, so two texts can differ only through
        // the stage.
        V.Signal = SIGSEGV;
        const AnsiString Text = DescribeVerdict(V);
        const AnsiString Name = VetStageName(V.Stage);
        EXPECT_NE(Text.find(Name), AnsiString::npos) << Text;
        EXPECT_EQ(Name.find("unknown"), AnsiString::npos) << Name;
        Texts.insert(Text);
    }
    // The set drops duplicates, so two stages that read alike leave it one short. Were Exit 6,
    // seven different texts would be needed.
    EXPECT_EQ(Texts.size(), static_cast<std::size_t>(TVetStage::Exit) + 1);
}

} // namespace
} // namespace VetterTest

namespace VetterTest {
namespace {

// Verdicts handed to OnStartLoading as they come, while the manager loads the clean ones.
TEST(VetRun, TheHostLoadsWhileTheScannersWork)
{
    TTempFolder Folder;
    Folder.Add(TVetFixtures::Ordinary(), "a.so");
    Folder.Add(TVetFixtures::Segfault(), "b.so");
    Folder.Add(TVetFixtures::StaticCrash(), "c.so");
    Folder.Add(TVetFixtures::Ordinary(), "d.so");
    TPluginVetter Vetter(TestOptions());
    std::vector<std::string> Loaded;
    std::vector<std::string> Offered;
    TVetReport Report;
    {
        // Declared before the manager and so destroyed after it, because the manager's callback
        // waits on the run.
        const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Folder.Str(), "so");
        TRyvoPluginManager Manager(nullptr);
        Manager.SetPluginFolder(Folder.Str());
        Manager.SetPluginExtension("so");
        Manager.SetOnStartLoading([&](TObject*, AnsiString FileName, bool& AllowLoad) {
            // Blocks until the verdict for this file is in, so the manager moves through the
            // folder at the pace of the scanners.
            const TVetVerdict* Verdict = Run->Wait(FileName);
            // Inside the lambda an ASSERT leaves only the callback, not the test; loading then
            // goes on with the next file.
            ASSERT_NE(Verdict, nullptr) << FileName;
            Offered.push_back(FileName + ": " + DescribeVerdict(*Verdict));
            AllowLoad = Verdict->Clean();
        });
        Manager.SetOnFinishedLoading([&](TObject*, AnsiString Name, HICON) { Loaded.push_back(Name); });
        Manager.LoadPlugins();
        // A name that is not part of the run returns null at once instead of waiting for a verdict
        // that cannot come.
        EXPECT_EQ(Run->Wait("other.so"), nullptr);
        Report = Run->Finish();
        // Finish hands over the report and ends the waiting: even a file that was vetted now gives
        // null. Verdicts have to be used before it or taken from the report.
        EXPECT_EQ(Run->Wait("a.so"), nullptr);
    }
    const std::vector<std::string> Expected{"a.so: loaded \"Vetted a\", no icon", "b.so: crashed in RegisterPlugin (SIGSEGV)",
        "c.so: crashed while loading (SIGSEGV)", "d.so: loaded \"Vetted d\", no icon"};
    EXPECT_EQ(Offered, Expected);
    EXPECT_EQ(Describe(Report), Expected);
    EXPECT_EQ(Loaded, (std::vector<std::string>{"Vetted a", "Vetted d"}));
    EXPECT_TRUE(Report.Vetted);
    ExpectNoChildren();
}

// A host whose own code throws while the run is on leaves no scanner behind, running or not reaped.
TEST(VetRun, AHostThatThrowsLeavesNoScannerBehind)
{
    TTempFolder Folder;
    Folder.Add(TVetFixtures::Ordinary(), "a.so");
    // With the timeout of 60 s set below, this plugin still holds its scanner when the exception
    // is thrown.
    Folder.Add(TVetFixtures::Hang(), "b.so");
    // Enough further files to give the other two scanners work while b.so hangs.
    for (int I = 0; I < 20; ++I)
        Folder.Add(TVetFixtures::Ordinary(), "c" + std::to_string(I) + ".so");
    TVetOptions Options = TestOptions(std::chrono::milliseconds(60000));
    Options.Scanners = 3;
    TPluginVetter Vetter(Options);
    try {
        const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Folder.Str(), "so");
        // Ensures that the run is really under way, with at least one verdict delivered, before
        // the host gives up.
        ASSERT_NE(Run->Wait("a.so"), nullptr);
        // Unwinding destroys Run, since it lives inside the try block. Finish and Cancel are never
        // called, so its destructor alone has to end the scanners and reap them.
        throw std::runtime_error("the host gave up");
    } catch (const std::runtime_error&) {
    }
    ExpectNoChildren();
}

// Cancel from another thread ends a Wait that a frozen plugin would hold for the whole
// timeout, and every later one; no scanner is left, and the report keeps what was decided.
TEST(VetRun, CancelEndsAWaitOnAnotherThreadAndLeavesNoScanner)
{
    TTempFolder Folder;
    Folder.Add(TVetFixtures::Ordinary(), "a.so");
    Folder.Add(TVetFixtures::Hang(), "b.so");
    Folder.Add(TVetFixtures::Ordinary(), "c.so");
    // Far beyond the guard below: only Cancel can end the wait on b.so in time. One scanner,
    // so that c.so waits behind it.
    TVetOptions Options = TestOptions(std::chrono::milliseconds(120000));
    Options.Scanners = 1;
    TPluginVetter Vetter(Options);
    const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Folder.Str(), "so");

    // Tells the test that the waiting thread has its first verdict and is about to ask for b.so.
    std::promise<void> HadA;
    std::future<void> AIsIn = HadA.get_future();
    std::future<const TVetVerdict*> Hung = std::async(std::launch::async, [&] {
        const TVetVerdict* A = Run->Wait("a.so");
        EXPECT_TRUE(A && A->Clean());
        HadA.set_value();
        return Run->Wait("b.so");
    });
    ASSERT_EQ(AIsIn.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The promise is set just before the call to Wait, so this pause gives the thread time to be
    // inside it when Cancel comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Runs on a thread of its own, so that a Cancel that blocks runs into the guard below instead
    // of holding up the test right here.
    std::future<void> Cancelled = std::async(std::launch::async, [&] { Run->Cancel(); });

    // Guards only, shorter than the longest the pool sleeps at a time (a minute), so that a
    // Cancel that wakes nothing fails here; the futures' ends then wait out that sleep.
    EXPECT_EQ(Cancelled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(Hung.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Cancelled.get();
    // Null tells the waiter that no verdict will come, which is different from a verdict saying
    // NotVetted. The report further down does hold such a verdict for b.so.
    EXPECT_EQ(Hung.get(), nullptr);
    ExpectNoChildren();
    // After Cancel even a.so, decided long before, is no longer handed out by Wait, but its
    // verdict is kept for the report.
    EXPECT_EQ(Run->Wait("a.so"), nullptr);
    EXPECT_EQ(Run->Wait("c.so"), nullptr);

    const TVetReport Report = Run->Finish();
    // A cancelled run still counts as vetted; the cancellation shows in Problem and in the files
    // that were not reached.
    EXPECT_TRUE(Report.Vetted);
    EXPECT_EQ(Report.Problem, "vetting was cancelled");
    EXPECT_EQ(Describe(Report), (std::vector<std::string>{"a.so: loaded \"Vetted a\", no icon",
                                    "b.so: not vetted: vetting was cancelled", "c.so: not vetted: vetting was cancelled"}));
    // The scanner that was stuck on b.so must not be replaced by a new one for c.so.
    EXPECT_EQ(Report.ScannersStarted, 1);
}

// Cancel before any Wait, twice, and after Finish: no wait, no scanner, and the run may still go.
TEST(VetRun, CancelBeforeWaitingOrAfterFinishingIsSafe)
{
    TTempFolder Folder;
    // Hangs for up to 120 s, so the run cannot end by itself before Cancel is called.
    Folder.Add(TVetFixtures::Hang(), "a.so");
    Folder.Add(TVetFixtures::Ordinary(), "b.so");
    TPluginVetter Vetter(TestOptions(std::chrono::milliseconds(120000)));
    {
        const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Folder.Str(), "so");
        Run->Cancel();
        ExpectNoChildren();
        EXPECT_EQ(Run->Wait("a.so"), nullptr);
        Run->Cancel();
        const TVetReport Report = Run->Finish();
        EXPECT_EQ(Report.Problem, "vetting was cancelled");
        // Cancel came before any verdict could be waited for, so b.so must not be reported as
        // loaded either.
        for (const TVetVerdict& Verdict : Report.Verdicts)
            EXPECT_EQ(Verdict.Outcome, TVetOutcome::NotVetted) << Verdict.FileName;
    }
    // Without the hanging plugin the second run can finish. It uses the same vetter, which must
    // work again after a cancelled run.
    fs::remove(Folder.Path() / "a.so");
    const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Folder.Str(), "so");
    const TVetReport Report = Run->Finish();
    Run->Cancel();
    EXPECT_EQ(Describe(Report), (std::vector<std::string>{"b.so: loaded \"Vetted b\", no icon"}));
    ExpectNoChildren();
}

} // namespace
} // namespace VetterTest

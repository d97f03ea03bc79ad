// ryvo-inspect as a black box: real plugin files and folders in, lines, JSON, notes on
// standard error and an exit status out.
#include <ryvo/test/SandboxKernel.h>
#include <ryvo/test/TempFolder.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::map<std::string, fs::path>& Fixtures()
{
    static const std::map<std::string, fs::path> Paths{
        {"recording", RYVO_FIXTURE_RECORDING},
        {"null_glyph", RYVO_FIXTURE_NULL_GLYPH},
        {"null_name", RYVO_FIXTURE_NULL_NAME},
        {"made_up_glyph", RYVO_FIXTURE_MADE_UP_GLYPH},
        {"throws_name", RYVO_FIXTURE_THROWS_NAME},
        {"refuses", RYVO_FIXTURE_REFUSES},
        {"no_entry", RYVO_FIXTURE_NO_ENTRY},
        {"c", RYVO_FIXTURE_C},
        {"missing_dependency", RYVO_FIXTURE_MISSING_DEPENDENCY},
        {"ends_process", RYVO_FIXTURE_ENDS_PROCESS},
        {"greeter", RYVO_GREETER},
        {"clock", RYVO_CLOCK},
        {"vet_ordinary", RYVO_VET_ORDINARY},
        {"vet_segfault", RYVO_VET_SEGFAULT},
        {"vet_abort", RYVO_VET_ABORT},
        {"vet_exit", RYVO_VET_EXIT},
        {"vet_kill", RYVO_VET_KILL},
        {"vet_hang", RYVO_VET_HANG},
        {"vet_throw", RYVO_VET_THROW},
        {"vet_name_crash", RYVO_VET_NAME_CRASH},
        {"vet_static_crash", RYVO_VET_STATIC_CRASH},
        {"vet_corrupt", RYVO_VET_CORRUPT},
        {"vet_forge", RYVO_VET_FORGE},
        {"vet_blank_board", RYVO_VET_BLANK_BOARD},
    };
    return Paths;
}

using RyvoTest::TTempFolder;

struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

std::string ReadAll(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

// Runs Argv with standard input from In (empty: /dev/null) in the folder Cwd (empty: this
// one). The fixture plugins need their call-log library, which lies beside the tests, not
// beside the copies. The verdicts' cache lives in Scratch, so no two tests share one.
TRun Spawn(const std::vector<std::string>& Argv, const fs::path& Scratch, const fs::path& In = {},
    const fs::path& Cwd = {})
{
    std::vector<std::string> Env;
    for (char** E = environ; *E; ++E)
        if (std::string(*E).rfind("LD_LIBRARY_PATH=", 0) != 0 && std::string(*E).rfind("XDG_CACHE_HOME=", 0) != 0)
            Env.emplace_back(*E);
    Env.push_back(std::string("LD_LIBRARY_PATH=") + RYVO_FIXTURE_LIB_DIR);
    Env.push_back("XDG_CACHE_HOME=" + (Scratch / "cache").string());
    std::vector<char*> EnvP;
    for (auto& E : Env)
        EnvP.push_back(E.data());
    EnvP.push_back(nullptr);

    std::vector<std::string> Args = Argv;
    std::vector<char*> ArgvP;
    for (auto& A : Args)
        ArgvP.push_back(A.data());
    ArgvP.push_back(nullptr);

    static int Serial = 0;
    const std::string Stem = std::to_string(++Serial);
    const fs::path OutFile = Scratch / ("stdout-" + Stem + ".txt");
    const fs::path ErrFile = Scratch / ("stderr-" + Stem + ".txt");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, In.empty() ? "/dev/null" : In.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!Cwd.empty())
        posix_spawn_file_actions_addchdir_np(&Actions, Cwd.c_str());
    pid_t Child = 0;
    const int Spawned = posix_spawn(&Child, ArgvP[0], &Actions, nullptr, ArgvP.data(), EnvP.data());
    posix_spawn_file_actions_destroy(&Actions);
    TRun Run;
    if (Spawned != 0)
        return Run;
    int Raw = 0;
    waitpid(Child, &Raw, 0);
    Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
    Run.Out = ReadAll(OutFile);
    Run.Err = ReadAll(ErrFile);
    return Run;
}

TRun RunInspector(const std::vector<std::string>& Args, const fs::path& Scratch, const fs::path& Cwd = {})
{
    std::vector<std::string> Argv{RYVO_INSPECT};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return Spawn(Argv, Scratch, {}, Cwd);
}

std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Result;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        Result.push_back(Line);
    return Result;
}

std::string Replace(std::string Text, const std::string& Key, const std::string& By)
{
    for (auto At = Text.find(Key); At != std::string::npos; At = Text.find(Key, At + By.size()))
        Text.replace(At, Key.size(), By);
    return Text;
}

std::string Expand(const std::string& Text, const fs::path& Dir)
{
    return Replace(Text, "{dir}", Dir.string());
}

// An expected line: {dir} is the plugin folder, {handle} any handle in hex (the fixtures
// hand out the address of a buffer of theirs, which is no icon and differs from run to run).
bool LineMatches(const std::string& Line, const std::string& Expected, const fs::path& Dir)
{
    static const std::regex Special(R"([.^$|()\[\]{}*+?\\])");
    std::string Pattern;
    const std::string Text = Expand(Expected, Dir);
    const std::string Key = "{handle}";
    std::size_t From = 0;
    for (auto At = Text.find(Key); At != std::string::npos; At = Text.find(Key, From)) {
        Pattern += std::regex_replace(Text.substr(From, At - From), Special, R"(\$&)") + "0x[0-9a-f]+";
        From = At + Key.size();
    }
    Pattern += std::regex_replace(Text.substr(From), Special, R"(\$&)");
    return std::regex_match(Line, std::regex(Pattern));
}

void ExpectLines(const std::string& Out, const std::vector<std::string>& Expected, const fs::path& Dir,
    const std::string& Context)
{
    const std::vector<std::string> Actual = Lines(Out);
    ASSERT_EQ(Actual.size(), Expected.size()) << Out << Context;
    for (std::size_t I = 0; I < Actual.size(); ++I)
        EXPECT_TRUE(LineMatches(Actual[I], Expected[I], Dir))
            << "line " << I << ":\n  " << Actual[I] << "\nexpected\n  " << Expand(Expected[I], Dir) << Context;
}

// A file of the folder: a fixture library copied in, "@short" and "@text" for files that
// are no library (shorter and longer than an ELF header), "@dir" for a folder. A name may
// hold folders ("sub/a.so"); they are made.
struct TEntry {
    std::string Source;
    std::string Name;
};

void Populate(const fs::path& Folder, const std::vector<TEntry>& Entries)
{
    for (const TEntry& E : Entries) {
        const fs::path Target = Folder / E.Name;
        fs::create_directories(Target.parent_path());
        if (E.Source == "@short")
            std::ofstream(Target) << "not a shared object\n";
        else if (E.Source == "@text")
            std::ofstream(Target) << std::string(40, '#') << " longer than an ELF header, still no library\n";
        else if (E.Source == "@dir")
            fs::create_directory(Target);
        else
            fs::copy_file(Fixtures().at(E.Source), Target);
    }
}

// The inspector vets in scanner processes by default and loads in its own process with
// --in-process; a file that neither crashes nor hangs reads the same either way.
enum class TMode { Both, Vetted, InProcess };

struct TInspectCase {
    const char* Name;
    std::vector<TEntry> Files;
    std::vector<std::string> Options;  // after the folder
    std::vector<std::string> Expected; // stdout lines; {dir} is the plugin folder, {handle} any handle
    int Status;
    std::string Err = "";              // all of stderr; {dir} as above
    std::vector<std::string> Args = {}; // in place of the folder and Options; {dir} as above
    const char* Cwd = "";              // the inspector's folder, under the plugin folder
    TMode Mode = TMode::Both;
};

void PrintTo(const TInspectCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class InspectFolderTest : public testing::TestWithParam<TInspectCase> { };

TEST_P(InspectFolderTest, PrintsOneLinePerFileInWalkOrder)
{
    const TInspectCase& Case = GetParam();
    TTempFolder Scratch;
    const fs::path Folder = Scratch.Path() / "plugins";
    fs::create_directory(Folder);
    Populate(Folder, Case.Files);

    for (const bool InProcess : {false, true}) {
        if (Case.Mode == (InProcess ? TMode::Vetted : TMode::InProcess))
            continue;
        SCOPED_TRACE(InProcess ? "--in-process" : "vetted");
        std::vector<std::string> Args;
        if (InProcess)
            Args.push_back("--in-process");
        if (Case.Args.empty()) {
            Args.push_back(Folder.string());
            Args.insert(Args.end(), Case.Options.begin(), Case.Options.end());
        } else {
            for (const std::string& Arg : Case.Args)
                Args.push_back(Expand(Arg, Folder));
        }
        const TRun Run = RunInspector(Args, Scratch.Path(), *Case.Cwd ? Folder / Case.Cwd : fs::path());

        ExpectLines(Run.Out, Case.Expected, Folder, "\nstderr:\n" + Run.Err);
        EXPECT_EQ(Run.Status, Case.Status) << "stderr:\n" << Run.Err;
        EXPECT_EQ(Run.Err, Expand(Case.Err, Folder));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, InspectFolderTest, testing::Values(
    TInspectCase{"SamplePlugins",
        {{"greeter", "greeter.so"}, {"clock", "clock.so"}}, {},
        {R"(clock.so: loaded "Clock", icon)", R"(greeter.so: loaded "Greeter", icon)"}, 0},
    TInspectCase{"WalkOrderIsByteOrder",
        {{"recording", "beta.so"}, {"recording", "Zulu.so"}, {"recording", "alpha.so"}}, {},
        {R"(Zulu.so: loaded "Plugin Zulu", unknown icon handle {handle})",
         R"(alpha.so: loaded "Plugin alpha", unknown icon handle {handle})",
         R"(beta.so: loaded "Plugin beta", unknown icon handle {handle})"}, 0},
    // Only a handle that the platform made is an icon; the fixtures hand out one of their own.
    TInspectCase{"IconsNullNamesAndMadeUpHandles",
        {{"null_glyph", "a.so"}, {"null_name", "b.so"}, {"c", "c.so"}, {"made_up_glyph", "d.so"},
         {"greeter", "e.so"}}, {},
        {R"(a.so: loaded "Plugin a", no icon)", R"(b.so: loaded "", unknown icon handle {handle})",
         R"(c.so: loaded "Plugin written in C", unknown icon handle {handle})",
         R"(d.so: loaded "Plugin d", unknown icon handle 0x1234)", R"(e.so: loaded "Greeter", icon)"}, 0},
    TInspectCase{"Refusal",
        {{"refuses", "no.so"}, {"null_glyph", "yes.so"}}, {},
        {"no.so: Couldn't register the plugin! Error!", R"(yes.so: loaded "Plugin yes", no icon)"}, 1},
    TInspectCase{"MissingEntryPoint",
        {{"no_entry", "noentry.so"}}, {},
        {"noentry.so: Couldn't find RegisterPlugin function in plugin ({dir}/noentry.so: undefined symbol: RegisterPlugin)"}, 1},
    TInspectCase{"NotALibrary",
        {{"@text", "notes.so"}, {"@short", "tiny.so"}}, {},
        {"notes.so: Couldn't find the Plugin! ({dir}/notes.so: invalid ELF header)",
         "tiny.so: Couldn't find the Plugin! ({dir}/tiny.so: file too short)"}, 1},
    TInspectCase{"MissingDependency",
        {{"missing_dependency", "needy.so"}}, {},
        {"needy.so: Couldn't find the Plugin! (libryvo_fixture_gone.so: cannot open shared object file: No such file or directory)"}, 1},
    // The walk goes on after each file whose plugin throws, in the same order.
    TInspectCase{"ThrowingPluginsDoNotHideLaterFiles",
        {{"throws_name", "m.so"}, {"null_glyph", "a.so"}, {"throws_name", "n.so"}, {"null_glyph", "z.so"},
         {"throws_name", "zz.so"}}, {},
        {R"(a.so: loaded "Plugin a", no icon)", "m.so: failed: GetPluginName failed in m#1",
         "n.so: failed: GetPluginName failed in n#1", R"(z.so: loaded "Plugin z", no icon)",
         "zz.so: failed: GetPluginName failed in zz#1"}, 1},
    TInspectCase{"SkippedFiles",
        {{"null_glyph", "a.so"}, {"refuses", "b.so"}, {"throws_name", "c.so"}}, {"--skip", "b.so", "--skip=c.so"},
        {R"(a.so: loaded "Plugin a", no icon)", "b.so: skipped", "c.so: skipped"}, 0},
    // A --skip name that no file bears is most likely mistyped, so it is said, in name order.
    TInspectCase{"SkipsThatMatchNothingAreSaid",
        {{"null_glyph", "a.so"}, {"refuses", "b.so"}}, {"--skip", "z.so", "--skip", "b.so", "--skip", "a"},
        {R"(a.so: loaded "Plugin a", no icon)", "b.so: skipped"}, 0,
        "ryvo-inspect: --skip a matches no file\nryvo-inspect: --skip z.so matches no file\n"},
    TInspectCase{"OtherExtension",
        {{"null_glyph", "a.plg"}, {"null_glyph", "b.so"}, {"null_glyph", "c.plgx"}}, {"--extension", "plg"},
        {R"(a.plg: loaded "Plugin a", no icon)"}, 0},
    // In its own process the inspector ends inside the loader; every line before it is out,
    // even into a file.
    TInspectCase{"APluginThatEndsTheProcessLeavesTheLinesBeforeIt",
        {{"null_glyph", "a.so"}, {"null_glyph", "b.so"}, {"ends_process", "m.so"}, {"null_glyph", "z.so"}}, {},
        {R"(a.so: loaded "Plugin a", no icon)", R"(b.so: loaded "Plugin b", no icon)"}, 3, "", {}, "",
        TMode::InProcess},
    // Vetted, only the scanner ends, and the walk goes on.
    TInspectCase{"APluginThatEndsTheScannerIsOneLineOfMany",
        {{"null_glyph", "a.so"}, {"null_glyph", "b.so"}, {"ends_process", "m.so"}, {"null_glyph", "z.so"}}, {},
        {R"(a.so: loaded "Plugin a", no icon)", R"(b.so: loaded "Plugin b", no icon)",
         "m.so: ended the process while loading (exit status 3)", R"(z.so: loaded "Plugin z", no icon)"}, 1, "", {},
        "", TMode::Vetted},
    // A plugin that writes the scanner's own "cannot go on" and crashes garbles only its own
    // verdict: the file after it is vetted all the same.
    TInspectCase{"APluginThatForgesTheScannersWordGarblesOnlyItsOwnVerdict",
        {{"null_glyph", "a.so"}, {"vet_forge", "b-trick.so"}, {"vet_segfault", "c-crash.so"}}, {},
        {R"(a.so: loaded "Plugin a", no icon)", "b-trick.so: failed: garbled the scanner's reports to its parent",
         "c-crash.so: crashed in RegisterPlugin (SIGSEGV)"}, 1, "", {}, "", TMode::Vetted},
    TInspectCase{"HiddenFilesAndFoldersAreNotOffered",
        {{"null_glyph", ".hidden.so"}, {"@dir", "folder.so"}, {"null_glyph", "shown.so"}}, {},
        {R"(shown.so: loaded "Plugin shown", no icon)"}, 0}),
    [](const testing::TestParamInfo<TInspectCase>& Info) { return std::string(Info.param.Name); });

// A folder that offers nothing says so, and what it holds instead, with a status of its own
// unless something failed too.
INSTANTIATE_TEST_SUITE_P(NothingMatches, InspectFolderTest, testing::Values(
    TInspectCase{"EmptyFolder", {}, {}, {}, 3, "ryvo-inspect: no file in {dir} matches *.so\n"},
    TInspectCase{"OtherFilesAreNamed",
        {{"@short", "b.txt"}, {"null_glyph", "a.plg"}, {"@dir", "sub"}, {"@short", ".hidden"}}, {}, {}, 3,
        "ryvo-inspect: no file in {dir} matches *.so (files there: a.plg, b.txt)\n"},
    TInspectCase{"ManyOtherFilesAreCounted",
        {{"@short", "1.txt"}, {"@short", "2.txt"}, {"@short", "3.txt"}, {"@short", "4.txt"}, {"@short", "5.txt"},
         {"@short", "6.txt"}, {"@short", "7.txt"}}, {"--extension", "plg"}, {}, 3,
        "ryvo-inspect: no file in {dir} matches *.plg (files there: 1.txt, 2.txt, 3.txt, 4.txt, 5.txt and 2 more)\n"},
    TInspectCase{"ALeadingDotGetsAHint",
        {{"null_glyph", "a.so"}}, {"--extension", ".so"}, {}, 3,
        "ryvo-inspect: no file in {dir} matches *..so (files there: a.so); the dot is not part of --extension:"
        " try --extension so\n"},
    TInspectCase{"OnlyTheEmptyFolderOfTwoIsNamed",
        {{"null_glyph", "full/a.so"}, {"@dir", "empty"}}, {},
        {R"({dir}/full/a.so: loaded "Plugin a", no icon)"}, 3,
        "ryvo-inspect: no file in {dir}/empty matches *.so\n", {"{dir}/empty", "{dir}/full"}},
    TInspectCase{"AFailureOutranksAnEmptyFolder",
        {{"refuses", "full/a.so"}, {"@dir", "empty"}}, {},
        {"{dir}/full/a.so: Couldn't register the plugin! Error!"}, 1,
        "ryvo-inspect: no file in {dir}/empty matches *.so\n", {"{dir}/empty", "{dir}/full"}}),
    [](const testing::TestParamInfo<TInspectCase>& Info) { return std::string(Info.param.Name); });

// FILE arguments, alone and beside folders, in the order given.
INSTANTIATE_TEST_SUITE_P(Files, InspectFolderTest, testing::Values(
    TInspectCase{"OneFileByItsPath",
        {{"greeter", "greeter.so"}}, {}, {R"({dir}/greeter.so: loaded "Greeter", icon)"}, 0, "",
        {"{dir}/greeter.so"}},
    // Not a bare name for the system loader's search: the file in the current folder.
    TInspectCase{"ABareNameIsTheFileInTheCurrentFolder",
        {{"null_glyph", "here/a.so"}}, {}, {R"(a.so: loaded "Plugin a", no icon)"}, 0, "", {"a.so"}, "here"},
    TInspectCase{"AnyExtensionForAFile",
        {{"null_glyph", "a.plugin"}, {"@text", "notes.txt"}}, {},
        {R"({dir}/a.plugin: loaded "Plugin a", no icon)",
         "{dir}/notes.txt: Couldn't find the Plugin! ({dir}/notes.txt: invalid ELF header)"}, 1, "",
        {"{dir}/a.plugin", "{dir}/notes.txt"}},
    TInspectCase{"FilesAndFoldersInTheOrderGiven",
        {{"null_glyph", "one/b.so"}, {"null_glyph", "one/a.so"}, {"refuses", "x.so"}, {"null_glyph", "two/c.so"}},
        {},
        {"{dir}/x.so: Couldn't register the plugin! Error!", R"({dir}/one/a.so: loaded "Plugin a", no icon)",
         R"({dir}/one/b.so: loaded "Plugin b", no icon)", R"({dir}/two/c.so: loaded "Plugin c", no icon)"}, 1, "",
        {"{dir}/x.so", "{dir}/one/", "{dir}/two"}},
    TInspectCase{"SkipNamesFilesToo",
        {{"refuses", "a.so"}, {"null_glyph", "sub/a.so"}, {"null_glyph", "sub/b.so"}}, {},
        {"{dir}/a.so: skipped", "{dir}/sub/a.so: skipped", R"({dir}/sub/b.so: loaded "Plugin b", no icon)"}, 0, "",
        {"{dir}/a.so", "{dir}/sub", "--skip", "a.so"}}),
    [](const testing::TestParamInfo<TInspectCase>& Info) { return std::string(Info.param.Name); });

// Names are bytes. Valid UTF-8 stays as it is; control characters and every byte that is
// not valid UTF-8 are spelled out, so each file keeps to one line.
INSTANTIATE_TEST_SUITE_P(Bytes, InspectFolderTest, testing::Values(
    TInspectCase{"ControlCharactersAreSpelledOut",
        {{"@short", "new\nline.so"}, {"@short", "tab\there\x1b\x7f.so"}}, {},
        {"new\\nline.so: Couldn't find the Plugin! ({dir}/new\\nline.so: file too short)",
         "tab\\there\\x1b\\x7f.so: Couldn't find the Plugin! ({dir}/tab\\there\\x1b\\x7f.so: file too short)"}, 1},
    TInspectCase{"ValidUtf8IsPrintedAsItIs",
        {{"null_glyph", "caf\xc3\xa9.so"}, {"@short", "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf.so"}}, {},
        {"caf\xc3\xa9.so: loaded \"Plugin caf\xc3\xa9\", no icon",
         "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf.so: Couldn't find the Plugin! "
         "({dir}/\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf.so: file too short)"}, 1},
    TInspectCase{"InvalidUtf8IsSpelledOut",
        {{"null_glyph", "bad\xff.so"},
         {"@short", "c1\xc2\x9b.so"},              // a C1 control (CSI): valid, still a control
         {"@short", "cut\xe2\x82.so"},             // a sequence cut short
         {"@short", "lone\x80.so"},                // a continuation byte alone
         {"@short", "max\xf4\x90\x80\x80.so"},     // U+110000
         {"@short", "over\xc0\xaf\xe0\x80\xaf.so"}, // overlong forms of "/"
         {"@short", "sur\xed\xa0\x80.so"}},        // a surrogate
        {},
        {R"(bad\xff.so: loaded "Plugin bad\xff", no icon)",
         R"(c1\xc2\x9b.so: Couldn't find the Plugin! ({dir}/c1\xc2\x9b.so: file too short))",
         R"(cut\xe2\x82.so: Couldn't find the Plugin! ({dir}/cut\xe2\x82.so: file too short))",
         R"(lone\x80.so: Couldn't find the Plugin! ({dir}/lone\x80.so: file too short))",
         R"(max\xf4\x90\x80\x80.so: Couldn't find the Plugin! ({dir}/max\xf4\x90\x80\x80.so: file too short))",
         R"(over\xc0\xaf\xe0\x80\xaf.so: Couldn't find the Plugin! ({dir}/over\xc0\xaf\xe0\x80\xaf.so: file too short))",
         R"(sur\xed\xa0\x80.so: Couldn't find the Plugin! ({dir}/sur\xed\xa0\x80.so: file too short))"}, 1}),
    [](const testing::TestParamInfo<TInspectCase>& Info) { return std::string(Info.param.Name); });

// Plugins that take their process down, one way each, with ordinary ones between them: each
// is one line with the stage it died in, and every later file is still listed in walk order.
INSTANTIATE_TEST_SUITE_P(Vetting, InspectFolderTest, testing::Values(
    TInspectCase{"EveryWayDownIsOneLine",
        {{"vet_ordinary", "a.so"}, {"vet_segfault", "b.so"}, {"vet_ordinary", "c.so"}, {"vet_abort", "d.so"},
         {"vet_exit", "e.so"}, {"vet_kill", "f.so"}, {"vet_ordinary", "g.so"}, {"vet_hang", "h.so"},
         {"vet_throw", "i.so"}, {"vet_name_crash", "j.so"}, {"vet_static_crash", "k.so"},
         {"vet_corrupt", "l.so"}, {"vet_ordinary", "m.so"}, {"made_up_glyph", "n.so"}},
        {"--timeout", "1"},
        {R"(a.so: loaded "Vetted a", no icon)", "b.so: crashed in RegisterPlugin (SIGSEGV)",
         R"(c.so: loaded "Vetted c", no icon)", "d.so: crashed in RegisterPlugin (SIGABRT)",
         "e.so: ended the process in RegisterPlugin (exit status 3)", "f.so: crashed in RegisterPlugin (SIGKILL)",
         R"(g.so: loaded "Vetted g", no icon)", "h.so: no answer in RegisterPlugin after 1 s",
         "i.so: failed: RegisterPlugin of i gave up", "j.so: crashed in GetPluginName (SIGSEGV)",
         "k.so: crashed while loading (SIGSEGV)", "l.so: crashed while loading (SIGSEGV)",
         R"(m.so: loaded "Vetted m", no icon)", R"(n.so: loaded "Plugin n", unknown icon handle 0x1234)"}, 1, "",
        {}, "", TMode::Vetted},
    TInspectCase{"ADecimalTimeout",
        {{"vet_hang", "hang.so"}, {"vet_ordinary", "z.so"}}, {"--timeout=0.25"},
        {"hang.so: no answer in RegisterPlugin after 0.25 s", R"(z.so: loaded "Vetted z", no icon)"}, 1, "", {}, "",
        TMode::Vetted},
    TInspectCase{"FilesAreVettedAsGiven",
        {{"vet_segfault", "one/crash.so"}, {"vet_ordinary", "two/fine.plg"}}, {},
        {"{dir}/one/crash.so: crashed in RegisterPlugin (SIGSEGV)", R"({dir}/two/fine.plg: loaded "Vetted fine", no icon)",
         "{dir}/one/crash.so: crashed in RegisterPlugin (SIGSEGV)"}, 1, "",
        {"{dir}/one/crash.so", "{dir}/two/fine.plg", "{dir}/one"}, "", TMode::Vetted}),
    [](const testing::TestParamInfo<TInspectCase>& Info) { return std::string(Info.param.Name); });

// Every way vetting can stop, each followed by a crashing file: the inspector loads nothing
// in its own process, says why once, reports each file left as not vetted and says so in its
// exit status. Each run is bounded, so an inspector that blocks cannot stall the tests.
struct TStopCase {
    const char* Name;
    const char* Scanner;  // {dir} is the plugin folder; empty: the kit's own
    const char* Trick;    // a fixture that stops its scanner, or empty
    const char* Problem;  // the first line on standard error; {dir} as above; empty: any
    bool NothingVetted;   // a.so, before the trick, is not vetted either
    const char* Shell = ""; // run through /bin/sh with this in front
};

void PrintTo(const TStopCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class InspectVettingStopsTest : public testing::TestWithParam<TStopCase> { };

TEST_P(InspectVettingStopsTest, NothingIsLoadedHereAndEachFileLeftIsNotVetted)
{
    const TStopCase& Case = GetParam();
    TTempFolder Scratch;
    const fs::path Folder = Scratch.Path() / "plugins";
    fs::create_directory(Folder);
    std::vector<TEntry> Files{{"null_glyph", "a.so"}, {"vet_segfault", "c-crash.so"}};
    if (*Case.Trick)
        Files.push_back({Case.Trick, "b-trick.so"});
    Populate(Folder, Files);
    std::ofstream(Folder / "scanner.sh") << "#!/bin/sh\n"; // not executable

    std::vector<std::string> Args{"/usr/bin/timeout", "-s", "KILL", "30"};
    const std::string Shell = Case.Shell;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's check of a dynamic type probes memory through a pipe; with no descriptor
    // left for it, it reports virtual calls on sound objects as calls on bad ones.
    if (!Shell.empty())
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    if (!Shell.empty())
        Args.insert(Args.end(), {"/bin/sh", "-c", Shell + "; exec \"$0\" \"$@\"", RYVO_INSPECT});
    else
        Args.push_back(RYVO_INSPECT);
    if (*Case.Scanner)
        Args.insert(Args.end(), {"--scanner", Expand(Case.Scanner, Folder)});
    Args.insert(Args.end(), {"--no-cache", Folder.string()});
    const TRun Run = Spawn(Args, Scratch.Path());

    EXPECT_EQ(Run.Status, 1) << "stdout:\n" << Run.Out << "stderr:\n" << Run.Err;
    std::vector<std::string> Expected{Case.NothingVetted ? "a.so: not vetted" : R"(a.so: loaded "Plugin a", no icon)"};
    if (*Case.Trick)
        Expected.push_back("b-trick.so: not vetted");
    Expected.push_back("c-crash.so: not vetted");
    ExpectLines(Run.Out, Expected, Folder, "\nstderr:\n" + Run.Err);
    const std::vector<std::string> Notes = Lines(Run.Err);
    ASSERT_EQ(Notes.size(), 2u) << Run.Err;
    if (*Case.Problem) {
        EXPECT_EQ(Notes[0], "ryvo-inspect: " + Expand(Case.Problem, Folder));
    }
    EXPECT_EQ(Notes[1], Case.NothingVetted ? "ryvo-inspect: vetting was not done; no file is loaded"
                                           : "ryvo-inspect: vetting stopped at b-trick.so; it and the files after it are not loaded");
}

INSTANTIATE_TEST_SUITE_P(Ways, InspectVettingStopsTest, testing::Values(
    TStopCase{"Missing", "{dir}/absent", "", "cannot start the plugin scanner {dir}/absent: No such file or directory", true},
    TStopCase{"NotExecutable", "{dir}/scanner.sh", "",
        "cannot start the plugin scanner {dir}/scanner.sh: Permission denied", true},
    TStopCase{"NotAScanner", "/bin/true", "", "the plugin scanner /bin/true ended before it was ready (exit status 0)", true},
    TStopCase{"FewDescriptors", "", "", "", true, "ulimit -n 6"},
    TStopCase{"APluginBlanksTheStageBoard", "", "vet_blank_board", "", false}),
    [](const testing::TestParamInfo<TStopCase>& Info) { return std::string(Info.param.Name); });

// The cache's file in its place is something else: the inspector neither blocks nor uses it.
TEST(InspectCache, AFifoOrAFolderInTheCachesPlaceIsRefusedInOneLine)
{
    for (const bool Fifo : {true, false}) {
        SCOPED_TRACE(Fifo ? "fifo" : "folder");
        TTempFolder Scratch;
        const fs::path Folder = Scratch.Path() / "plugins";
        fs::create_directory(Folder);
        Populate(Folder, {{"vet_ordinary", "a.so"}});
        const fs::path CacheFolder = Scratch.Path() / "cache/ryvo";
        fs::create_directories(CacheFolder);
        fs::permissions(Scratch.Path() / "cache", fs::perms::owner_all);
        fs::permissions(CacheFolder, fs::perms::owner_all);
        const fs::path CacheFile = CacheFolder / "plugin-verdicts";
        if (Fifo) {
            ASSERT_EQ(mkfifo(CacheFile.c_str(), 0600), 0);
        } else {
            fs::create_directory(CacheFile);
        }

        const TRun Run = Spawn({"/usr/bin/timeout", "-s", "KILL", "30", RYVO_INSPECT, Folder.string()}, Scratch.Path());

        EXPECT_EQ(Run.Status, 0) << Run.Err;
        ExpectLines(Run.Out, {R"(a.so: loaded "Vetted a", no icon)"}, Folder, "\nstderr:\n" + Run.Err);
        EXPECT_EQ(Run.Err, "ryvo-inspect: not using the verdict cache " + CacheFile.string() + ": it is not a regular file\n");
        EXPECT_EQ(fs::is_fifo(CacheFile), Fifo);
        EXPECT_EQ(fs::is_directory(CacheFile), !Fifo);
    }
}

// --json is read back by Python's json module as one document, --json-lines line by line;
// the module takes only valid UTF-8 and strict JSON. Each object is written again, one per
// line, with every character outside ASCII escaped.
constexpr const char* JsonReader = R"(
import json, sys
data = sys.stdin.buffer.read().decode("utf-8")
assert data.endswith("\n"), "the last line has no newline"
if sys.argv[1] == "--json":
    values = json.loads(data)
    assert isinstance(values, list), type(values)
else:
    values = [json.loads(line) for line in data.splitlines()]
keys = ["file", "outcome", "name", "icon", "message", "reason", "verdict"]
for value in values:
    assert list(value) == keys, list(value)
    print(json.dumps(value, ensure_ascii=True, separators=(",", ":")))
)";

// The scanner's record of a file, as the verdict key holds it.
std::string VerdictJson(const std::string& Outcome, const std::string& Stage, const std::string& Text,
    const std::string& Numbers = R"("signal":null,"exit_status":null,"waited":null)", bool Cached = false)
{
    return R"({"outcome":")" + Outcome + R"(","stage":)" + (Stage == "null" ? Stage : "\"" + Stage + "\"") + ","
        + Numbers + R"(,"cached":)" + (Cached ? "true" : "false") + R"(,"text":)" + Text + "}";
}

// Runs the inspector with Args, first with --json, then with --json-lines in its place, and
// hands back the objects as Python's json module reads them, when both read alike.
std::vector<std::string> JsonRead(const std::vector<std::string>& Args, const fs::path& Scratch, int Status)
{
    std::vector<std::string> Objects[2];
    for (const int Form : {0, 1}) {
        const std::string Option = Form == 0 ? "--json" : "--json-lines";
        SCOPED_TRACE(Option);
        std::vector<std::string> WithForm{Option};
        WithForm.insert(WithForm.end(), Args.begin(), Args.end());
        // Each form keeps verdicts in a cache of its own, so both see the same cache states.
        const fs::path Own = Form == 0 ? Scratch : Scratch / "json-lines";
        fs::create_directories(Own);
        const TRun Run = RunInspector(WithForm, Own);
        EXPECT_EQ(Run.Status, Status) << Run.Err;
        EXPECT_EQ(Run.Err, "");
        const fs::path Written = Own / "inspected.json";
        std::ofstream(Written, std::ios::binary) << Run.Out;
        const TRun Read = Spawn({RYVO_PYTHON, "-c", JsonReader, Option}, Own, Written);
        EXPECT_EQ(Read.Status, 0) << Read.Err << "\n" << Run.Out;
        Objects[Form] = Lines(Read.Out);
    }
    EXPECT_EQ(Objects[0], Objects[1]);
    return Objects[0];
}

// The same file gives the same object in both modes, but for the verdict, which is null
// when the file was loaded in the inspector's own process only.
TEST(InspectJsonTest, OneObjectPerFileThatAJsonParserReads)
{
    TTempFolder Scratch;
    const fs::path Folder = Scratch.Path() / "plugins";
    fs::create_directory(Folder);
    Populate(Folder, {{"greeter", "a.so"}, {"null_glyph", "b.so"}, {"made_up_glyph", "c.so"},
        {"no_entry", "d.so"}, {"refuses", "e.so"}, {"throws_name", "f.so"}, {"null_glyph", "g.so"},
        {"null_glyph", "q\"b\\\tn\n\x01\x7f\xc2\x85\xe2\x80\xa8" "caf\xc3\xa9\xff.so"}});
    const std::string Dir = Folder.string();
    const std::string Odd = R"(q\"b\\\tn\n\u0001\u007f\u0085\u2028caf\u00e9\\xff)";
    const std::string NoEntry = "Couldn't find RegisterPlugin function in plugin";
    const std::string NoEntryReason = Dir + "/d.so: undefined symbol: RegisterPlugin";
    // Each line up to its verdict, and the verdict the scanner gives.
    const std::vector<std::pair<std::string, std::string>> Expected{
        {R"({"file":"a.so","outcome":"loaded","name":"Greeter","icon":"yes","message":null,"reason":null,)",
            VerdictJson("loaded", "UnregisterPlugin", R"("loaded \"Greeter\", icon")")},
        {R"({"file":"b.so","outcome":"loaded","name":"Plugin b","icon":"no","message":null,"reason":null,)",
            VerdictJson("loaded", "UnregisterPlugin", R"("loaded \"Plugin b\", no icon")")},
        {R"({"file":"c.so","outcome":"loaded","name":"Plugin c","icon":"unknown","message":null,"reason":null,)",
            VerdictJson("loaded", "UnregisterPlugin", R"("loaded \"Plugin c\", unknown icon handle 0x1234")")},
        {R"({"file":"d.so","outcome":"refused","name":null,"icon":null,"message":")" + NoEntry + R"(","reason":")"
            + NoEntryReason + R"(",)",
            VerdictJson("refused", "looking up RegisterPlugin", "\"" + NoEntry + " (" + NoEntryReason + ")\"")},
        {R"({"file":"e.so","outcome":"refused","name":null,"icon":null,"message":"Couldn't register the plugin! Error!","reason":null,)",
            VerdictJson("refused", "RegisterPlugin", R"("Couldn't register the plugin! Error!")")},
        {R"({"file":"f.so","outcome":"failed","name":null,"icon":null,"message":"GetPluginName failed in f#1","reason":null,)",
            VerdictJson("failed", "GetPluginName", R"("failed: GetPluginName failed in f#1")")},
        {R"({"file":"g.so","outcome":"skipped","name":null,"icon":null,"message":null,"reason":null,)", "null"},
        {R"({"file":")" + Odd + R"(.so","outcome":"loaded","name":"Plugin )" + Odd
                + R"(","icon":"no","message":null,"reason":null,)",
            VerdictJson("loaded", "UnregisterPlugin", R"("loaded \"Plugin )" + Odd + R"(\", no icon")")},
    };
    for (const bool InProcess : {false, true}) {
        SCOPED_TRACE(InProcess ? "--in-process" : "vetted");
        std::vector<std::string> Args{Folder.string(), "--skip", "g.so"};
        if (InProcess)
            Args.push_back("--in-process");
        std::vector<std::string> Want;
        for (const auto& [Line, Verdict] : Expected)
            Want.push_back(Line + R"("verdict":)" + (InProcess ? "null" : Verdict) + "}");
        EXPECT_EQ(JsonRead(Args, Scratch.Path(), 1), Want);
    }
}

// What only a scanner can see, with its numbers; a second look takes each verdict from the
// cache, and --no-cache neither reads nor writes it. The timeout leaves a crash time to be told
// apart from a hang on a busy machine, where the address sanitizer reports the crash first.
TEST(InspectJsonTest, VerdictsOfFilesThatTakeTheirProcessDown)
{
    TTempFolder Scratch;
    const fs::path Folder = Scratch.Path() / "plugins";
    fs::create_directory(Folder);
    Populate(Folder, {{"vet_segfault", "crash.so"}, {"vet_exit", "exit.so"}, {"vet_hang", "hang.so"},
        {"vet_ordinary", "ordinary.so"}});
    const fs::path Cache = Scratch.Path() / "cache/ryvo/plugin-verdicts";
    auto Want = [](bool Cached) {
        return std::vector<std::string>{
            R"j({"file":"crash.so","outcome":"crashed","name":null,"icon":null,"message":"crashed in RegisterPlugin (SIGSEGV)","reason":null,"verdict":)j"
                + VerdictJson("crashed", "RegisterPlugin", R"j("crashed in RegisterPlugin (SIGSEGV)")j",
                    R"j("signal":11,"exit_status":null,"waited":null)j", Cached) + "}",
            R"j({"file":"exit.so","outcome":"ended","name":null,"icon":null,"message":"ended the process in RegisterPlugin (exit status 3)","reason":null,"verdict":)j"
                + VerdictJson("ended", "RegisterPlugin", R"j("ended the process in RegisterPlugin (exit status 3)")j",
                    R"j("signal":null,"exit_status":3,"waited":null)j", Cached) + "}",
            R"j({"file":"hang.so","outcome":"no-answer","name":null,"icon":null,"message":"no answer in RegisterPlugin after 2 s","reason":null,"verdict":)j"
                + VerdictJson("no-answer", "RegisterPlugin", R"j("no answer in RegisterPlugin after 2 s")j",
                    R"j("signal":null,"exit_status":null,"waited":2)j", Cached) + "}",
            R"j({"file":"ordinary.so","outcome":"loaded","name":"Vetted ordinary","icon":"no","message":null,"reason":null,"verdict":)j"
                + VerdictJson("loaded", "UnregisterPlugin", R"j("loaded \"Vetted ordinary\", no icon")j",
                    R"j("signal":null,"exit_status":null,"waited":null)j", Cached) + "}"};
    };
    const std::vector<std::string> Args{"--timeout", "2", Folder.string()};
    std::vector<std::string> NoCache = Args;
    NoCache.push_back("--no-cache");

    EXPECT_EQ(JsonRead(NoCache, Scratch.Path(), 1), Want(false));
    EXPECT_FALSE(fs::exists(Cache));
    EXPECT_EQ(JsonRead(Args, Scratch.Path(), 1), Want(false));
    EXPECT_TRUE(fs::exists(Cache));
    EXPECT_EQ(JsonRead(Args, Scratch.Path(), 1), Want(true));
    EXPECT_EQ(JsonRead(NoCache, Scratch.Path(), 1), Want(false));
}

// An empty folder is still one document under --json, and no line under --json-lines.
TEST(InspectJsonTest, AnEmptyFolderIsAnEmptyArray)
{
    TTempFolder Scratch;
    const fs::path Folder = Scratch.Path() / "plugins";
    fs::create_directory(Folder);
    for (const auto& [Option, Out] : {std::pair{"--json", "[]\n"}, std::pair{"--json-lines", ""}}) {
        const TRun Run = RunInspector({Option, Folder.string()}, Scratch.Path());
        EXPECT_EQ(Run.Status, 3) << Option;
        EXPECT_EQ(Run.Out, Out) << Option;
        EXPECT_EQ(Run.Err, "ryvo-inspect: no file in " + Folder.string() + " matches *.so\n") << Option;
    }
}

// A usage error found once the options are read (an extension the manager refuses) still
// writes no document.
TEST(InspectJsonTest, AUsageErrorWritesNoDocument)
{
    TTempFolder Scratch;
    const TRun Run = RunInspector({"--json", "--extension", "abcd", Scratch.Path().string()}, Scratch.Path());
    EXPECT_EQ(Run.Status, 2);
    EXPECT_EQ(Run.Out, "");
}

struct TUsageCase {
    const char* Name;
    std::vector<std::string> Args; // {dir} is an existing, empty folder
    int Status;
    const char* Out; // text that stdout contains ("" for empty stdout)
    const char* Err; // text that stderr contains ("" for empty stderr)
};

void PrintTo(const TUsageCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class InspectUsageTest : public testing::TestWithParam<TUsageCase> { };

TEST_P(InspectUsageTest, ExitsWithStatusAndSaysWhy)
{
    const TUsageCase& Case = GetParam();
    TTempFolder Scratch;
    const fs::path Folder = Scratch.Path() / "empty";
    fs::create_directory(Folder);
    std::ofstream(Folder / "a.txt") << "not a plugin\n";
    std::vector<std::string> Args;
    for (const std::string& Arg : Case.Args)
        Args.push_back(Expand(Arg, Folder));
    const TRun Run = RunInspector(Args, Scratch.Path());

    EXPECT_EQ(Run.Status, Case.Status) << Run.Out << Run.Err;
    if (*Case.Out)
        EXPECT_NE(Run.Out.find(Case.Out), std::string::npos) << Run.Out;
    else
        EXPECT_EQ(Run.Out, "");
    if (*Case.Err)
        EXPECT_NE(Run.Err.find(Expand(Case.Err, Folder)), std::string::npos) << Run.Err;
    else
        EXPECT_EQ(Run.Err, "");
    // Bad usage is one line that names the problem, then the hint, and nothing more.
    if (Case.Status == 2) {
        const std::vector<std::string> Said = Lines(Run.Err);
        ASSERT_EQ(Said.size(), 2u) << Run.Err;
        EXPECT_EQ(Said[0].rfind("ryvo-inspect: ", 0), 0u) << Run.Err;
        EXPECT_EQ(Said[1], "Try 'ryvo-inspect --help'.");
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, InspectUsageTest, testing::Values(
    TUsageCase{"Help", {"--help"}, 0, "Usage: ryvo-inspect [OPTION]... FILE|FOLDER...", ""},
    TUsageCase{"ShortHelp", {"-h"}, 0, "Usage: ryvo-inspect [OPTION]... FILE|FOLDER...", ""},
    TUsageCase{"Version", {"--version"}, 0, "ryvo-inspect " RYVO_VERSION "\n", ""},
    TUsageCase{"NoArguments", {}, 2, "", "ryvo-inspect: no FILE or FOLDER given\nTry 'ryvo-inspect --help'.\n"},
    TUsageCase{"OnlyOptions", {"--json", "--extension", "so"}, 2, "", "no FILE or FOLDER given"},
    TUsageCase{"UnknownOption", {"{dir}", "--loud"}, 2, "", "unknown option --loud"},
    TUsageCase{"ExtensionWithoutValue", {"{dir}", "--extension"}, 2, "", "--extension needs a value"},
    TUsageCase{"SkipWithoutValue", {"{dir}", "--skip"}, 2, "", "--skip needs a file name"},
    TUsageCase{"Absent", {"{dir}/absent"}, 2, "", "ryvo-inspect: {dir}/absent: No such file or directory\n"},
    // Checked before anything is loaded.
    TUsageCase{"AbsentAfterAGoodOne", {"{dir}", "{dir}/absent.so"}, 2, "", "{dir}/absent.so: No such file or directory"},
    TUsageCase{"EmptyArgument", {""}, 2, "", "an empty FILE or FOLDER argument"},
    TUsageCase{"ExtensionTooLong", {"{dir}", "--extension", "abcd"}, 2, "",
        "ryvo-inspect: Error! FileExtension needs to be 1 to 3 characters\n"},
    TUsageCase{"ExtensionTooLongWithADot", {"{dir}", "--extension", ".abc"}, 2, "",
        "ryvo-inspect: Error! FileExtension needs to be 1 to 3 characters; the dot is not part of --extension:"
        " try --extension abc\n"},
    TUsageCase{"ExtensionEmpty", {"{dir}", "--extension="}, 2, "",
        "Error! FileExtension needs to be 1 to 3 characters"},
    TUsageCase{"ExtensionOfThreeIsFine", {"{dir}", "--extension", "txt"}, 1, "a.txt: Couldn't find the Plugin!", ""},
    TUsageCase{"OptionsEndAtTheDoubleDash", {"--", "--json"}, 2, "", "--json: No such file or directory"},
    TUsageCase{"TimeoutWithoutValue", {"{dir}", "--timeout"}, 2, "", "ryvo-inspect: --timeout needs a number of seconds\n"},
    TUsageCase{"TimeoutZero", {"{dir}", "--timeout", "0"}, 2, "",
        "ryvo-inspect: --timeout takes seconds above 0 and at most 86400, such as 10 or 0.5, not \"0\"\n"},
    TUsageCase{"TimeoutBelowAMillisecond", {"{dir}", "--timeout=0.0001"}, 2, "", "not \"0.0001\""},
    TUsageCase{"TimeoutNegative", {"{dir}", "--timeout", "-1"}, 2, "", "not \"-1\""},
    TUsageCase{"TimeoutNotANumber", {"{dir}", "--timeout", "soon"}, 2, "", "not \"soon\""},
    TUsageCase{"TimeoutInfinite", {"{dir}", "--timeout", "inf"}, 2, "", "not \"inf\""},
    TUsageCase{"TimeoutWithExponent", {"{dir}", "--timeout", "1e3"}, 2, "", "not \"1e3\""},
    TUsageCase{"TimeoutTwoDots", {"{dir}", "--timeout", "1.2.3"}, 2, "", "not \"1.2.3\""},
    TUsageCase{"TimeoutAboveADay", {"{dir}", "--timeout", "86401"}, 2, "", "not \"86401\""},
    TUsageCase{"TimeoutWithDecimals", {"{dir}", "--extension", "txt", "--timeout", "2.5", "--no-cache"}, 1,
        "a.txt: Couldn't find the Plugin!", ""},
    TUsageCase{"ScannerWithoutValue", {"{dir}", "--scanner"}, 2, "", "ryvo-inspect: --scanner needs a program\n"},
    TUsageCase{"ScannerEmpty", {"{dir}", "--scanner="}, 2, "", "ryvo-inspect: --scanner needs a program\n"}),
    [](const testing::TestParamInfo<TUsageCase>& Info) { return std::string(Info.param.Name); });

std::set<std::string> LongOptions(const std::string& Text)
{
    std::set<std::string> Options;
    static const std::regex Option(R"(--[a-z][a-z-]*)");
    for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Option); It != std::sregex_iterator(); ++It)
        Options.insert(It->str());
    return Options;
}

// The statuses that the lines after the heading First name, up to the next heading or the end.
std::set<std::string> ExitStatuses(const std::string& Text, const char* Pattern, const std::string& First)
{
    std::set<std::string> Statuses;
    const std::regex Status(Pattern);
    std::istringstream In(Text.substr(Text.find(First) == std::string::npos ? Text.size() : Text.find(First)));
    std::string Line;
    std::getline(In, Line);
    while (std::getline(In, Line) && Line.rfind(".SH", 0) != 0 && Line.rfind("See ", 0) != 0) {
        std::smatch Match;
        if (std::regex_search(Line, Match, Status))
            Statuses.insert(Match[1]);
    }
    return Statuses;
}

// The manual page is written from the real options: it names every option --help lists, and
// no other.
TEST(InspectManualTest, NamesTheOptionsTheProgramHas)
{
    TTempFolder Scratch;
    const TRun Help = RunInspector({"--help"}, Scratch.Path());
    ASSERT_EQ(Help.Status, 0);
    const std::set<std::string> Listed = LongOptions(Help.Out);
    EXPECT_TRUE(Listed.count("--json") && Listed.count("--version") && Listed.count("--skip")) << Help.Out;

    // Roff writes a minus as \- ; the page also shows sample output with options in it.
    const std::string Page = Replace(ReadAll(RYVO_INSPECT_MAN_PAGE), "\\-", "-");
    ASSERT_FALSE(Page.empty());
    EXPECT_EQ(LongOptions(Page), Listed);
    EXPECT_NE(Page.find(".SH EXIT STATUS"), std::string::npos);
    EXPECT_EQ(ExitStatuses(Page, R"(^\.B ([0-9]+)$)", ".SH EXIT STATUS"),
        ExitStatuses(Help.Out, R"(^  ([0-9]+)  )", "Exit status:"));
    EXPECT_EQ(ExitStatuses(Help.Out, R"(^  ([0-9]+)  )", "Exit status:"), (std::set<std::string>{"0", "1", "2", "3"}));
    EXPECT_NE(Page.find("Ryvo " RYVO_VERSION), std::string::npos);
}

// --verbose says, after the verdicts, which protections the scanners ran under and which
// asked for were missing; without it nothing is said. The address sanitizer's shadow memory
// rules out the address-space limit.
TEST(InspectVerboseTest, SaysWhichProtectionsWereInForce)
{
    if (const std::string Lacks = RyvoTest::SandboxKernelLacks(); !Lacks.empty())
        GTEST_SKIP() << "this kernel offers no " << Lacks << ", so some protections are not in force here";
    const std::string Given = "session, private folder, user namespace, PID namespace, own /proc, "
                                   "Landlock file writes, Landlock TCP, Landlock signals, Landlock abstract sockets, "
                                   "no_new_privs, ";
#if defined(__SANITIZE_ADDRESS__)
    const std::string Expected = Given + "CPU-time limit, core-file limit; not in force: address-space limit";
#else
    const std::string Expected = Given + "address-space limit, CPU-time limit, core-file limit; not in force: none";
#endif
    TTempFolder Scratch;
    const std::string Plugin = Fixtures().at("vet_ordinary").string();
    const TRun Quiet = RunInspector({"--no-cache", Plugin}, Scratch.Path());
    EXPECT_EQ(Quiet.Status, 0) << Quiet.Err;
    EXPECT_EQ(Quiet.Err, "");
    const TRun Verbose = RunInspector({"--verbose", "--no-cache", Plugin}, Scratch.Path());
    EXPECT_EQ(Verbose.Status, 0) << Verbose.Err;
    EXPECT_EQ(Lines(Verbose.Out).size(), 1u) << Verbose.Out;
    EXPECT_EQ(Verbose.Err, "ryvo-inspect: sandbox: " + Expected + "\n");
    // Once every verdict comes from the cache, no scanner ran to be in a sandbox.
    EXPECT_EQ(RunInspector({"--verbose", Plugin}, Scratch.Path()).Err, "ryvo-inspect: sandbox: " + Expected + "\n");
    EXPECT_EQ(RunInspector({"--verbose", Plugin}, Scratch.Path()).Err, "ryvo-inspect: sandbox: no scanner was started\n");
}

} // namespace

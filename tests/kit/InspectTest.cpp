// ryvo-inspect as a black box: a folder of real plugin files in, lines and an exit status out.
#include <ryvo/test/TempFolder.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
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
        {"throws_name", RYVO_FIXTURE_THROWS_NAME},
        {"refuses", RYVO_FIXTURE_REFUSES},
        {"no_entry", RYVO_FIXTURE_NO_ENTRY},
        {"c", RYVO_FIXTURE_C},
        {"missing_dependency", RYVO_FIXTURE_MISSING_DEPENDENCY},
        {"ends_process", RYVO_FIXTURE_ENDS_PROCESS},
        {"greeter", RYVO_GREETER},
        {"clock", RYVO_CLOCK},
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

// Runs the inspector with Args. The fixture plugins need their call-log library, which
// lies beside the tests, not beside the copies.
TRun RunInspector(const std::vector<std::string>& Args, const fs::path& Scratch)
{
    std::vector<std::string> Env;
    for (char** E = environ; *E; ++E)
        if (std::string(*E).rfind("LD_LIBRARY_PATH=", 0) != 0)
            Env.emplace_back(*E);
    Env.push_back(std::string("LD_LIBRARY_PATH=") + RYVO_FIXTURE_LIB_DIR);
    std::vector<char*> EnvP;
    for (auto& E : Env)
        EnvP.push_back(E.data());
    EnvP.push_back(nullptr);

    std::vector<std::string> Argv{RYVO_INSPECT};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> ArgvP;
    for (auto& A : Argv)
        ArgvP.push_back(A.data());
    ArgvP.push_back(nullptr);

    const fs::path OutFile = Scratch / "stdout.txt";
    const fs::path ErrFile = Scratch / "stderr.txt";
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Result;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        Result.push_back(Line);
    return Result;
}

std::string Expand(std::string Text, const fs::path& Dir)
{
    const std::string Key = "{dir}";
    for (auto At = Text.find(Key); At != std::string::npos; At = Text.find(Key, At))
        Text.replace(At, Key.size(), Dir.string());
    return Text;
}

// A file of the folder: a fixture library copied in, "@short" and "@text" for files that
// are no library (shorter and longer than an ELF header), "@dir" for a folder.
struct TEntry {
    std::string Source;
    std::string Name;
};

void Populate(const fs::path& Folder, const std::vector<TEntry>& Entries)
{
    for (const TEntry& E : Entries) {
        const fs::path Target = Folder / E.Name;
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

struct TInspectCase {
    const char* Name;
    std::vector<TEntry> Files;
    std::vector<std::string> Options;
    std::vector<std::string> Expected; // stdout lines; {dir} is the plugin folder
    int Status;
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

    std::vector<std::string> Args{Folder.string()};
    Args.insert(Args.end(), Case.Options.begin(), Case.Options.end());
    const TRun Run = RunInspector(Args, Scratch.Path());

    std::vector<std::string> Expected;
    for (const std::string& Line : Case.Expected)
        Expected.push_back(Expand(Line, Folder));
    EXPECT_EQ(Lines(Run.Out), Expected) << "stderr:\n" << Run.Err;
    EXPECT_EQ(Run.Status, Case.Status) << "stderr:\n" << Run.Err;
    EXPECT_EQ(Run.Err, "");
}

INSTANTIATE_TEST_SUITE_P(Folders, InspectFolderTest, testing::Values(
    TInspectCase{"EmptyFolder", {}, {}, {}, 0},
    TInspectCase{"SamplePlugins",
        {{"greeter", "greeter.so"}, {"clock", "clock.so"}}, {},
        {R"(clock.so: loaded "Clock", icon)", R"(greeter.so: loaded "Greeter", icon)"}, 0},
    TInspectCase{"WalkOrderIsByteOrder",
        {{"recording", "beta.so"}, {"recording", "Zulu.so"}, {"recording", "alpha.so"}}, {},
        {R"(Zulu.so: loaded "Plugin Zulu", icon)", R"(alpha.so: loaded "Plugin alpha", icon)",
         R"(beta.so: loaded "Plugin beta", icon)"}, 0},
    TInspectCase{"NullGlyphAndNullName",
        {{"null_glyph", "a.so"}, {"null_name", "b.so"}, {"c", "c.so"}}, {},
        {R"(a.so: loaded "Plugin a", no icon)", R"(b.so: loaded "", icon)", R"(c.so: loaded "Plugin written in C", icon)"}, 0},
    TInspectCase{"Refusal",
        {{"refuses", "no.so"}, {"recording", "yes.so"}}, {},
        {"no.so: Couldn't register the plugin! Error!", R"(yes.so: loaded "Plugin yes", icon)"}, 1},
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
    TInspectCase{"ThrowingPluginDoesNotHideLaterFiles",
        {{"throws_name", "m.so"}, {"recording", "a.so"}, {"recording", "z.so"}}, {},
        {R"(a.so: loaded "Plugin a", icon)", "m.so: failed: GetPluginName failed in m#1",
         R"(z.so: loaded "Plugin z", icon)"}, 1},
    TInspectCase{"SkippedFiles",
        {{"recording", "a.so"}, {"refuses", "b.so"}, {"recording", "c.so"}}, {"--skip", "b.so", "--skip=c.so"},
        {R"(a.so: loaded "Plugin a", icon)", "b.so: skipped", "c.so: skipped"}, 0},
    TInspectCase{"OtherExtension",
        {{"recording", "a.plg"}, {"recording", "b.so"}, {"recording", "c.plgx"}}, {"--extension", "plg"},
        {R"(a.plg: loaded "Plugin a", icon)"}, 0},
    // One line per file, whatever bytes its name holds.
    TInspectCase{"ControlCharactersInNamesAreSpelledOut",
        {{"@short", "new\nline.so"}, {"@short", "tab\there\x1b.so"}}, {},
        {"new\\nline.so: Couldn't find the Plugin! ({dir}/new\\nline.so: file too short)",
         "tab\\there\\x1b.so: Couldn't find the Plugin! ({dir}/tab\\there\\x1b.so: file too short)"}, 1},
    // The process ends inside the loader; every line before it is out, even into a file.
    TInspectCase{"APluginThatEndsTheProcessLeavesTheLinesBeforeIt",
        {{"recording", "a.so"}, {"recording", "b.so"}, {"ends_process", "m.so"}, {"recording", "z.so"}}, {},
        {R"(a.so: loaded "Plugin a", icon)", R"(b.so: loaded "Plugin b", icon)"}, 3},
    TInspectCase{"HiddenFilesAndFoldersAreNotOffered",
        {{"recording", ".hidden.so"}, {"@dir", "folder.so"}, {"recording", "shown.so"}}, {},
        {R"(shown.so: loaded "Plugin shown", icon)"}, 0}),
    [](const testing::TestParamInfo<TInspectCase>& Info) { return std::string(Info.param.Name); });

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
        EXPECT_NE(Run.Err.find(Case.Err), std::string::npos) << Run.Err;
    else
        EXPECT_EQ(Run.Err, "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, InspectUsageTest, testing::Values(
    TUsageCase{"Help", {"--help"}, 0, "Usage: ryvo-inspect FOLDER [--extension EXT]", ""},
    TUsageCase{"NoArguments", {}, 2, "", "Usage: ryvo-inspect FOLDER"},
    TUsageCase{"UnknownOption", {"{dir}", "--verbose"}, 2, "", "unknown option --verbose"},
    TUsageCase{"ExtensionWithoutValue", {"{dir}", "--extension"}, 2, "", "--extension needs a value"},
    TUsageCase{"TwoFolders", {"{dir}", "{dir}"}, 2, "", "only one FOLDER"},
    TUsageCase{"NotAFolder", {"{dir}/absent"}, 2, "", "absent: not a folder"},
    TUsageCase{"ExtensionTooLong", {"{dir}", "--extension", "abcd"}, 2, "",
        "Error! FileExtension needs to be 1 to 3 characters"},
    TUsageCase{"ExtensionEmpty", {"{dir}", "--extension="}, 2, "",
        "Error! FileExtension needs to be 1 to 3 characters"},
    TUsageCase{"ExtensionOfThreeIsFine", {"{dir}", "--extension", "abc"}, 0, "", ""}),
    [](const testing::TestParamInfo<TUsageCase>& Info) { return std::string(Info.param.Name); });

} // namespace

#include <platform/Modules.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ryvo/test/PageCache.h>
#include <ryvo/test/TempFolder.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using RyvoTest::Evict;
using RyvoTest::TTempFolder;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const std::string FixturePath = CORE_FIXTURE_PATH;
const std::string BorrowerPath = CORE_FIXTURE_BORROWER_PATH;
const std::string ForeignPath = CORE_FIXTURE_AARCH64_PATH;
const std::string CrashPath = CORE_FIXTURE_CRASH_PATH;
const std::string BorrowerRPathPath = CORE_FIXTURE_BORROWER_RPATH_PATH;

std::string ReadFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& Path, std::string_view Bytes)
{
    std::ofstream(Path, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// End of the last loadable segment: a copy cut short of it is what makes a bare dlopen fault.
std::size_t LoadableEnd(const std::string& Image)
{
    Elf64_Ehdr Header;
    std::memcpy(&Header, Image.data(), sizeof Header);
    std::size_t End = 0;
    for (int I = 0; I < Header.e_phnum; ++I) {
        Elf64_Phdr P;
        std::memcpy(&P, Image.data() + Header.e_phoff + std::size_t(I) * sizeof P, sizeof P);
        if (P.p_type == PT_LOAD)
            End = std::max<std::size_t>(End, P.p_offset + P.p_filesz);
    }
    return End;
}

using TAnswerFunc = int (*)();
using TNameFunc = const char* (*)();

// Whether the system loader's list holds an object of that name.
bool IsListedAs(const std::string& Name)
{
    struct TLook {
        const std::string& Name;
        bool Found = false;
    } Look {Name};
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Data) {
            auto& L = *static_cast<TLook*>(Data);
            L.Found = L.Found || (Info->dlpi_name && L.Name == Info->dlpi_name);
            return 0;
        },
        &Look);
    return Look.Found;
}

bool IsListedLike(const std::string& Part)
{
    struct TLook {
        const std::string& Part;
        bool Found = false;
    } Look {Part};
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Data) {
            auto& L = *static_cast<TLook*>(Data);
            L.Found = L.Found || (Info->dlpi_name && std::strstr(Info->dlpi_name, L.Part.c_str()));
            return 0;
        },
        &Look);
    return Look.Found;
}

// What the fixture module says of itself: its answer, and its name as dladdr gives it.
std::string Describe(HMODULE Module)
{
    auto Answer = reinterpret_cast<TAnswerFunc>(GetProcAddress(Module, "FixtureAnswer"));
    auto Name = reinterpret_cast<TNameFunc>(GetProcAddress(Module, "FixtureName"));
    if (!Answer || !Name)
        return "not the fixture: " + LastModuleError();
    return std::to_string(Answer()) + " " + Name();
}

// Body runs in a child process that ends with its result: a module that crashes while it loads
// takes down only the child. Gives the child's wait status.
int RunInChild(const std::function<int()>& Body, unsigned Seconds = 30)
{
    std::fflush(nullptr);
    const pid_t Child = fork();
    if (Child == 0) {
        alarm(Seconds);
        _exit(Body());
    }
    int Status = 0;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) { }
    return Status;
}

} // namespace

TEST(ModuleLoaderTest, LoadsTheFixtureAndLooksUpSymbols)
{
    HMODULE Module = LoadLibrary(FixturePath);
    ASSERT_NE(Module, nullptr) << LastModuleError();

    auto Answer = reinterpret_cast<TAnswerFunc>(GetProcAddress(Module, "FixtureAnswer"));
    ASSERT_NE(Answer, nullptr) << LastModuleError();
    EXPECT_EQ(Answer(), 42);

    EXPECT_EQ(GetProcAddress(Module, "FixtureMissing"), nullptr);
    EXPECT_THAT(LastModuleError(), HasSubstr("undefined symbol: FixtureMissing"));

    // Lookup is exact and case-sensitive.
    EXPECT_EQ(GetProcAddress(Module, "fixtureanswer"), nullptr);
    EXPECT_THAT(LastModuleError(), HasSubstr("fixtureanswer"));

    EXPECT_TRUE(FreeLibrary(Module));
}

TEST(ModuleLoaderTest, ASymbolOnlyADependencyDefinesIsNotTheModulesExport)
{
    HMODULE Borrower = LoadLibrary(BorrowerPath);
    ASSERT_NE(Borrower, nullptr) << LastModuleError();

    auto Own = reinterpret_cast<TAnswerFunc>(GetProcAddress(Borrower, "BorrowerAnswer"));
    ASSERT_NE(Own, nullptr) << LastModuleError();
    EXPECT_EQ(Own(), 43);

    // The system loader would hand out the linked library's FixtureAnswer here.
    EXPECT_EQ(GetProcAddress(Borrower, "FixtureAnswer"), nullptr);
    EXPECT_THAT(LastModuleError(), HasSubstr("undefined symbol: FixtureAnswer"));
    EXPECT_THAT(LastModuleError(), HasSubstr("libcore_fixture.so"));
    EXPECT_THAT(LastModuleError(), HasSubstr(BorrowerPath));

    // The library that defines it still gives it out.
    HMODULE Fixture = LoadLibrary(FixturePath);
    ASSERT_NE(Fixture, nullptr) << LastModuleError();
    EXPECT_NE(GetProcAddress(Fixture, "FixtureAnswer"), nullptr) << LastModuleError();
    EXPECT_TRUE(FreeLibrary(Fixture));
    EXPECT_TRUE(FreeLibrary(Borrower));
}

TEST(ModuleLoaderTest, AModuleNamesItselfByThePathItWasLoadedBy)
{
    TTempFolder Folder;
    const std::string Path = Folder.Add(FixturePath, "named.so").string();
    HMODULE Module = LoadLibrary(Path);
    ASSERT_NE(Module, nullptr) << LastModuleError();
    EXPECT_EQ(Describe(Module), "42 " + Path);
    EXPECT_TRUE(IsListedAs(Path));
    EXPECT_FALSE(IsListedLike("/proc/self/fd"));
    // Found by that name without opening anything, as a module loaded by its path is.
    void* Again = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(Again, Module);
    if (Again)
        dlclose(Again);
    EXPECT_EQ(GetProcAddress(Module, "FixtureMissing"), nullptr);
    EXPECT_EQ(LastModuleError(), Path + ": undefined symbol: FixtureMissing");
    EXPECT_TRUE(FreeLibrary(Module));
    EXPECT_FALSE(IsListedAs(Path));
}

// Each load's descriptor is closed after it, and the next check gets the same number: the
// system loader, which matches names before it opens anything, must not hand back the module
// loaded through that number before.
TEST(ModuleLoaderTest, ModulesLoadedOneAfterAnotherAreEachTheFileChecked)
{
    TTempFolder Folder;
    std::vector<HMODULE> Modules;
    for (const char* File : {"one.so", "two.so", "three.so"}) {
        const std::string Path = Folder.Add(FixturePath, File).string();
        HMODULE Module = LoadLibrary(Path);
        ASSERT_NE(Module, nullptr) << LastModuleError();
        EXPECT_EQ(Describe(Module), "42 " + Path);
        Modules.push_back(Module);
    }
    // The same file again is the module loaded already, under the name it has.
    HMODULE Again = LoadLibrary(Folder / "two.so");
    EXPECT_EQ(Again, Modules[1]);
    EXPECT_EQ(Describe(Again), "42 " + Folder / "two.so");
    Modules.push_back(Again);
    for (HMODULE Module : Modules)
        EXPECT_TRUE(FreeLibrary(Module));
}

// The file checked is the file mapped: a crashing library renamed over it after its check
// (between CheckModuleFileAt and LoadCheckedLibrary; or, in LoadLibrary, by a watcher woken as
// the check opens it, the way an attacker times it) is never loaded.
TEST(ModuleLoaderTest, AFileReplacedAfterItsCheckIsNotWhatGetsLoaded)
{
    TTempFolder Folder;
    const int Checked = RunInChild([&] {
        const std::string Path = Folder.Add(FixturePath, "checked.so").string();
        const std::string Crasher = Folder.Add(CrashPath, "crasher.so").string();
        TModuleCheck Check;
        CheckModuleFileAt(AT_FDCWD, Path.c_str(), {}, Check);
        if (!Check.Passed || std::rename(Crasher.c_str(), Path.c_str()) != 0)
            return 2;
        HMODULE Module = LoadCheckedLibrary(Path, Check);
        if (!Module || Describe(Module) != "42 " + Path) {
            std::fprintf(stderr, "%s\n", Module ? Describe(Module).c_str() : LastModuleError().c_str());
            return 1;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(Checked)) << "the crasher was loaded (status " << Checked << ")";
    EXPECT_EQ(WEXITSTATUS(Checked), 0);
}

TEST(ModuleLoaderTest, AFileReplacedAsSoonAsItsCheckOpensItIsNotWhatGetsLoaded)
{
    TTempFolder Folder;
    const int Raced = RunInChild([&] {
        for (int Round = 0; Round < 100; ++Round) {
            const std::string Path = Folder.Add(FixturePath, Format("raced-%d.so", Round)).string();
            const std::string Crasher = Folder.Add(CrashPath, Format("crasher-%d.so", Round)).string();
            const int Watch = inotify_init1(IN_CLOEXEC);
            if (Watch < 0 || inotify_add_watch(Watch, Path.c_str(), IN_OPEN) < 0)
                return 2;
            std::thread Attacker([&] {
                alignas(inotify_event) char Event[sizeof(inotify_event) + 256];
                if (read(Watch, Event, sizeof Event) > 0)
                    std::rename(Crasher.c_str(), Path.c_str());
            });
            HMODULE Module = LoadLibrary(Path);
            Attacker.join();
            close(Watch);
            if (!Module || Describe(Module) != "42 " + Path) {
                std::fprintf(stderr, "%s\n", Module ? Describe(Module).c_str() : LastModuleError().c_str());
                return 1;
            }
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(Raced)) << "the crasher was loaded (status " << Raced << ")";
    EXPECT_EQ(WEXITSTATUS(Raced), 0);
}

// The module is mapped from a descriptor, from which the system loader cannot tell its folder;
// a library it needs from its own folder ($ORIGIN in its run path) is still the one it links.
// With a run path of the old kind, whose search is not repeated, it is loaded by its path.
class OwnFolderLibraryTest : public testing::TestWithParam<const char*> { };

TEST_P(OwnFolderLibraryTest, IsTheOneItLinks)
{
    const std::string Module = std::string(GetParam()) == "runpath" ? BorrowerPath : BorrowerRPathPath;
    ASSERT_FALSE(IsListedLike("libcore_fixture.so")) << "loaded by an earlier test";
    TTempFolder Folder;
    const std::string Dependency = Folder.Add(FixturePath, "libcore_fixture.so").string();
    const std::string Path = Folder.Add(Module, "borrower.so").string();
    const int Status = RunInChild([&] {
        HMODULE Loaded = LoadLibrary(Path);
        if (!Loaded) {
            std::fprintf(stderr, "%s\n", LastModuleError().c_str());
            return 1;
        }
        auto Own = reinterpret_cast<TAnswerFunc>(GetProcAddress(Loaded, "BorrowerAnswer"));
        if (!Own || Own() != 43 || !IsListedAs(Dependency) || !IsListedAs(Path))
            return 3;
        // Once it is loaded, the next module that needs it takes it as it is.
        const std::string Second = Folder.Add(Module, "second.so").string();
        HMODULE Other = LoadLibrary(Second);
        return Other && Other != Loaded ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}

INSTANTIATE_TEST_SUITE_P(RunPaths, OwnFolderLibraryTest, testing::Values("runpath", "rpath"));

TEST(ModuleLoaderTest, CompleteFileCheckPasses)
{
    AnsiString Reason = "stale";
    EXPECT_TRUE(CheckModuleFile(FixturePath, Reason));
    EXPECT_EQ(Reason, "");
}

TEST(ModuleLoaderTest, NullHandleIsNotTheWholeProcess)
{
    EXPECT_EQ(GetProcAddress(nullptr, "malloc"), nullptr);
    EXPECT_FALSE(LastModuleError().empty());
    EXPECT_FALSE(FreeLibrary(nullptr));
}

class ModuleLoadFailureTest : public testing::Test {
protected:
    TTempFolder Folder;
};

TEST_F(ModuleLoadFailureTest, BareNameUsesTheSystemSearch)
{
    EXPECT_EQ(LoadLibrary("libryvo_no_such_module.so"), nullptr);
    EXPECT_THAT(LastModuleError(),
        HasSubstr("libryvo_no_such_module.so: cannot open shared object file: No such file or directory"));
}

TEST_F(ModuleLoadFailureTest, MissingPathGivesTheLoadersReason)
{
    const std::string Path = Folder / "absent.so";
    EXPECT_EQ(LoadLibrary(Path), nullptr);
    EXPECT_THAT(LastModuleError(), HasSubstr(Path + ": cannot open shared object file"));
}

TEST_F(ModuleLoadFailureTest, NonElfFileGivesTheLoadersReason)
{
    const std::string Path = Folder / "not-a-library.so";
    WriteFile(Path, "This is a text file that merely carries the extension of a shared object.\n");
    AnsiString Reason;
    EXPECT_TRUE(CheckModuleFile(Path, Reason)); // not ours to judge
    EXPECT_EQ(LoadLibrary(Path), nullptr);
    EXPECT_EQ(LastModuleError(), Path + ": invalid ELF header");
}

TEST_F(ModuleLoadFailureTest, DirectoryGivesTheLoadersReason)
{
    EXPECT_EQ(LoadLibrary(Folder.Str() + "/"), nullptr);
    EXPECT_FALSE(LastModuleError().empty());
}

TEST_F(ModuleLoadFailureTest, FifoIsRefusedInsteadOfBlocking)
{
    const std::string Path = Folder / "fifo.so";
    ASSERT_EQ(mkfifo(Path.c_str(), 0644), 0);
    EXPECT_EQ(LoadLibrary(Path), nullptr);
    EXPECT_EQ(LastModuleError(), Path + ": not a regular file");
}

TEST_F(ModuleLoadFailureTest, EmptyNameIsNotTheRunningProgram)
{
    EXPECT_EQ(LoadLibrary(""), nullptr);
    EXPECT_EQ(LastModuleError(), "empty module name");
}

TEST_F(ModuleLoadFailureTest, ReasonIsKeptPerThread)
{
    ASSERT_EQ(LoadLibrary("libryvo_no_such_module.so"), nullptr);
    const AnsiString Mine = LastModuleError();
    AnsiString Theirs;
    std::thread([&] {
        LoadLibrary(Folder / "other-thread.so");
        Theirs = LastModuleError();
    }).join();
    EXPECT_EQ(LastModuleError(), Mine);
    EXPECT_THAT(Theirs, HasSubstr("other-thread.so"));
}

TEST_F(ModuleLoadFailureTest, CutAtTheLoadableEndNamesTheSegment)
{
    const std::string Image = ReadFile(FixturePath);
    const std::size_t Cut = LoadableEnd(Image) - 1;
    const std::string Path = Folder / "cut.so";
    WriteFile(Path, std::string_view(Image).substr(0, Cut));
    EXPECT_EQ(LoadLibrary(Path), nullptr);
    EXPECT_THAT(LastModuleError(), StartsWith(Path + ": file is truncated (segment "));
    EXPECT_THAT(LastModuleError(), HasSubstr(Format("needs %zu bytes, file has %zu)", Cut + 1, Cut)));
}

TEST_F(ModuleLoadFailureTest, CutInTheSectionTableIsRefused)
{
    const std::string Image = ReadFile(FixturePath);
    const std::string Path = Folder / "cut.so";
    WriteFile(Path, std::string_view(Image).substr(0, Image.size() - 1));
    EXPECT_EQ(LoadLibrary(Path), nullptr);
    EXPECT_EQ(LastModuleError(), Format("%s: file is truncated (section header table needs %zu bytes, file has %zu)",
                                     Path.c_str(), Image.size(), Image.size() - 1));
}

// The point of the check: a partial copy of a library must never take the process down.
TEST_F(ModuleLoadFailureTest, EveryCutIsRefusedCleanlyInThisProcess)
{
    const std::string Image = ReadFile(FixturePath);
    ASSERT_GT(Image.size(), 8192u);
    std::vector<std::size_t> Cuts;
    for (std::size_t Length = 0; Length < Image.size(); Length += 97)
        Cuts.push_back(Length);
    Cuts.push_back(Image.size() - 1);
    Cuts.push_back(Image.size());

    int Loaded = 0;
    for (const std::size_t Length : Cuts) {
        // Distinct files: the system loader reuses a module already loaded from the same inode.
        const std::string Path = Folder / ("cut-" + std::to_string(Length) + ".so");
        WriteFile(Path, std::string_view(Image).substr(0, Length));
        HMODULE Module = LoadLibrary(Path);
        if (Module) {
            ++Loaded;
            EXPECT_EQ(Length, Image.size()) << "a copy cut at " << Length << " bytes was loaded";
            auto Answer = reinterpret_cast<TAnswerFunc>(GetProcAddress(Module, "FixtureAnswer"));
            ASSERT_NE(Answer, nullptr) << LastModuleError();
            EXPECT_EQ(Answer(), 42);
            EXPECT_TRUE(FreeLibrary(Module));
            continue;
        }
        EXPECT_LT(Length, Image.size()) << "the complete copy was refused: " << LastModuleError();
        EXPECT_FALSE(LastModuleError().empty()) << Length;
        if (Length >= sizeof(Elf64_Ehdr)) {
            EXPECT_THAT(LastModuleError(), StartsWith(Path + ": file is truncated (")) << Length;
        }
    }
    EXPECT_EQ(Loaded, 1);
}

TEST_F(ModuleLoadFailureTest, LibraryOfAnotherMachineIsNamedAsSuch)
{
    // The system loader would say "No such file or directory" of a file that is there.
    EXPECT_EQ(LoadLibrary(ForeignPath), nullptr);
    EXPECT_EQ(LastModuleError(), ForeignPath + ": built for AArch64; this program is x86-64");
}

struct TMachineCase {
    std::uint16_t Machine;
    const char* Text;
};

class ForeignMachineTest : public testing::TestWithParam<TMachineCase> {
protected:
    TTempFolder Folder;
};

TEST_P(ForeignMachineTest, TheReasonNamesBothMachines)
{
    std::string Image = ReadFile(FixturePath);
    const std::uint16_t Machine = GetParam().Machine;
    std::memcpy(Image.data() + offsetof(Elf64_Ehdr, e_machine), &Machine, sizeof Machine);
    const std::string Path = Folder / "foreign.so";
    WriteFile(Path, Image);
    EXPECT_EQ(LoadLibrary(Path), nullptr);
    EXPECT_EQ(LastModuleError(), Path + ": built for " + GetParam().Text + "; this program is x86-64");
}

INSTANTIATE_TEST_SUITE_P(Machines, ForeignMachineTest,
    testing::Values(TMachineCase{EM_AARCH64, "AArch64"}, TMachineCase{EM_RISCV, "RISC-V"},
        TMachineCase{EM_386, "x86"}, TMachineCase{EM_PPC64, "PowerPC64"}, TMachineCase{0x1234, "machine 4660"}));

class ModuleCheckAtTest : public testing::Test {
protected:
    void SetUp() override
    {
        Dir = open(Folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(Dir, 0);
        Image = ReadFile(FixturePath);
        WriteFile(Folder / "lib.so", Image);
    }
    void TearDown() override { close(Dir); }

    TTempFolder Folder;
    int Dir = -1;
    std::string Image;
};

TEST_F(ModuleCheckAtTest, ChecksRelativeToTheFolderAndNamesTheFileByPrefix)
{
    TModuleCheck Check;
    Check.Reason = "stale";
    CheckModuleFileAt(Dir, "lib.so", "shown/as/", Check);
    EXPECT_TRUE(Check.Passed);
    EXPECT_EQ(Check.Reason, "");
    struct stat St {};
    ASSERT_EQ(stat((Folder / "lib.so").c_str(), &St), 0);
    EXPECT_EQ(Check.Identity.Inode, St.st_ino);
    EXPECT_EQ(Check.Identity.Size, static_cast<std::int64_t>(St.st_size));

    WriteFile(Folder / "cut.so", std::string_view(Image).substr(0, Image.size() - 1));
    CheckModuleFileAt(Dir, "cut.so", "shown/as/", Check);
    EXPECT_FALSE(Check.Passed);
    EXPECT_THAT(Check.Reason, StartsWith("shown/as/cut.so: file is truncated (section header table"));

    // Files it cannot judge pass, for the system loader to name the reason.
    CheckModuleFileAt(Dir, "absent.so", "", Check);
    EXPECT_TRUE(Check.Passed);
    EXPECT_EQ(Check.Identity, TFileIdentity {});
}

TEST_F(ModuleCheckAtTest, IdentityTellsAChangedOrReplacedFile)
{
    TModuleCheck Check;
    CheckModuleFileAt(Dir, "lib.so", "", Check);
    EXPECT_TRUE(IsSameFileAt(Dir, "lib.so", Check.Identity));

    // Cut short in place: the same inode, another size and change time.
    truncate((Folder / "lib.so").c_str(), static_cast<off_t>(Image.size() / 2));
    EXPECT_FALSE(IsSameFileAt(Dir, "lib.so", Check.Identity));

    // Rewritten in place to the very same bytes and size: the change time still moves.
    WriteFile(Folder / "lib.so", Image);
    CheckModuleFileAt(Dir, "lib.so", "", Check);
    WriteFile(Folder / "lib.so", Image);
    EXPECT_FALSE(IsSameFileAt(Dir, "lib.so", Check.Identity));

    // Replaced by rename, as installers do.
    CheckModuleFileAt(Dir, "lib.so", "", Check);
    WriteFile(Folder / "new.so", Image);
    ASSERT_EQ(rename((Folder / "new.so").c_str(), (Folder / "lib.so").c_str()), 0);
    EXPECT_FALSE(IsSameFileAt(Dir, "lib.so", Check.Identity));

    CheckModuleFileAt(Dir, "lib.so", "", Check);
    ASSERT_EQ(unlink((Folder / "lib.so").c_str()), 0);
    EXPECT_FALSE(IsSameFileAt(Dir, "lib.so", Check.Identity));
}

TEST_F(ModuleCheckAtTest, TellsWhetherTheFileWasCached)
{
    TModuleCheck Check;
    CheckModuleFileAt(Dir, "lib.so", "", Check);
    EXPECT_TRUE(Check.Cached) << "just written";
    EXPECT_TRUE(IsFileCachedAt(Dir, "lib.so"));

    if (!Evict(Folder / "lib.so"))
        GTEST_SKIP() << "this file system keeps the file's pages";
    // On a busy machine the kernel may keep or bring back a page between eviction and probe;
    // only a probe that follows a confirmed eviction counts, and it gets a good many tries.
    bool ProbeSawCold = false;
    bool CheckSawCold = false;
    for (int Try = 0; Try < 50 && !(ProbeSawCold && CheckSawCold); ++Try) {
        if (Evict(Folder / "lib.so"))
            ProbeSawCold = ProbeSawCold || !IsFileCachedAt(Dir, "lib.so");
        if (Evict(Folder / "lib.so")) {
            CheckModuleFileAt(Dir, "lib.so", "", Check);
            CheckSawCold = CheckSawCold || !Check.Cached;
        }
    }
    EXPECT_TRUE(ProbeSawCold);
    EXPECT_TRUE(CheckSawCold);
    EXPECT_TRUE(Check.Passed) << "read all the same: " << Check.Reason;
}

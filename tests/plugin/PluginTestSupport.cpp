/*
 * Implements the helpers shared by the plugin tests, along with the test program's entry point.
 * Two of them damage ELF files on disk, so a test can offer libraries that are cut short or claim
 * another processor. Others turn the fixtures' C-style call log into vectors, or ask the dynamic
 * loader about a module without loading it. TEventLog binds itself to a manager's two loading
 * events and keeps what they deliver.
 */
#include "PluginTestSupport.h"

#include <platform/Forms.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace PluginTest {

void TruncateInsideLoadableSegments(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    Elf64_Ehdr Header{};
    In.read(reinterpret_cast<char*>(&Header), sizeof Header);
    // A file shorter than the header leaves the stream failed, so it is refused here as well.
    if (!In || Header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file: " + File.string());
    std::uint64_t Begin = 0;
    std::uint64_t End = 0;
    for (int I = 0; I < Header.e_phnum; ++I) {
        Elf64_Phdr Segment{};
        In.seekg(static_cast<std::streamoff>(Header.e_phoff + static_cast<std::uint64_t>(I) * Header.e_phentsize));
        In.read(reinterpret_cast<char*>(&Segment), sizeof Segment);
        // The winner is the segment whose file bytes end furthest on, whatever its place in the
        // table. Segments with no bytes in the file are passed over, as there is nothing to cut.
        if (Segment.p_type == PT_LOAD && Segment.p_filesz > 0 && Segment.p_offset + Segment.p_filesz > End) {
            Begin = Segment.p_offset;
            End = Segment.p_offset + Segment.p_filesz;
        }
    }
    if (End == 0)
        throw std::runtime_error("no loadable segment in " + File.string());
    In.close();
    // With Begin 4096 and End 5096 the file is left 4596 bytes long, so the segment table promises
    // 500 bytes that are gone.
    fs::resize_file(File, Begin + (End - Begin) / 2);
}

void CopyForAnotherMachine(const fs::path& From, const fs::path& To)
{
    fs::copy_file(From, To);
    // Opening for both reading and writing keeps the copied contents; out alone would empty the
    // file.
    std::fstream File(To, std::ios::binary | std::ios::in | std::ios::out);
    const std::uint16_t Machine = EM_AARCH64;
    File.seekp(offsetof(Elf64_Ehdr, e_machine));
    File.write(reinterpret_cast<const char*>(&Machine), sizeof Machine);
    if (!File)
        throw std::runtime_error("cannot patch " + To.string());
}

TModuleLookAhead::TPolicy ForcedCache(TCache Cache)
{
    TModuleLookAhead::TPolicy Policy;
    Policy.MinFiles = 0;
    Policy.Cache = Cache;
    return Policy;
}

std::vector<std::string> CallLog()
{
    std::vector<std::string> Lines;
    for (int I = 0; I < RyvoCallLogCount(); ++I)
        Lines.emplace_back(RyvoCallLogEntry(I));
    return Lines;
}

std::vector<std::string> RegisteredPaths()
{
    std::vector<std::string> Paths;
    for (int I = 0; I < RyvoCallLogPathCount(); ++I)
        Paths.emplace_back(RyvoCallLogPath(I));
    return Paths;
}

HICON FixtureGlyph(const fs::path& Path)
{
    void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!Module)
        throw std::runtime_error("fixture not loaded: " + Path.string());
    auto* Glyph = reinterpret_cast<HICON (*)()>(dlsym(Module, "RyvoFixtureGlyph"));
    // Glyph stays callable after this, because whoever loaded the module still holds it.
    dlclose(Module); // drops only the reference RTLD_NOLOAD took
    if (!Glyph)
        throw std::runtime_error("fixture has no glyph: " + Path.string());
    return Glyph();
}

bool IsLoaded(const fs::path& Path)
{
    void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // Without this the query itself would hold a reference and keep the module loaded.
    if (Module)
        dlclose(Module);
    return Module != nullptr;
}

std::vector<std::string> TRecordingScope::Texts() const
{
    std::vector<std::string> Result;
    for (const TMessageBox& Box : FRecorder.Boxes)
        Result.push_back(Box.Text);
    return Result;
}

void TEventLog::Attach(TRyvoPluginManager& Manager)
{
    // Both handlers capture this, so the log must stay in place for as long as the manager can
    // fire them.
    Manager.SetOnStartLoading([this](TObject* Sender, AnsiString FileName, bool& AllowLoad) {
        StartSender = Sender;
        EXPECT_TRUE(AllowLoad) << "AllowLoad arrives true";
        if (std::find(Skip.begin(), Skip.end(), FileName) != Skip.end())
            AllowLoad = false;
        // Moved from last, since the search above still needs the name. Skipped files are recorded
        // too.
        Offered.push_back(std::move(FileName));
    });
    Manager.SetOnFinishedLoading([this](TObject* Sender, AnsiString Name, HICON Glyph) {
        FinishSender = Sender;
        Finished.emplace_back(std::move(Name), Glyph);
    });
}

} // namespace PluginTest

// Qt's font database, set up by the one real message box, keeps fontconfig's configuration
// for as long as the process lives; that memory is fontconfig's, not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    // In-process tests run real Qt widgets without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The final 0 keeps a value the caller has already set.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    testing::InitGoogleTest(&argc, argv);
    Application->Initialize();
    return RUN_ALL_TESTS();
}

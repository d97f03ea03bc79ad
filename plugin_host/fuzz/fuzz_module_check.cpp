// The check every plugin file gets in the host before the system loader sees it: the ELF
// header, the program headers, the section table's bounds and the dynamic section with the
// strings it names, all read from a file anyone may have put in the plugin folder. The input
// is the file; the check either passes it or refuses it with a reason. The same file is then
// read whole, as the module loader reads it again for its $ORIGIN search and the scanner for
// a plugin's needs. Any sanitizer report, a refusal without a reason, a descriptor left open, a
// run path the check judged that the whole read cannot read, or a name longer than the file is
// a finding.
#include <DynamicSection.h>
#include <platform/Modules.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int File()
{
    static const int Fd = [] {
        const int F = memfd_create("ryvo-fuzz-module", MFD_CLOEXEC);
        if (F < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return F;
    }();
    return Fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const int Fd = File();
    if (ftruncate(Fd, 0) != 0 || pwrite(Fd, Data, Size, 0) != static_cast<ssize_t>(Size))
        std::abort();
    char Name[32];
    std::snprintf(Name, sizeof Name, "/proc/self/fd/%d", Fd);
    TModuleCheck Check;
    CheckModuleFileAt(AT_FDCWD, Name, "fuzz/", Check);
    if (!Check.Passed && Check.Reason.empty())
        std::abort();
    if (Check.Passed && Check.Descriptor < 0)
        std::abort(); // a file it could open and passed is held for the load
    const int Held = Check.Descriptor;
    Check.Release();
    if (Held >= 0 && fcntl(Held, F_GETFD) != -1)
        std::abort();

    ModuleFile::TDynamicSection Section;
    const auto Read = Section.ReadFile(Fd, Size);
    if (Check.Origin == TModuleCheck::TOrigin::RunPath && Read != ModuleFile::TDynamicSection::TRead::Read)
        std::abort();
    // Every string given lies, with its NUL, in the file's string table: never longer than the file.
    auto Within = [Size](const char* Text) {
        if (Text && std::strlen(Text) >= Size)
            std::abort();
    };
    for (std::size_t I = 0; I < Section.NeededCount(); ++I)
        Within(Section.Needed(I));
    Within(Section.RunPath());
    Within(Section.RPath());
    return 0;
}

#include "ModuleNeeds.h"

#include <platform/Descriptors.h>

#include <cstring>
#include <string_view>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view Needing[] = {RYVO_PLATFORM_SONAME, RYVO_MANAGER_SONAME};
constexpr std::string_view QtPrefix = "libQt";

// Bounds for what a module's dynamic section and string table may take; more is damage.
constexpr std::size_t MaxDynamic = 64 * 1024;
constexpr std::size_t MaxStrings = 1024 * 1024;

bool Names(std::string_view Needed)
{
    for (std::string_view Name : Needing)
        if (Needed == Name)
            return true;
    return Needed.substr(0, QtPrefix.size()) == QtPrefix;
}

// What the loader mapped for a library named by its soname carries that name last in its path.
int FindApplication(dl_phdr_info* Info, std::size_t, void* Found)
{
    std::string_view Name = Info->dlpi_name ? Info->dlpi_name : "";
    if (const auto Slash = Name.rfind('/'); Slash != std::string_view::npos)
        Name.remove_prefix(Slash + 1);
    if (Name != RYVO_PLATFORM_SONAME && Name != RYVO_QT_CORE_SONAME)
        return 0;
    *static_cast<bool*>(Found) = true;
    return 1;
}

} // namespace

bool LinksApplication(const AnsiString& Path)
{
    const TFileDescriptor File(open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat Status {};
    if (File.Get() < 0 || fstat(File.Get(), &Status) != 0 || !S_ISREG(Status.st_mode))
        return false;
    Elf64_Ehdr Header {};
    if (!ReadAllAt(File.Get(), &Header, sizeof Header, 0) || std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0
        || Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_phentsize != sizeof(Elf64_Phdr) || Header.e_phnum == 0)
        return false;
    std::vector<Elf64_Phdr> Segments(Header.e_phnum);
    if (!ReadAllAt(File.Get(), Segments.data(), Segments.size() * sizeof(Elf64_Phdr), Header.e_phoff))
        return false;
    const Elf64_Phdr* Dynamic = nullptr;
    for (const Elf64_Phdr& Segment : Segments)
        if (Segment.p_type == PT_DYNAMIC)
            Dynamic = &Segment;
    if (!Dynamic || Dynamic->p_filesz == 0 || Dynamic->p_filesz > MaxDynamic)
        return false;
    std::vector<Elf64_Dyn> Entries(Dynamic->p_filesz / sizeof(Elf64_Dyn));
    if (!ReadAllAt(File.Get(), Entries.data(), Entries.size() * sizeof(Elf64_Dyn), Dynamic->p_offset))
        return false;
    std::vector<std::uint64_t> Needed;
    std::uint64_t StringsAt = 0;
    std::uint64_t StringsSize = 0;
    for (const Elf64_Dyn& Entry : Entries) {
        if (Entry.d_tag == DT_NULL)
            break;
        if (Entry.d_tag == DT_NEEDED)
            Needed.push_back(Entry.d_un.d_val);
        else if (Entry.d_tag == DT_STRTAB)
            StringsAt = Entry.d_un.d_ptr;
        else if (Entry.d_tag == DT_STRSZ)
            StringsSize = Entry.d_un.d_val;
    }
    if (Needed.empty() || StringsSize == 0 || StringsSize > MaxStrings)
        return false;
    // The string table is named by its address once loaded: found in the file through the
    // loadable segment that holds it.
    std::uint64_t Offset = 0;
    bool Found = false;
    for (const Elf64_Phdr& Segment : Segments) {
        if (Segment.p_type == PT_LOAD && StringsAt >= Segment.p_vaddr
            && StringsAt - Segment.p_vaddr < Segment.p_filesz
            && StringsSize <= Segment.p_filesz - (StringsAt - Segment.p_vaddr)) {
            Offset = Segment.p_offset + (StringsAt - Segment.p_vaddr);
            Found = true;
            break;
        }
    }
    if (!Found)
        return false;
    std::string Strings(StringsSize, '\0');
    if (!ReadAllAt(File.Get(), Strings.data(), Strings.size(), Offset))
        return false;
    for (const std::uint64_t At : Needed) {
        if (At >= Strings.size())
            continue;
        const std::string_view Name(Strings.c_str() + At);
        if (Names(Name))
            return true;
    }
    return false;
}

bool MissesApplication(const AnsiString& LoaderReason)
{
    for (std::string_view Name : Needing)
        if (LoaderReason.find(Name) != AnsiString::npos)
            return true;
    return LoaderReason.find(QtPrefix) != AnsiString::npos || LoaderReason.find("undefined symbol") != AnsiString::npos;
}

bool ApplicationMapped()
{
    // Asked of the loader's list, not of dlopen: a name without a folder would have it search
    // the library path for the file first.
    bool Found = false;
    dl_iterate_phdr(&FindApplication, &Found);
    return Found;
}

#include <platform/Modules.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local AnsiString LastError;

// One read normally covers the ELF header and the whole program header table.
constexpr std::size_t HeadSize = 4096;

class TFileDescriptor {
public:
    explicit TFileDescriptor(int Fd) : FFd(Fd) { }
    ~TFileDescriptor()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const noexcept { return FFd; }

private:
    int FFd;
};

bool ReadFully(int Fd, void* Buffer, std::size_t Size, off_t Offset)
{
    auto* Bytes = static_cast<unsigned char*>(Buffer);
    while (Size > 0) {
        const ssize_t N = pread(Fd, Bytes, Size, Offset);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return false;
        Bytes += N;
        Size -= static_cast<std::size_t>(N);
        Offset += N;
    }
    return true;
}

AnsiString Truncated(const AnsiString& Path, const AnsiString& What, std::uint64_t Needs, std::uint64_t Has)
{
    return Format("%s: file is truncated (%s needs %llu bytes, file has %llu)", Path.c_str(), What.c_str(),
        static_cast<unsigned long long>(Needs), static_cast<unsigned long long>(Has));
}

// End of a range of the file, or UINT64_MAX when the sum overflows.
std::uint64_t End(std::uint64_t Offset, std::uint64_t Size)
{
    return Offset > UINT64_MAX - Size ? UINT64_MAX : Offset + Size;
}

} // namespace

bool CheckModuleFile(const AnsiString& Path, AnsiString& Reason)
{
    Reason.clear();
    // O_NONBLOCK keeps a fifo from stalling the open; it changes nothing for a regular file.
    const TFileDescriptor File(open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (File.Get() < 0)
        return true; // the system loader names the reason itself
    struct stat St {};
    if (fstat(File.Get(), &St) != 0)
        return true;
    if (S_ISDIR(St.st_mode))
        return true;
    if (!S_ISREG(St.st_mode)) {
        // The system loader would block reading a fifo or a device.
        Reason = Path + ": not a regular file";
        return false;
    }
    const auto FileSize = static_cast<std::uint64_t>(St.st_size);

    unsigned char Head[HeadSize];
    const std::size_t Want = FileSize < HeadSize ? static_cast<std::size_t>(FileSize) : HeadSize;
    if (Want < sizeof(Elf64_Ehdr) || !ReadFully(File.Get(), Head, Want, 0))
        return true; // shorter than an ELF header: the system loader refuses it cleanly
    Elf64_Ehdr Header;
    std::memcpy(&Header, Head, sizeof Header);
    // Files that are not ELF, or not of this build's class and byte order, get the loader's own reason.
    if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_ident[EI_CLASS] != ELFCLASS64
        || Header.e_ident[EI_DATA] != ELFDATA2LSB || Header.e_phentsize != sizeof(Elf64_Phdr))
        return true;

    const std::uint64_t PhdrEnd = End(Header.e_phoff, std::uint64_t(Header.e_phnum) * sizeof(Elf64_Phdr));
    if (PhdrEnd > FileSize) {
        Reason = Truncated(Path, "program header table", PhdrEnd, FileSize);
        return false;
    }
    std::vector<Elf64_Phdr> Phdrs(Header.e_phnum);
    if (!Phdrs.empty()) {
        const std::size_t Bytes = Phdrs.size() * sizeof(Elf64_Phdr);
        if (PhdrEnd <= Want)
            std::memcpy(Phdrs.data(), Head + Header.e_phoff, Bytes);
        else if (!ReadFully(File.Get(), Phdrs.data(), Bytes, static_cast<off_t>(Header.e_phoff)))
            return true;
    }
    // Every segment the loader maps or reads must lie within the file: a mapping past its end
    // faults with SIGBUS inside dlopen instead of failing.
    for (std::size_t I = 0; I < Phdrs.size(); ++I) {
        const Elf64_Phdr& P = Phdrs[I];
        if (P.p_filesz == 0)
            continue;
        const std::uint64_t SegmentEnd = End(P.p_offset, P.p_filesz);
        if (SegmentEnd > FileSize) {
            Reason = Truncated(Path, Format("segment %zu", I), SegmentEnd, FileSize);
            return false;
        }
    }
    // The section header table comes last in the file; a copy cut short of it is incomplete
    // even where the loadable part happens to be whole.
    if (Header.e_shoff != 0) {
        const std::uint64_t Count = Header.e_shnum != 0 ? Header.e_shnum : 1;
        const std::uint64_t SectionsEnd = End(Header.e_shoff, Count * Header.e_shentsize);
        if (SectionsEnd > FileSize) {
            Reason = Truncated(Path, "section header table", SectionsEnd, FileSize);
            return false;
        }
    }
    return true;
}

HMODULE LoadLibrary(const AnsiString& FileName)
{
    // dlopen reads an empty name as the running program itself.
    if (FileName.empty()) {
        LastError = "empty module name";
        return nullptr;
    }
    if (FileName.find('/') != AnsiString::npos) {
        AnsiString Reason;
        if (!CheckModuleFile(FileName, Reason)) {
            LastError = std::move(Reason);
            return nullptr;
        }
    }
    void* Handle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* Error = dlerror(); // reading clears it; read nothing else first
        LastError = Error ? Error : FileName + ": cannot load module";
    }
    return Handle;
}

void* GetProcAddress(HMODULE Module, const char* Name)
{
    // A null handle would search the whole process (RTLD_DEFAULT).
    if (!Module || !Name) {
        LastError = "invalid module handle or symbol name";
        return nullptr;
    }
    dlerror();
    void* Address = dlsym(Module, Name);
    const char* Error = dlerror();
    if (!Address) {
        LastError = Error ? AnsiString(Error) : AnsiString("undefined symbol: ") + Name;
        return nullptr;
    }
    // dlsym also searches the libraries the module depends on; a name only one of them
    // defines is not the module's own export, and taking it would call into another module.
    struct link_map* Self = nullptr;
    dl_find_object Owner {};
    if (dlinfo(Module, RTLD_DI_LINKMAP, &Self) == 0 && Self && _dl_find_object(Address, &Owner) == 0
        && Owner.dlfo_link_map && Owner.dlfo_link_map != Self) {
        const char* OwnerName = Owner.dlfo_link_map->l_name;
        LastError = Format("%s: undefined symbol: %s (only %s, a library it depends on, defines it)",
            Self->l_name && *Self->l_name ? Self->l_name : "module", Name,
            OwnerName && *OwnerName ? OwnerName : "the program");
        return nullptr;
    }
    return Address;
}

bool FreeLibrary(HMODULE Module)
{
    if (!Module) {
        LastError = "invalid module handle";
        return false;
    }
    if (dlclose(Module) != 0) {
        const char* Error = dlerror();
        LastError = Error ? Error : "cannot unload module";
        return false;
    }
    return true;
}

AnsiString LastModuleError()
{
    return LastError;
}

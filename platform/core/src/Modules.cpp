#include <platform/Modules.h>

#include <platform/Descriptors.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

thread_local AnsiString LastError;
thread_local TFileIdentity LastIdentity;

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

// Reads the first Size bytes, first without waiting for the disk: a read that would have to
// wait tells at no extra cost that the file is not in the page cache.
bool ReadHead(int Fd, unsigned char* Buffer, std::size_t Size, bool& Cached)
{
    iovec Io {Buffer, Size};
    ssize_t N;
    do
        N = preadv2(Fd, &Io, 1, 0, RWF_NOWAIT);
    while (N < 0 && errno == EINTR);
    if (N < 0) {
        // Any other error (EOPNOTSUPP: a file system that cannot tell) counts as cached.
        Cached = errno != EAGAIN;
        return ReadAllAt(Fd, Buffer, Size, 0);
    }
    const auto Got = static_cast<std::size_t>(N);
    if (Got == Size)
        return true;
    Cached = false; // only part of it was there
    return ReadAllAt(Fd, Buffer + Got, Size - Got, static_cast<off_t>(Got));
}

constexpr unsigned IdentityMask = STATX_TYPE | STATX_SIZE | STATX_INO | STATX_MTIME | STATX_CTIME;

TFileIdentity IdentityOf(const struct statx& St)
{
    TFileIdentity Id;
    Id.Device = (std::uint64_t(St.stx_dev_major) << 32) | St.stx_dev_minor;
    Id.Inode = St.stx_ino;
    Id.Size = static_cast<std::int64_t>(St.stx_size);
    Id.Modified = std::int64_t(St.stx_mtime.tv_sec) * 1000000000 + St.stx_mtime.tv_nsec;
    Id.Changed = std::int64_t(St.stx_ctime.tv_sec) * 1000000000 + St.stx_ctime.tv_nsec;
    return Id;
}

void Refuse(TModuleCheck& Result, std::string_view Prefix, const char* Name, const AnsiString& Why)
{
    Result.Passed = false;
    Result.Reason.assign(Prefix).append(Name).append(": ").append(Why);
}

AnsiString Truncated(const AnsiString& What, std::uint64_t Needs, std::uint64_t Has)
{
    return Format("file is truncated (%s needs %llu bytes, file has %llu)", What.c_str(),
        static_cast<unsigned long long>(Needs), static_cast<unsigned long long>(Has));
}

// End of a range of the file, or UINT64_MAX when the sum overflows.
std::uint64_t End(std::uint64_t Offset, std::uint64_t Size)
{
    return Offset > UINT64_MAX - Size ? UINT64_MAX : Offset + Size;
}

#if defined(__x86_64__)
constexpr unsigned ThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned ThisMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr unsigned ThisMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned ThisMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr unsigned ThisMachine = EM_S390;
#elif defined(__loongarch64)
constexpr unsigned ThisMachine = 258; // EM_LOONGARCH
#else
#error "this machine's ELF e_machine is not known here"
#endif

AnsiString MachineName(unsigned Machine)
{
    struct TName {
        unsigned Machine;
        const char* Name;
    };
    static constexpr TName Names[] = {
        {EM_386, "x86"}, {EM_X86_64, "x86-64"}, {EM_ARM, "ARM"}, {EM_AARCH64, "AArch64"}, {EM_RISCV, "RISC-V"},
        {EM_PPC, "PowerPC"}, {EM_PPC64, "PowerPC64"}, {EM_S390, "S/390"}, {EM_MIPS, "MIPS"},
        {EM_SPARCV9, "SPARC V9"}, {EM_IA_64, "IA-64"}, {EM_ALPHA, "Alpha"}, {258, "LoongArch"},
    };
    for (const TName& N : Names)
        if (N.Machine == Machine)
            return N.Name;
    return Format("machine %u", Machine);
}

HMODULE OpenModule(const AnsiString& FileName)
{
    void* Handle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* Error = dlerror(); // reading clears it; read nothing else first
        LastError = Error ? Error : FileName + ": cannot load module";
    }
    return Handle;
}

} // namespace

void CheckModuleFileAt(int Folder, const char* Name, std::string_view Prefix, TModuleCheck& Result)
{
    Result.Passed = true;
    Result.Cached = true;
    Result.Identity = {};
    Result.Reason.clear();
    // O_NONBLOCK keeps a fifo from stalling the open; it changes nothing for a regular file.
    const TFileDescriptor File(openat(Folder, Name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (File.Get() < 0)
        return; // the system loader names the reason itself
    struct statx St {};
    if (statx(File.Get(), "", AT_EMPTY_PATH, IdentityMask, &St) != 0)
        return;
    if (S_ISDIR(St.stx_mode))
        return;
    if (!S_ISREG(St.stx_mode)) {
        // The system loader would block reading a fifo or a device.
        Refuse(Result, Prefix, Name, "not a regular file");
        return;
    }
    Result.Identity = IdentityOf(St);
    const std::uint64_t FileSize = St.stx_size;

    unsigned char Head[HeadSize];
    const std::size_t Want = FileSize < HeadSize ? static_cast<std::size_t>(FileSize) : HeadSize;
    if (Want < sizeof(Elf64_Ehdr) || !ReadHead(File.Get(), Head, Want, Result.Cached))
        return; // shorter than an ELF header: the system loader refuses it cleanly
    Elf64_Ehdr Header;
    std::memcpy(&Header, Head, sizeof Header);
    // Files that are not ELF, or not of this build's class and byte order, get the loader's own reason.
    if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_ident[EI_CLASS] != ELFCLASS64
        || Header.e_ident[EI_DATA] != ELFDATA2LSB)
        return;
    // The system loader passes over a library of another machine and says only that there is
    // no such file.
    if (Header.e_machine != ThisMachine) {
        Refuse(Result, Prefix, Name,
            Format("built for %s; this program is %s", MachineName(Header.e_machine).c_str(),
                MachineName(ThisMachine).c_str()));
        return;
    }
    if (Header.e_phentsize != sizeof(Elf64_Phdr))
        return;

    const std::uint64_t PhdrEnd = End(Header.e_phoff, std::uint64_t(Header.e_phnum) * sizeof(Elf64_Phdr));
    if (PhdrEnd > FileSize) {
        Refuse(Result, Prefix, Name, Truncated("program header table", PhdrEnd, FileSize));
        return;
    }
    // Every segment the loader maps or reads must lie within the file: a mapping past its end
    // faults with SIGBUS inside dlopen instead of failing. The table is read in pieces that
    // fit on the stack; normally it lies within the first read.
    Elf64_Phdr Piece[64];
    std::size_t Index = 0;
    for (std::uint64_t Offset = Header.e_phoff; Index < Header.e_phnum;) {
        const std::size_t Count = std::min<std::size_t>(Header.e_phnum - Index, std::size(Piece));
        const std::size_t Bytes = Count * sizeof(Elf64_Phdr);
        if (PhdrEnd <= Want)
            std::memcpy(Piece, Head + Offset, Bytes);
        else if (!ReadAllAt(File.Get(), Piece, Bytes, static_cast<off_t>(Offset)))
            return;
        for (std::size_t I = 0; I < Count; ++I, ++Index) {
            const Elf64_Phdr& P = Piece[I];
            if (P.p_filesz == 0)
                continue;
            const std::uint64_t SegmentEnd = End(P.p_offset, P.p_filesz);
            if (SegmentEnd > FileSize) {
                Refuse(Result, Prefix, Name, Truncated(Format("segment %zu", Index), SegmentEnd, FileSize));
                return;
            }
        }
        Offset += Bytes;
    }
    // The section header table comes last in the file; a copy cut short of it is incomplete
    // even where the loadable part happens to be whole.
    if (Header.e_shoff != 0) {
        const std::uint64_t Count = Header.e_shnum != 0 ? Header.e_shnum : 1;
        const std::uint64_t SectionsEnd = End(Header.e_shoff, Count * Header.e_shentsize);
        if (SectionsEnd > FileSize)
            Refuse(Result, Prefix, Name, Truncated("section header table", SectionsEnd, FileSize));
    }
}

bool CheckModuleFile(const AnsiString& Path, AnsiString& Reason)
{
    TModuleCheck Check;
    CheckModuleFileAt(AT_FDCWD, Path.c_str(), {}, Check);
    Reason = std::move(Check.Reason);
    return Check.Passed;
}

bool ReadFileIdentityAt(int Folder, const char* Name, TFileIdentity& Identity) noexcept
{
    struct statx St {};
    if (statx(Folder, Name, *Name ? 0 : AT_EMPTY_PATH, IdentityMask, &St) != 0) {
        Identity = {};
        return false;
    }
    Identity = IdentityOf(St);
    return true;
}

bool IsSameFileAt(int Folder, const char* Name, const TFileIdentity& Identity) noexcept
{
    struct statx St {};
    if (statx(Folder, Name, 0, IdentityMask, &St) != 0 || !S_ISREG(St.stx_mode))
        return false;
    return IdentityOf(St) == Identity;
}

TFileIdentity LastModuleIdentity() noexcept
{
    return LastIdentity;
}

bool IsFileCachedAt(int Folder, const char* Name) noexcept
{
    const TFileDescriptor File(openat(Folder, Name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (File.Get() < 0)
        return true;
    unsigned char Byte;
    iovec Io {&Byte, 1};
    ssize_t N;
    do
        N = preadv2(File.Get(), &Io, 1, 0, RWF_NOWAIT);
    while (N < 0 && errno == EINTR);
    return N >= 0 || errno != EAGAIN;
}

HMODULE LoadCheckedLibrary(const AnsiString& Path, const TModuleCheck& Check)
{
    LastIdentity = Path.empty() ? TFileIdentity{} : Check.Identity;
    if (Path.empty()) {
        LastError = "empty module name";
        return nullptr;
    }
    if (!Check.Passed) {
        LastError = Check.Reason;
        return nullptr;
    }
    return OpenModule(Path);
}

HMODULE LoadLibrary(const AnsiString& FileName)
{
    // dlopen reads an empty name as the running program itself.
    LastIdentity = {};
    if (FileName.empty()) {
        LastError = "empty module name";
        return nullptr;
    }
    if (FileName.find('/') != AnsiString::npos) {
        TModuleCheck Check;
        CheckModuleFileAt(AT_FDCWD, FileName.c_str(), {}, Check);
        LastIdentity = Check.Identity;
        if (!Check.Passed) {
            LastError = std::move(Check.Reason);
            return nullptr;
        }
    }
    return OpenModule(FileName);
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

#include <platform/Modules.h>

#include "DynamicSection.h"
#include "ModuleOrigin.h"

#include <platform/Descriptors.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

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

using ModuleFile::HeadSize;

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

using ModuleFile::ThisMachine;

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

// Every load through a descriptor opens a name never opened before: the system loader matches a
// name with those of every object already loaded before it opens anything, and a descriptor's
// number is used again once it is closed. "/proc/self/fd/" is followed by one piece per binary
// digit of a count, lowest first ("./" for a one, "/" for a zero), then the descriptor: names
// of loads in a row differ early, which keeps the system loader's comparisons short.
constexpr std::size_t DescriptorNameSize = 14 + 2 * 64 + 12;
std::atomic<std::uint64_t> DescriptorLoads {0};

void DescriptorName(int Fd, char (&Name)[DescriptorNameSize]) noexcept
{
    // Never zero: the bare "/proc/self/fd/N" stays free for others.
    std::uint64_t Count = DescriptorLoads.fetch_add(1, std::memory_order_relaxed) + 1;
    char* At = Name;
    std::memcpy(At, "/proc/self/fd/", 14);
    At += 14;
    for (; Count; Count >>= 1) {
        if (Count & 1)
            *At++ = '.';
        *At++ = '/';
    }
    // The descriptor's digits, without a format parser on every load.
    char Digits[12];
    char* Digit = std::end(Digits);
    auto Rest = static_cast<unsigned>(Fd < 0 ? 0 : Fd);
    do {
        *--Digit = static_cast<char>('0' + Rest % 10);
        Rest /= 10;
    } while (Rest != 0);
    const auto Length = static_cast<std::size_t>(std::end(Digits) - Digit);
    std::memcpy(At, Digit, Length);
    At[Length] = '\0';
}

bool DescriptorsReachable() noexcept
{
    static const bool Reachable = access("/proc/self/fd", X_OK) == 0;
    return Reachable;
}

AnsiString Renamed(const char* Text, std::string_view From, const AnsiString& To)
{
    AnsiString Result(Text);
    for (std::size_t At = 0; (At = Result.find(From, At)) != AnsiString::npos; At += To.size())
        Result.replace(At, From.size(), To);
    return Result;
}

struct TRename {
    link_map* Map;
    char* Name;
    char* Old = nullptr;
};

// The module names itself by its path, as if opened by it: dladdr, dl_iterate_phdr and the
// system loader's messages read the object's name. The loader frees that name when it unloads
// the object. Swapped while dl_iterate_phdr holds the loader's list, so no walk reads it meanwhile.
void NameByPath(HMODULE Handle, const char* Opened, const AnsiString& Path) noexcept
{
    link_map* Map = nullptr;
    if (dlinfo(Handle, RTLD_DI_LINKMAP, &Map) != 0 || !Map || !Map->l_name || std::strcmp(Map->l_name, Opened) != 0)
        return; // the file was loaded already, under its own name
    TRename Rename {Map, strdup(Path.c_str())};
    if (!Rename.Name)
        return;
    dl_iterate_phdr(
        [](dl_phdr_info*, std::size_t, void* Data) {
            auto& R = *static_cast<TRename*>(Data);
            R.Old = std::exchange(R.Map->l_name, R.Name);
            return 1;
        },
        &Rename);
    std::free(Rename.Old ? Rename.Old : Rename.Name);
}

// Maps the file the check holds open. By its path only where the system loader must see that
// path: the check could not open the file, /proc is not there, or a library of the module's own
// folder could not be given to the system loader beforehand.
HMODULE OpenChecked(const AnsiString& Path, const TModuleCheck& Check)
{
    if (Check.Descriptor < 0) {
        if (Check.Identity.Known()) {
            LastError = Path + ": the file checked is no longer held open";
            return nullptr;
        }
        return OpenModule(Path);
    }
    if (!DescriptorsReachable())
        return OpenModule(Path);
    ModuleOrigin::TPreloads Preloads;
    if (!Preloads.Prepare(Path, Check))
        return OpenModule(Path);
    char Name[DescriptorNameSize];
    DescriptorName(Check.Descriptor, Name);
    void* Handle = dlopen(Name, RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* Error = dlerror(); // reading clears it; read nothing else first
        LastError = Error ? Renamed(Error, Name, Path) : Path + ": cannot load module";
        return nullptr;
    }
    NameByPath(Handle, Name, Path);
    return Handle;
}

// Reads the check of the open file File (statx read already) into Result. Dynamic and Segments
// gather what Inspect reads afterwards; a file with more loadable segments than Segments holds
// has its string table looked for in the first ones only.
void CheckOpenFile(int File, std::uint64_t FileSize, std::string_view Prefix, const char* Name, TModuleCheck& Result)
{
    unsigned char Head[HeadSize];
    const std::size_t Want = FileSize < HeadSize ? static_cast<std::size_t>(FileSize) : HeadSize;
    if (Want < sizeof(Elf64_Ehdr) || !ReadHead(File, Head, Want, Result.Cached))
        return; // shorter than an ELF header: the system loader refuses it cleanly
    Elf64_Ehdr Header;
    // Files that are not ELF, or not of this build's class and byte order, get the loader's own reason.
    if (!ModuleFile::IsNativeElf(Head, Want, Header))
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
    // faults with SIGBUS inside dlopen instead of failing.
    Elf64_Phdr Dynamic {};
    ModuleFile::TSegment Segments[16];
    std::size_t SegmentCount = 0;
    const bool Walked = ModuleFile::ForEachProgramHeader(File, Head, Want, Header,
        [&](std::size_t Index, const Elf64_Phdr& P) {
            if (P.p_type == PT_DYNAMIC)
                Dynamic = P;
            else if (P.p_type == PT_LOAD && SegmentCount < std::size(Segments))
                Segments[SegmentCount++] = {P.p_vaddr, P.p_offset, P.p_filesz};
            const std::uint64_t SegmentEnd = End(P.p_offset, P.p_filesz);
            if (P.p_filesz != 0 && SegmentEnd > FileSize) {
                Refuse(Result, Prefix, Name, Truncated(Format("segment %zu", Index), SegmentEnd, FileSize));
                return false;
            }
            return true;
        });
    if (!Walked || !Result.Passed)
        return;
    // The section header table comes last in the file; a copy cut short of it is incomplete
    // even where the loadable part happens to be whole.
    if (Header.e_shoff != 0) {
        const std::uint64_t Count = Header.e_shnum != 0 ? Header.e_shnum : 1;
        const std::uint64_t SectionsEnd = End(Header.e_shoff, Count * Header.e_shentsize);
        if (SectionsEnd > FileSize) {
            Refuse(Result, Prefix, Name, Truncated("section header table", SectionsEnd, FileSize));
            return;
        }
    }
    ModuleOrigin::Inspect(File, Head, Want, Dynamic, Segments, SegmentCount, Result);
}

} // namespace

TModuleCheck::TModuleCheck(TModuleCheck&& Other) noexcept
    : Passed(Other.Passed)
    , Cached(Other.Cached)
    , Origin(Other.Origin)
    , Identity(Other.Identity)
    , Reason(std::move(Other.Reason))
    , Descriptor(std::exchange(Other.Descriptor, -1))
{
    std::memcpy(Needed, Other.Needed, sizeof Needed);
}

TModuleCheck& TModuleCheck::operator=(TModuleCheck&& Other) noexcept
{
    if (this != &Other) {
        Release();
        Passed = Other.Passed;
        Cached = Other.Cached;
        Origin = Other.Origin;
        Identity = Other.Identity;
        Reason = std::move(Other.Reason);
        Descriptor = std::exchange(Other.Descriptor, -1);
        std::memcpy(Needed, Other.Needed, sizeof Needed);
    }
    return *this;
}

void TModuleCheck::Release() noexcept
{
    if (Descriptor >= 0)
        close(std::exchange(Descriptor, -1));
}

void CheckModuleFileAt(int Folder, const char* Name, std::string_view Prefix, TModuleCheck& Result)
{
    Result.Release();
    Result.Passed = true;
    Result.Cached = true;
    Result.Origin = TModuleCheck::TOrigin::None;
    Result.Needed[0] = '\0';
    Result.Identity = {};
    Result.Reason.clear();
    // O_NONBLOCK keeps a fifo from stalling the open; it changes nothing for a regular file.
    TFileDescriptor File(openat(Folder, Name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    CheckOpenFile(File.Get(), St.stx_size, Prefix, Name, Result);
    if (Result.Passed)
        Result.Descriptor = File.Release();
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

bool ReopenCheckedAt(int Folder, const char* Name, TModuleCheck& Check) noexcept
{
    if (Check.Descriptor >= 0 || !Check.Identity.Known())
        return Check.Descriptor >= 0 && IsSameFileAt(Folder, Name, Check.Identity);
    TFileDescriptor File(openat(Folder, Name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct statx St {};
    if (File.Get() < 0 || statx(File.Get(), "", AT_EMPTY_PATH, IdentityMask, &St) != 0 || !S_ISREG(St.stx_mode)
        || IdentityOf(St) != Check.Identity)
        return false;
    Check.Descriptor = File.Release();
    return true;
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
    return OpenChecked(Path, Check);
}

HMODULE LoadLibrary(const AnsiString& FileName)
{
    // dlopen reads an empty name as the running program itself.
    LastIdentity = {};
    if (FileName.empty()) {
        LastError = "empty module name";
        return nullptr;
    }
    if (FileName.find('/') == AnsiString::npos)
        return OpenModule(FileName);
    TModuleCheck Check;
    CheckModuleFileAt(AT_FDCWD, FileName.c_str(), {}, Check);
    return LoadCheckedLibrary(FileName, Check);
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

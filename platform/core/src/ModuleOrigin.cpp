#include "ModuleOrigin.h"

#include "DynamicSection.h"

#include <platform/Descriptors.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ModuleOrigin {

namespace {

bool NamesOrigin(std::string_view Text)
{
    return Text.find("$ORIGIN") != Text.npos || Text.find("${ORIGIN}") != Text.npos;
}

// Whether the module's run path makes the system loader look in its own folder, and the names
// it needs; Other when the section says something this cannot judge (a name with $ in it).
enum class TVerdict { None, RunPath, Other };

TVerdict Judge(const ModuleFile::TDynamicSection& D, char* Needed, std::size_t NeededSize) noexcept
{
    if (D.TooMany() || !D.Ended())
        return TVerdict::Other;
    // A run path of the new kind hides the old one from the system loader.
    bool Origin = false;
    if (D.HasRunPath() || D.HasRPath()) {
        const char* Text = D.HasRunPath() ? D.RunPath() : D.RPath();
        if (!Text)
            return TVerdict::Other;
        Origin = NamesOrigin(Text);
    }
    std::size_t Used = 0;
    for (std::size_t I = 0; I < D.NeededCount(); ++I) {
        const char* Name = D.Needed(I);
        if (!Name)
            return TVerdict::Other;
        if (std::strchr(Name, '$'))
            return TVerdict::Other; // expanded with the name the module was opened by
        if (!Origin || std::strchr(Name, '/'))
            continue; // a path is opened as it stands, whatever the module's own name
        const std::size_t Length = std::strlen(Name) + 1;
        if (Used + Length >= NeededSize)
            return TVerdict::Other;
        std::memcpy(Needed + Used, Name, Length);
        Used += Length;
    }
    if (Needed && NeededSize)
        Needed[Used] = '\0';
    return Origin ? TVerdict::RunPath : TVerdict::None;
}

// The loaded object's soname, read from its dynamic section in memory; null when it has none.
const char* SonameOf(const dl_phdr_info& Info) noexcept
{
    const ElfW(Dyn)* Dynamic = nullptr;
    for (ElfW(Half) I = 0; I < Info.dlpi_phnum; ++I)
        if (Info.dlpi_phdr[I].p_type == PT_DYNAMIC)
            Dynamic = reinterpret_cast<const ElfW(Dyn)*>(Info.dlpi_addr + Info.dlpi_phdr[I].p_vaddr);
    if (!Dynamic)
        return nullptr;
    std::uintptr_t Strings = 0;
    std::uintptr_t Soname = 0;
    bool HasSoname = false;
    for (const ElfW(Dyn)* E = Dynamic; E->d_tag != DT_NULL; ++E) {
        if (E->d_tag == DT_STRTAB)
            Strings = E->d_un.d_ptr;
        else if (E->d_tag == DT_SONAME) {
            Soname = E->d_un.d_val;
            HasSoname = true;
        }
    }
    if (!HasSoname || !Strings)
        return nullptr;
    // The system loader rewrites the table's address in place where the section is writable;
    // a read-only one (the vdso's) keeps its offset from the base.
    if (Strings < Info.dlpi_addr)
        Strings += Info.dlpi_addr;
    const std::uintptr_t At = Strings + Soname;
    for (ElfW(Half) I = 0; I < Info.dlpi_phnum; ++I) {
        const ElfW(Phdr)& P = Info.dlpi_phdr[I];
        const std::uintptr_t Begin = Info.dlpi_addr + P.p_vaddr;
        if (P.p_type == PT_LOAD && At >= Begin && At - Begin < P.p_memsz)
            return reinterpret_cast<const char*>(At);
    }
    return nullptr;
}

// Names found loaded, kept while nothing is unloaded: the system loader matches a needed name
// with a loaded object's name or soname before it searches anything.
struct TLoadedNames {
    std::mutex Lock;
    std::vector<std::string> Names;
    unsigned long long Unloads = ~0ULL;
};

TLoadedNames& LoadedNames()
{
    static TLoadedNames Names;
    return Names;
}

unsigned long long UnloadCount() noexcept
{
    unsigned long long Count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Data) {
            *static_cast<unsigned long long*>(Data) = Info->dlpi_subs;
            return 1;
        },
        &Count);
    return Count;
}

struct TLookFor {
    const char* Name;
    bool Found = false;
};

// Caller holds LoadedNames().Lock.
bool IsLoadedLocked(TLoadedNames& Known, const char* Name)
{
    if (std::find(Known.Names.begin(), Known.Names.end(), Name) != Known.Names.end())
        return true;
    TLookFor Look {Name};
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Data) {
            auto& L = *static_cast<TLookFor*>(Data);
            const char* Soname = SonameOf(*Info);
            if ((Info->dlpi_name && std::strcmp(Info->dlpi_name, L.Name) == 0)
                || (Soname && std::strcmp(Soname, L.Name) == 0)) {
                L.Found = true;
                return 1;
            }
            return 0;
        },
        &Look);
    if (Look.Found)
        Known.Names.emplace_back(Name);
    return Look.Found;
}

// Each name of a NUL-separated list ended by an empty one.
template <class TFunc>
void ForEachName(const char* List, TFunc Func)
{
    for (const char* Name = List; *Name; Name += std::strlen(Name) + 1)
        if (!Func(Name))
            return;
}

// Func(Name, Loaded) for each name of Needed until it returns false, under the lock, with the
// names known loaded forgotten once anything was unloaded since they were found.
template <class TFunc>
void ForEachNeeded(const char* Needed, TFunc Func)
{
    TLoadedNames& Known = LoadedNames();
    const unsigned long long Unloads = UnloadCount();
    const std::lock_guard Guard(Known.Lock);
    if (Unloads != Known.Unloads) {
        Known.Names.clear();
        Known.Unloads = Unloads;
    }
    ForEachName(Needed, [&](const char* Name) { return Func(Name, IsLoadedLocked(Known, Name)); });
}

bool AllLoaded(const char* Needed)
{
    bool All = true;
    ForEachNeeded(Needed, [&](const char*, bool Loaded) { return All = Loaded; });
    return All;
}

bool Exists(const std::string& Path)
{
    struct stat St {};
    return stat(Path.c_str(), &St) == 0;
}

// Whether the system loader would take the file at Path: an ELF library of this build's kind.
bool Viable(const std::string& Path)
{
    const TFileDescriptor File(open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    unsigned char Head[sizeof(Elf64_Ehdr)];
    Elf64_Ehdr Header;
    struct stat St {};
    return File.Get() >= 0 && fstat(File.Get(), &St) == 0 && S_ISREG(St.st_mode)
        && ReadAllAt(File.Get(), Head, sizeof Head, 0) && ModuleFile::IsNativeElf(Head, sizeof Head, Header)
        && Header.e_machine == ModuleFile::ThisMachine && Header.e_type == ET_DYN;
}

// The folder the system loader takes $ORIGIN from: the name loaded, made absolute, less its last part.
std::string OriginOf(const AnsiString& Path)
{
    std::string Full;
    if (Path.empty() || Path.front() != '/') {
        char Here[4096];
        if (!getcwd(Here, sizeof Here))
            return {};
        Full.assign(Here).append("/");
    }
    Full.append(Path);
    const std::size_t Slash = Full.rfind('/');
    return Slash == 0 ? std::string("/") : Full.substr(0, Slash);
}

// $ORIGIN and ${ORIGIN} replaced; false when another variable remains.
bool Expand(std::string& Folder, const std::string& Origin, bool& FromOrigin)
{
    FromOrigin = false;
    for (const std::string_view Variable : {std::string_view("${ORIGIN}"), std::string_view("$ORIGIN")}) {
        for (std::size_t At; (At = Folder.find(Variable)) != std::string::npos;) {
            const std::size_t After = At + Variable.size();
            if (Variable[1] != '{' && After < Folder.size()
                && (std::isalnum(static_cast<unsigned char>(Folder[After])) || Folder[After] == '_'))
                return false; // another variable whose name starts with ORIGIN
            Folder.replace(At, Variable.size(), Origin);
            FromOrigin = true;
        }
    }
    return Folder.find('$') == std::string::npos;
}

// Folders under a search folder that the system loader tries before it: the processor-level
// ones, and the older ones named after the platform and its capabilities.
bool HasSubfolders(const std::string& Folder)
{
    for (const char* Sub : {"glibc-hwcaps", "tls", "haswell", "xeon_phi", "avx512_1", "x86_64", "aarch64"})
        if (Exists(Folder + "/" + Sub))
            return true;
    const char* Platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
    return Platform && *Platform && Exists(Folder + "/" + Platform);
}

struct TFindByDynamic {
    const void* Dynamic;
    const char* Soname = nullptr;
};

const char* SonameOfLoaded(void* Handle)
{
    link_map* Map = nullptr;
    if (dlinfo(Handle, RTLD_DI_LINKMAP, &Map) != 0 || !Map)
        return nullptr;
    TFindByDynamic Find {Map->l_ld};
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Data) {
            auto& F = *static_cast<TFindByDynamic*>(Data);
            for (ElfW(Half) I = 0; I < Info->dlpi_phnum; ++I)
                if (Info->dlpi_phdr[I].p_type == PT_DYNAMIC
                    && reinterpret_cast<const void*>(Info->dlpi_addr + Info->dlpi_phdr[I].p_vaddr) == F.Dynamic) {
                    F.Soname = SonameOf(*Info);
                    return 1;
                }
            return 0;
        },
        &Find);
    return Find.Soname;
}

} // namespace

void Inspect(int File, const unsigned char* Head, std::size_t HeadSize, const Elf64_Phdr& Dynamic,
    const ModuleFile::TSegment* Segments, std::size_t Count, TModuleCheck& Check) noexcept
{
    Check.Origin = TModuleCheck::TOrigin::None;
    Check.Needed[0] = '\0';
    ModuleFile::TDynamicSection D;
    switch (D.Read(File, Head, HeadSize, Dynamic, Segments, Count)) {
    case ModuleFile::TDynamicSection::TRead::Nothing:
        return;
    case ModuleFile::TDynamicSection::TRead::Unreadable:
        Check.Origin = TModuleCheck::TOrigin::Other;
        return;
    case ModuleFile::TDynamicSection::TRead::Read:
        break;
    }
    switch (Judge(D, Check.Needed, sizeof Check.Needed)) {
    case TVerdict::None:
        Check.Origin = TModuleCheck::TOrigin::None;
        break;
    case TVerdict::RunPath:
        Check.Origin = TModuleCheck::TOrigin::RunPath;
        break;
    case TVerdict::Other:
        Check.Origin = TModuleCheck::TOrigin::Other;
        Check.Needed[0] = '\0';
        break;
    }
}

TPreloads::~TPreloads()
{
    Drop();
}

void TPreloads::Drop() noexcept
{
    for (auto I = FModules.rbegin(); I != FModules.rend(); ++I)
        dlclose(*I);
    FModules.clear();
}

bool TPreloads::Prepare(const AnsiString& Path, const TModuleCheck& Check)
{
    if (Check.Origin == TModuleCheck::TOrigin::None)
        return true;
    if (Check.Origin == TModuleCheck::TOrigin::RunPath && AllLoaded(Check.Needed))
        return true;

    ModuleFile::TDynamicSection D;
    if (D.ReadFile(Check.Descriptor, static_cast<std::uint64_t>(Check.Identity.Size))
        != ModuleFile::TDynamicSection::TRead::Read)
        return true;
    std::vector<char> Needed(sizeof Check.Needed);
    for (std::size_t I = 0; I < D.NeededCount(); ++I)
        if (const char* Name = D.Needed(I))
            Needed.resize(Needed.size() + std::strlen(Name) + 1);
    switch (Judge(D, Needed.data(), Needed.size())) {
    case TVerdict::None:
        return true;
    case TVerdict::Other:
        return false;
    case TVerdict::RunPath:
        break;
    }
    std::vector<std::string> Missing;
    ForEachNeeded(Needed.data(), [&](const char* Name, bool Loaded) {
        if (!Loaded)
            Missing.emplace_back(Name);
        return true;
    });
    if (Missing.empty())
        return true;
    // The old kind of run path is searched along the chain of modules that loaded this one,
    // and the environment's path comes before the new kind: neither is repeated here.
    if (!D.HasRunPath())
        return false;
    if (const char* Environment = std::getenv("LD_LIBRARY_PATH"); Environment && *Environment)
        return false;
    const std::string Origin = OriginOf(Path);
    if (Origin.empty())
        return false;
    std::vector<std::string> Folders;
    std::vector<bool> FromOrigin;
    const std::string_view RunPath = D.RunPath();
    for (std::size_t From = 0;;) {
        const std::size_t Colon = RunPath.find(':', From);
        std::string Folder(RunPath.substr(From, Colon == RunPath.npos ? RunPath.npos : Colon - From));
        if (Folder.empty())
            Folder = ".";
        bool Own = false;
        if (!Expand(Folder, Origin, Own))
            return false;
        if (Own && HasSubfolders(Folder))
            return false;
        Folders.push_back(std::move(Folder));
        FromOrigin.push_back(Own);
        if (Colon == RunPath.npos)
            break;
        From = Colon + 1;
    }
    // The first folder of the run path that holds a library of the name is where the system
    // loader takes it from; only those in the module's own folder must be loaded here.
    for (const std::string& Name : Missing) {
        for (std::size_t I = 0; I < Folders.size(); ++I) {
            const std::string Candidate = Folders[I] + "/" + Name;
            if (!Viable(Candidate))
                continue;
            if (!FromOrigin[I])
                break;
            void* Module = dlopen(Candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!Module) {
                dlerror();
                Drop();
                return false; // the system loader says why, loading by the path
            }
            FModules.push_back(Module);
            // Matched by its soname only: a library named otherwise is searched for again.
            const char* Soname = SonameOfLoaded(Module);
            if (!Soname || Name != Soname) {
                Drop();
                return false;
            }
            break;
        }
    }
    return true;
}

} // namespace ModuleOrigin

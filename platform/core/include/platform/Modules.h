#pragma once

#include <platform/System.h>

#include <cstdint>
#include <string_view>

// Dynamic modules. Loaded with RTLD_NOW | RTLD_LOCAL; nothing is unloaded unless asked.
using HMODULE = void*;

// Loads a module by path, or by bare name through the system loader's own search rules. A path
// is checked and the file the check opened is what gets mapped (LoadCheckedLibrary).
// A path naming a file whose loadable parts or section table run past its end (a copy cut
// short, say), or a fifo or device, is refused before the system loader touches it
// (CheckModuleFile). Any other damage reaches the system loader, and some of it (a corrupted
// dynamic section) ends the process there; so does a module whose own code crashes while it
// loads. Only loading it in another process first tells such a file apart. Null on failure;
// LastModuleError() says why.
RYVO_API HMODULE LoadLibrary(const AnsiString& FileName);
// Exact, case-sensitive lookup of a symbol the module itself defines (one that only a library
// it depends on defines does not count). Null when absent; LastModuleError() says why.
RYVO_API void* GetProcAddress(HMODULE Module, const char* Name);
RYVO_API bool FreeLibrary(HMODULE Module);
// The reason the last failing call on this thread gave: the system loader's own text.
RYVO_API AnsiString LastModuleError();

// True when every part of the file that the system loader maps lies within it, and its
// section header table too, and it was built for this machine; otherwise false with a reason
// ("<path>: file is truncated (segment 2 needs 16648 bytes, file has 9000)", "<path>: built
// for AArch64; this program is x86-64"). Files it cannot judge (missing, not ELF, another ELF
// class, shorter than an ELF header) pass, so the system loader gives its own reason; a fifo
// or device is refused, since the system loader would block reading it.
RYVO_API bool CheckModuleFile(const AnsiString& Path, AnsiString& Reason);

// Enough of a file to tell later whether a name still leads to the file that was checked.
// All zero stands for no file: no file that exists has that identity.
struct TFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t Modified = 0; // nanoseconds since the epoch
    std::int64_t Changed = 0;
    bool operator==(const TFileIdentity&) const = default;
    bool Known() const noexcept { return Inode != 0 || Device != 0; }
};

// The one reader of a file's identity: Name in the open folder Folder (or AT_FDCWD), links
// followed as the system loader follows them; an empty Name reads the descriptor Folder
// itself. False, with Identity all zero, when there is nothing to read.
RYVO_API bool ReadFileIdentityAt(int Folder, const char* Name, TFileIdentity& Identity) noexcept;

// What CheckModuleFile found out about one file. It holds the file open from the check on, so
// that a load through it maps the very file that was checked, whatever the name leads to by then.
struct RYVO_API TModuleCheck {
    // Whether the file's run path or a name it needs refers to its own folder ($ORIGIN), which
    // the system loader takes from the name it opens: a load through the descriptor must find
    // those libraries first.
    enum class TOrigin : unsigned char {
        None,    // nothing refers to its own folder
        RunPath, // its run path does; Needed lists what it needs
        Other,   // anything else: the load reads the file again to decide
    };
    bool Passed = true;
    bool Cached = true;     // the file's first page was in the page cache when it was read
    TOrigin Origin = TOrigin::None;
    TFileIdentity Identity; // all zero when the file could not be opened
    AnsiString Reason;      // why it was refused
    int Descriptor = -1;    // the file checked, open until the next check, Release or destruction
    char Needed[256] {};    // with RunPath: the libraries it needs, each ended by a NUL

    TModuleCheck() = default;
    ~TModuleCheck() { Release(); }
    TModuleCheck(TModuleCheck&& Other) noexcept;
    TModuleCheck& operator=(TModuleCheck&& Other) noexcept;
    TModuleCheck(const TModuleCheck&) = delete;
    TModuleCheck& operator=(const TModuleCheck&) = delete;
    // Closes the descriptor; a load afterwards is refused unless the file could not be opened.
    void Release() noexcept;
};

// CheckModuleFile for Name opened relative to the open folder Folder (or AT_FDCWD); Prefix +
// Name is how the reason names the file. Allocates nothing unless the file is refused.
RYVO_API void CheckModuleFileAt(int Folder, const char* Name, std::string_view Prefix, TModuleCheck& Result);
// True when Name in Folder still leads to the file Identity describes.
RYVO_API bool IsSameFileAt(int Folder, const char* Name, const TFileIdentity& Identity) noexcept;
// True when Name in Folder still leads to the file Check describes, which Check then holds open
// for the load (a check made earlier, whose descriptor was released).
RYVO_API bool ReopenCheckedAt(int Folder, const char* Name, TModuleCheck& Check) noexcept;
// Whether the first page of Name in Folder is in the page cache. Never waits for the disk; on a
// miss the kernel may start reading the file in.
RYVO_API bool IsFileCachedAt(int Folder, const char* Name) noexcept;
// LoadLibrary for a path whose check was made already: a refused check is the failure, with
// its reason, and the system loader is not touched. The module is mapped from the check's
// descriptor, never found again by its path; it names itself by Path all the same (dladdr,
// dl_iterate_phdr, the loader's messages). Only a check that could not open the file leaves the
// path to the system loader, which then gives its own reason.
RYVO_API HMODULE LoadCheckedLibrary(const AnsiString& Path, const TModuleCheck& Check);
// The identity the check of the last LoadLibrary or LoadCheckedLibrary on this thread read
// from the file it opened, which is the file loaded (all zero for a bare name, or a file that
// could not be opened).
RYVO_API TFileIdentity LastModuleIdentity() noexcept;

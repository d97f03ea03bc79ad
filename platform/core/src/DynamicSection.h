#pragma once

// Private to the platform's core and to the programs that build its objects in (the plugin
// scanner), not part of its API: the one reader of a module file's program headers and dynamic
// section. It takes files of this build's ELF class and byte order, the only ones the system
// loader maps here; every offset, size and string index it takes from the file is checked
// here, once, against the file and the table it points into.

#include <platform/Descriptors.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include <elf.h>

namespace ModuleFile {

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

// What one read from a file's start takes in; normally the ELF header and every program header.
constexpr std::size_t HeadSize = 4096;

// A loadable segment of the file: where its addresses lie in the file.
struct TSegment {
    std::uint64_t Address = 0;
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
};

// True when the Size bytes at Head begin an ELF file of this build's class and byte order,
// whose header is then copied to Header. Says nothing of its machine or its program headers.
bool IsNativeElf(const unsigned char* Head, std::size_t Size, Elf64_Ehdr& Header) noexcept;

// Func(Index, Header) for each program header of the file Header (a native one) describes, in
// order: taken from Head, the file's first HeadSize bytes, where the table lies there, read
// from File in pieces otherwise. Stops when Func returns false. False when the table's entries
// are not of this class's size or a read fails (the end of the file comes first).
template <class TFunc>
bool ForEachProgramHeader(int File, const unsigned char* Head, std::size_t HeadSize, const Elf64_Ehdr& Header,
    TFunc&& Func)
{
    if (Header.e_phentsize != sizeof(Elf64_Phdr))
        return false;
    Elf64_Phdr Piece[64];
    const bool InHead = Header.e_phoff <= HeadSize
        && std::uint64_t(Header.e_phnum) * sizeof(Elf64_Phdr) <= HeadSize - Header.e_phoff;
    std::size_t Index = 0;
    for (std::uint64_t Offset = Header.e_phoff; Index < Header.e_phnum;) {
        const std::size_t Count = std::min<std::size_t>(Header.e_phnum - Index, std::size(Piece));
        const std::size_t Bytes = Count * sizeof(Elf64_Phdr);
        if (InHead)
            std::memcpy(Piece, Head + Offset, Bytes);
        else if (!ReadAllAt(File, Piece, Bytes, static_cast<off_t>(Offset)))
            return false;
        for (std::size_t I = 0; I < Count; ++I, ++Index)
            if (!Func(Index, static_cast<const Elf64_Phdr&>(Piece[I])))
                return true;
        Offset += Bytes;
    }
    return true;
}

// The entries of a module's dynamic section that say which libraries it needs and where they
// are found, and the strings of its string table they name. Holds no more than it reads:
// what it allocates, only where asked to, is a whole string table too large for its window.
class TDynamicSection {
public:
    enum class TRead {
        Nothing,    // no dynamic section, or one that names no library and no run path
        Read,       // its entries, and the strings they name as far as String says
        Unreadable, // not a module of this build's kind, or entries or strings not in the file
    };
    static constexpr std::size_t MaxNeeded = 64;

    TDynamicSection() noexcept { }
    TDynamicSection(const TDynamicSection&) = delete;
    TDynamicSection& operator=(const TDynamicSection&) = delete;

    // Reads the open file File of FileSize bytes from its start: its ELF header, its program
    // headers, its dynamic section and, whole, the strings named.
    TRead ReadFile(int File, std::uint64_t FileSize);
    // The same for a file whose program headers were read already: Dynamic is its PT_DYNAMIC
    // header (zero when it has none) and Segments its loadable segments, in order (a string
    // table outside them is not read). Head holds the file's first HeadSize bytes; what lies
    // there is not read again. Allocates nothing: when the strings named do not fit a window of
    // a few KiB it gives Unreadable, and a name that runs past the window has a null String.
    TRead Read(int File, const unsigned char* Head, std::size_t HeadSize, const Elf64_Phdr& Dynamic,
        const TSegment* Segments, std::size_t Count) noexcept;

    // What was read; all empty before a read and after one that did not give Read.
    bool Ended() const noexcept { return FEnded; } // DT_NULL came before the section's end
    bool TooMany() const noexcept { return FTooMany; } // more than MaxNeeded libraries: the rest are not kept
    std::size_t NeededCount() const noexcept { return FNeededCount; }
    // The I-th needed library's name, or null when it does not lie, ended, in the string table.
    const char* Needed(std::size_t I) const noexcept { return String(FNeeded[I]); }
    bool HasRunPath() const noexcept { return FRunPath.Given; } // DT_RUNPATH
    bool HasRPath() const noexcept { return FRPath.Given; }     // DT_RPATH, the old kind
    // The run path's text; null when there is none or its string is not whole in the table.
    const char* RunPath() const noexcept { return FRunPath.Given ? String(FRunPath.Offset) : nullptr; }
    const char* RPath() const noexcept { return FRPath.Given ? String(FRPath.Offset) : nullptr; }
    // The string at Offset of the string table; null unless it lies there whole, with its NUL,
    // and was read (the strings named by the entries above are).
    const char* String(std::uint64_t Offset) const noexcept;

private:
    TRead ReadSection(int File, const unsigned char* Head, std::size_t HeadSize, const Elf64_Phdr& Dynamic,
        const TSegment* Segments, std::size_t Count, bool MayAllocate);
    void Clear() noexcept;
    bool Parse(const Elf64_Dyn* Entries, std::size_t Count) noexcept;
    TRead ReadStrings(int File, const unsigned char* Head, std::size_t HeadSize, std::uint64_t Table,
        bool MayAllocate);

    // A string an entry may name: whether it does, and where in the table.
    struct TName {
        bool Given = false;
        std::uint64_t Offset = 0;
    };

    std::uint64_t FNeeded[MaxNeeded]; // string offsets; only the first FNeededCount are set
    std::size_t FNeededCount = 0;
    bool FTooMany = false;
    bool FEnded = false;
    TName FRunPath;
    TName FRPath;
    bool FHasStrings = false;
    std::uint64_t FStringsAddress = 0; // DT_STRTAB: an address once loaded
    std::uint64_t FStringsSize = 0;
    // The strings read: Bytes[0] is the table's byte First; in the file's head, Window or Whole.
    const char* FBytes = nullptr;
    std::uint64_t FFirst = 0;
    std::uint64_t FSize = 0;
    char FWindow[4096];
    std::string FWhole;
};

} // namespace ModuleFile

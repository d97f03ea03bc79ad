#include "DynamicSection.h"

#include <vector>

namespace ModuleFile {

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char ThisByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char ThisByteOrder = ELFDATA2MSB;
#endif

// Bounds for what a dynamic section and its string table may take; more is damage.
constexpr std::uint64_t MaxSection = 1 << 20;
constexpr std::uint64_t MaxStrings = 1 << 20;
// How far past the last string named the window reaches: longer names are not judged from it.
constexpr std::uint64_t MaxName = 512;

// Where the address lies in the file, when a loadable segment's file part holds Size bytes from
// it, all at offsets a read can be given.
bool FileOffset(const TSegment* Segments, std::size_t Count, std::uint64_t Address, std::uint64_t Size,
    std::uint64_t& Offset) noexcept
{
    for (std::size_t I = 0; I < Count; ++I) {
        const TSegment& S = Segments[I];
        if (Address >= S.Address && Address - S.Address < S.Size && Size <= S.Size - (Address - S.Address)
            && S.Offset <= std::uint64_t(INT64_MAX) - S.Size) {
            Offset = S.Offset + (Address - S.Address);
            return true;
        }
    }
    return false;
}

} // namespace

bool IsNativeElf(const unsigned char* Head, std::size_t Size, Elf64_Ehdr& Header) noexcept
{
    if (Size < sizeof Header)
        return false;
    std::memcpy(&Header, Head, sizeof Header);
    return std::memcmp(Header.e_ident, ELFMAG, SELFMAG) == 0 && Header.e_ident[EI_CLASS] == ELFCLASS64
        && Header.e_ident[EI_DATA] == ThisByteOrder;
}

void TDynamicSection::Clear() noexcept
{
    FNeededCount = 0;
    FTooMany = false;
    FEnded = false;
    FRunPath = {};
    FRPath = {};
    FHasStrings = false;
    FStringsAddress = 0;
    FStringsSize = 0;
    FBytes = nullptr;
    FFirst = 0;
    FSize = 0;
}

const char* TDynamicSection::String(std::uint64_t Offset) const noexcept
{
    if (Offset >= FStringsSize || Offset < FFirst || Offset - FFirst >= FSize)
        return nullptr;
    const char* Start = FBytes + (Offset - FFirst);
    return std::memchr(Start, '\0', FSize - (Offset - FFirst)) ? Start : nullptr;
}

// True once DT_NULL ends the section.
bool TDynamicSection::Parse(const Elf64_Dyn* Entries, std::size_t Count) noexcept
{
    for (std::size_t I = 0; I < Count; ++I) {
        const Elf64_Dyn& E = Entries[I];
        switch (E.d_tag) {
        case DT_NULL:
            FEnded = true;
            return true;
        case DT_NEEDED:
            if (FNeededCount < MaxNeeded)
                FNeeded[FNeededCount++] = E.d_un.d_val;
            else
                FTooMany = true;
            break;
        case DT_RUNPATH:
            FRunPath = {true, E.d_un.d_val};
            break;
        case DT_RPATH:
            FRPath = {true, E.d_un.d_val};
            break;
        case DT_STRTAB:
            FStringsAddress = E.d_un.d_ptr;
            FHasStrings = true;
            break;
        case DT_STRSZ:
            FStringsSize = E.d_un.d_val;
            break;
        default:
            break;
        }
    }
    return false;
}

TDynamicSection::TRead TDynamicSection::ReadStrings(int File, const unsigned char* Head, std::size_t HeadSize,
    std::uint64_t Table, bool MayAllocate)
{
    // Only the strings named are wanted: from the first to a little past the last.
    std::uint64_t Low = UINT64_MAX;
    std::uint64_t High = 0;
    auto Want = [&](TName Name) {
        if (Name.Given) {
            Low = std::min(Low, Name.Offset);
            High = std::max(High, Name.Offset);
        }
    };
    Want(FRunPath);
    Want(FRPath);
    for (std::size_t I = 0; I < FNeededCount; ++I)
        Want({true, FNeeded[I]});
    // The table is small (MaxStrings): no sum here overflows.
    const std::uint64_t End = High >= FStringsSize ? FStringsSize : std::min(FStringsSize, High + MaxName);
    if (Low >= End)
        return TRead::Read; // nothing named lies in the table
    FFirst = Low;
    FSize = End - Low;
    const std::uint64_t From = Table + Low;
    if (From <= HeadSize && FSize <= HeadSize - From)
        FBytes = reinterpret_cast<const char*>(Head + From);
    else if (FSize <= sizeof FWindow && ReadAllAt(File, FWindow, FSize, static_cast<off_t>(From)))
        FBytes = FWindow;
    else
        FBytes = nullptr;
    // A name that runs past the window (all that share the last one's end) is read from the
    // whole table, where that may be allocated.
    if (FBytes && (End == FStringsSize || String(High)))
        return TRead::Read;
    if (!MayAllocate)
        return FBytes ? TRead::Read : TRead::Unreadable;
    FWhole.assign(FStringsSize, '\0');
    if (!ReadAllAt(File, FWhole.data(), FWhole.size(), static_cast<off_t>(Table)))
        return TRead::Unreadable;
    FBytes = FWhole.data();
    FFirst = 0;
    FSize = FWhole.size();
    return TRead::Read;
}

TDynamicSection::TRead TDynamicSection::ReadSection(int File, const unsigned char* Head, std::size_t HeadSize,
    const Elf64_Phdr& Dynamic, const TSegment* Segments, std::size_t Count, bool MayAllocate)
{
    Clear();
    if (Dynamic.p_filesz < sizeof(Elf64_Dyn))
        return TRead::Nothing;
    // Read in pieces up to DT_NULL: the entries a module has lie within the first one.
    Elf64_Dyn Piece[128];
    const std::uint64_t Size = std::min(Dynamic.p_filesz, MaxSection) / sizeof(Elf64_Dyn) * sizeof(Elf64_Dyn);
    for (std::uint64_t Done = 0; Done < Size;) {
        const std::size_t Bytes = static_cast<std::size_t>(std::min<std::uint64_t>(Size - Done, sizeof Piece));
        const std::uint64_t At = Dynamic.p_offset > UINT64_MAX - Done ? UINT64_MAX : Dynamic.p_offset + Done;
        if (At <= HeadSize && Bytes <= HeadSize - At)
            std::memcpy(Piece, Head + At, Bytes);
        else if (At > static_cast<std::uint64_t>(INT64_MAX) || !ReadAllAt(File, Piece, Bytes, static_cast<off_t>(At))) {
            Clear();
            return TRead::Unreadable;
        }
        if (Parse(Piece, Bytes / sizeof(Elf64_Dyn)))
            break;
        Done += Bytes;
    }
    if (FEnded && FNeededCount == 0 && !FTooMany && !FRunPath.Given && !FRPath.Given)
        return TRead::Nothing;
    // The string table is named by its address once loaded: found in the file through the
    // loadable segment that holds it.
    std::uint64_t Table = 0;
    TRead Result = TRead::Unreadable;
    if (FHasStrings && FStringsSize != 0 && FStringsSize <= MaxStrings
        && FileOffset(Segments, Count, FStringsAddress, FStringsSize, Table))
        Result = ReadStrings(File, Head, HeadSize, Table, MayAllocate);
    if (Result != TRead::Read)
        Clear();
    return Result;
}

TDynamicSection::TRead TDynamicSection::Read(int File, const unsigned char* Head, std::size_t HeadSize,
    const Elf64_Phdr& Dynamic, const TSegment* Segments, std::size_t Count) noexcept
{
    return ReadSection(File, Head, HeadSize, Dynamic, Segments, Count, false);
}

TDynamicSection::TRead TDynamicSection::ReadFile(int File, std::uint64_t FileSize)
{
    Clear();
    // The head is read into the window, where the strings that lie in it stay for String
    // once this returns; a window read later needs nothing of the head any more.
    static_assert(sizeof FWindow == HeadSize);
    auto* Head = reinterpret_cast<unsigned char*>(FWindow);
    const std::size_t Want = FileSize < HeadSize ? static_cast<std::size_t>(FileSize) : HeadSize;
    Elf64_Ehdr Header;
    if (Want < sizeof Header || !ReadAllAt(File, Head, Want, 0) || !IsNativeElf(Head, Want, Header))
        return TRead::Unreadable;
    Elf64_Phdr Dynamic {};
    TSegment Segments[16];
    std::size_t Count = 0;
    std::size_t Loadable = 0;
    const bool Walked = ForEachProgramHeader(File, Head, Want, Header, [&](std::size_t, const Elf64_Phdr& P) {
        if (P.p_type == PT_DYNAMIC)
            Dynamic = P;
        else if (P.p_type == PT_LOAD && Loadable++ < std::size(Segments))
            Segments[Count++] = {P.p_vaddr, P.p_offset, P.p_filesz};
        return true;
    });
    if (!Walked || Header.e_phnum == 0)
        return TRead::Unreadable;
    if (Loadable <= Count)
        return ReadSection(File, Head, Want, Dynamic, Segments, Count, true);
    std::vector<TSegment> All;
    All.reserve(Loadable);
    ForEachProgramHeader(File, Head, Want, Header, [&](std::size_t, const Elf64_Phdr& P) {
        if (P.p_type == PT_LOAD)
            All.push_back({P.p_vaddr, P.p_offset, P.p_filesz});
        return true;
    });
    return ReadSection(File, Head, Want, Dynamic, All.data(), All.size(), true);
}

} // namespace ModuleFile

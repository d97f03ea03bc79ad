#include <platform/SysUtils.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct TSearchState {
    struct TEntry {
        std::uint32_t Name = 0;   // offset in Names
        std::uint32_t Length = 0;
        int Attr = 0;
        std::int64_t Size = 0;
        std::int64_t Time = 0;
    };
    TSearchState() = default;
    TSearchState(const TSearchState&) = delete;
    TSearchState& operator=(const TSearchState&) = delete;
    ~TSearchState()
    {
        if (Dir)
            closedir(Dir);
    }

    std::string_view NameOf(const TEntry& E) const { return {Names.data() + E.Name, E.Length}; }

    // Every name found, each ended by a NUL, in one block: no allocation per entry, and the
    // names FindAhead hands out stay where they are until FindClose.
    std::string Names;
    std::vector<TEntry> Entries;
    std::vector<std::uint32_t> Order; // Entries in byte order of their names
    std::size_t Next = 0;
    // Kept open for the caller to open entries relative to it: no path lookup per file.
    DIR* Dir = nullptr;
};

TSearchRec::TSearchRec() = default;
TSearchRec::~TSearchRec() = default;

namespace {

constexpr int NoMoreFiles = ENOENT;

bool IsContinuationByte(char C)
{
    return (static_cast<unsigned char>(C) & 0xC0) == 0x80;
}

// '*' stands for any run of bytes, '?' for one character (a whole UTF-8 sequence).
bool Glob(std::string_view Mask, std::string_view Name)
{
    std::size_t M = 0;
    std::size_t N = 0;
    std::size_t StarM = std::string_view::npos;
    std::size_t StarN = 0;
    while (N < Name.size()) {
        if (M < Mask.size() && Mask[M] == '?') {
            ++M;
            ++N;
            while (N < Name.size() && IsContinuationByte(Name[N]))
                ++N;
        } else if (M < Mask.size() && Mask[M] == '*') {
            StarM = M++;
            StarN = N;
        } else if (M < Mask.size() && Mask[M] == Name[N]) {
            ++M;
            ++N;
        } else if (StarM != std::string_view::npos) {
            M = StarM + 1;
            N = ++StarN;
        } else {
            return false;
        }
    }
    while (M < Mask.size() && Mask[M] == '*')
        ++M;
    return M == Mask.size();
}

// A mask, looked at once for a whole search. A mask ending in "." also takes names that have
// no extension at all, so "RE*." finds "README" as well as "RE.". Not "*." alone: that is any
// name followed by "." and an empty extension, and names without a dot (programs, here) are no
// such names.
class TMask {
public:
    explicit TMask(std::string_view Mask)
        : FMask(Mask)
        , FLiteral(Mask.starts_with('*') ? Mask.substr(1) : Mask)
        // The usual masks, "*.so" or a plain name, need no backtracking: a suffix, or the name itself.
        , FSimple(FLiteral.find_first_of("*?") == std::string_view::npos)
        , FOrBare(Mask != "*." && !Mask.empty() && Mask.back() == '.')
    {
    }

    bool Matches(std::string_view Name) const
    {
        if (FSimple ? (FLiteral.size() == FMask.size() ? Name == FMask : Name.ends_with(FLiteral)) : Glob(FMask, Name))
            return true;
        return FOrBare && Name.find('.') == std::string_view::npos && Glob(FMask.substr(0, FMask.size() - 1), Name);
    }

private:
    std::string_view FMask;
    std::string_view FLiteral;
    bool FSimple;
    bool FOrBare;
};

int KindOf(mode_t Mode)
{
    if (S_ISREG(Mode))
        return faArchive;
    if (S_ISDIR(Mode))
        return faDirectory;
    return faSysFile;
}

int KindOf(unsigned char Type)
{
    if (Type == DT_REG)
        return faArchive;
    if (Type == DT_DIR)
        return faDirectory;
    return faSysFile;
}

void Fill(TSearchRec& F, const TSearchState& S, const TSearchState::TEntry& E)
{
    F.Name.assign(S.NameOf(E)); // copied: FindAhead hands out names until FindClose
    F.Attr = E.Attr;
    F.Size = E.Size;
    F.Time = E.Time;
}

} // namespace

int FindFirst(const AnsiString& Path, int Attr, TSearchRec& F)
{
    F.State.reset();
    F.Name.clear();
    F.Size = 0;
    F.Time = 0;
    F.Attr = 0;

    const std::size_t Slash = Path.rfind(PathDelim);
    const AnsiString Folder = Slash == AnsiString::npos ? AnsiString(".") : Path.substr(0, Slash == 0 ? 1 : Slash);
    const TMask Mask(Slash == AnsiString::npos ? std::string_view(Path) : std::string_view(Path).substr(Slash + 1));

    auto State = std::make_unique<TSearchState>();
    DIR* Dir = State->Dir = opendir(Folder.c_str());
    if (!Dir)
        return errno ? errno : NoMoreFiles;
    const int Fd = dirfd(Dir);
    // Size, time and the read-only bit cost a stat per entry; only a caller that asks for them pays.
    const bool Detail = (Attr & (faReadOnly | faArchive)) != 0;

    while (const dirent* E = readdir(Dir)) {
        const std::string_view Name(E->d_name);
        if (Name == "." || Name == "..")
            continue;
        if (!Mask.Matches(Name))
            continue;
        const bool Hidden = Name.front() == '.';
        if (Hidden && !(Attr & faHidden))
            continue;

        struct stat St {};
        bool HaveStat = false;
        unsigned char Type = E->d_type;
        if (Type == DT_UNKNOWN) {
            if (fstatat(Fd, E->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since readdir
            Type = static_cast<unsigned char>(IFTODT(St.st_mode));
            HaveStat = Type != DT_LNK;
        }
        int Extra = Hidden ? faHidden : 0;
        int Kind = 0;
        if (Type == DT_LNK) {
            Extra |= faSymLink;
            HaveStat = fstatat(Fd, E->d_name, &St, 0) == 0;
            Kind = HaveStat ? KindOf(St.st_mode) : faSysFile; // a broken link is no ordinary file
        } else {
            Kind = HaveStat ? KindOf(St.st_mode) : KindOf(Type);
        }
        if (Kind == faDirectory && !(Attr & faDirectory))
            continue;
        if (Kind == faSysFile && !(Attr & faSysFile))
            continue;

        // Offsets are 32 bits: a folder whose names fill 4 GiB is not searched at all.
        if (State->Names.size() + Name.size() + 1 > UINT32_MAX)
            return EOVERFLOW;
        TSearchState::TEntry Entry;
        Entry.Name = static_cast<std::uint32_t>(State->Names.size());
        Entry.Length = static_cast<std::uint32_t>(Name.size());
        State->Names.append(Name).push_back('\0');
        Entry.Attr = Kind | Extra;
        if (Detail) {
            if (!HaveStat)
                HaveStat = fstatat(Fd, E->d_name, &St, 0) == 0;
            if (HaveStat) {
                Entry.Size = static_cast<std::int64_t>(St.st_size);
                Entry.Time = static_cast<std::int64_t>(St.st_mtime);
                if (!(St.st_mode & S_IWUSR))
                    Entry.Attr |= faReadOnly;
            }
        }
        State->Entries.push_back(std::move(Entry));
    }

    if (State->Entries.empty())
        return NoMoreFiles;
    // Sorting indexes moves nothing but integers; string views compare as unsigned bytes.
    const TSearchState& Found = *State;
    State->Order.resize(Found.Entries.size());
    for (std::size_t I = 0; I < Found.Entries.size(); ++I)
        State->Order[I] = static_cast<std::uint32_t>(I);
    std::sort(State->Order.begin(), State->Order.end(), [&Found](std::uint32_t A, std::uint32_t B) {
        return Found.NameOf(Found.Entries[A]) < Found.NameOf(Found.Entries[B]);
    });
    F.State = std::move(State);
    return FindNext(F);
}

int FindNext(TSearchRec& F)
{
    if (!F.State || F.State->Next >= F.State->Entries.size())
        return NoMoreFiles;
    Fill(F, *F.State, F.State->Entries[F.State->Order[F.State->Next++]]);
    return 0;
}

void FindClose(TSearchRec& F)
{
    F.State.reset();
}

int FindFolder(const TSearchRec& F) noexcept
{
    return F.State && F.State->Dir ? dirfd(F.State->Dir) : -1;
}

std::size_t FindRemaining(const TSearchRec& F) noexcept
{
    return F.State ? F.State->Entries.size() - F.State->Next : 0;
}

const char* FindAhead(const TSearchRec& F, std::size_t Ahead) noexcept
{
    if (!F.State || F.State->Next == 0 || Ahead > FindRemaining(F))
        return nullptr;
    return F.State->Names.data() + F.State->Entries[F.State->Order[F.State->Next - 1 + Ahead]].Name;
}

AnsiString ExtractFilePath(const AnsiString& FileName)
{
    const std::size_t Slash = FileName.rfind(PathDelim);
    return Slash == AnsiString::npos ? AnsiString() : FileName.substr(0, Slash + 1);
}

AnsiString ExtractFileName(const AnsiString& FileName)
{
    const std::size_t Slash = FileName.rfind(PathDelim);
    return Slash == AnsiString::npos ? FileName : FileName.substr(Slash + 1);
}

AnsiString IncludeTrailingPathDelimiter(const AnsiString& S)
{
    if (LastChar(S) == PathDelim)
        return S;
    return S + PathDelim;
}

char LastChar(const AnsiString& S) noexcept
{
    return S.empty() ? '\0' : S.back();
}

AnsiString ProgramFileName()
{
    AnsiString Buffer(256, '\0');
    for (;;) {
        const ssize_t N = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
        if (N < 0)
            return AnsiString();
        if (static_cast<std::size_t>(N) < Buffer.size()) {
            Buffer.resize(static_cast<std::size_t>(N));
            return Buffer;
        }
        Buffer.resize(Buffer.size() * 2);
    }
}

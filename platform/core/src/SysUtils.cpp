#include <platform/SysUtils.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct TSearchState {
    struct TEntry {
        AnsiString Name;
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
    // The usual masks, "*.so" or a plain name, need no backtracking: a suffix, or the name itself.
    const std::string_view Literal = Mask.starts_with('*') ? Mask.substr(1) : Mask;
    if (Literal.find_first_of("*?") == std::string_view::npos)
        return Literal.size() == Mask.size() ? Name == Mask : Name.ends_with(Literal);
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

// A mask ending in "." also takes names that have no extension at all, so "RE*." finds
// "README" as well as "RE.". Not "*." alone: that is any name followed by "." and an empty
// extension, and names without a dot (programs, here) are no such names.
bool MatchesMask(std::string_view Mask, std::string_view Name)
{
    if (Glob(Mask, Name))
        return true;
    return Mask != "*." && !Mask.empty() && Mask.back() == '.' && Name.find('.') == std::string_view::npos
        && Glob(Mask.substr(0, Mask.size() - 1), Name);
}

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

void Fill(TSearchRec& F, const TSearchState::TEntry& E)
{
    F.Name = E.Name; // copied: FindAhead hands out names until FindClose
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
    const std::string_view Mask = Slash == AnsiString::npos ? std::string_view(Path)
                                                            : std::string_view(Path).substr(Slash + 1);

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
        if (!MatchesMask(Mask, Name))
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

        TSearchState::TEntry Entry;
        Entry.Name = AnsiString(Name);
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
    // Sorting indexes moves nothing but integers; std::string compares as unsigned bytes.
    const std::vector<TSearchState::TEntry>& Entries = State->Entries;
    State->Order.resize(Entries.size());
    for (std::size_t I = 0; I < Entries.size(); ++I)
        State->Order[I] = static_cast<std::uint32_t>(I);
    std::sort(State->Order.begin(), State->Order.end(),
        [&Entries](std::uint32_t A, std::uint32_t B) { return Entries[A].Name < Entries[B].Name; });
    F.State = std::move(State);
    return FindNext(F);
}

int FindNext(TSearchRec& F)
{
    if (!F.State || F.State->Next >= F.State->Entries.size())
        return NoMoreFiles;
    Fill(F, F.State->Entries[F.State->Order[F.State->Next++]]);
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
    return F.State->Entries[F.State->Order[F.State->Next - 1 + Ahead]].Name.c_str();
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

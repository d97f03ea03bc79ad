#include "VetCache.h"

#include <platform/Descriptors.h>
#include <platform/SysUtils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* FormatLine = "ryvo-plugin-verdicts 4";
// A verdict whose texts are longer is vetted again next time rather than kept.
constexpr std::size_t MaxTextSize = 4096;
// serial, maker, the identity's five numbers, outcome, stage, icon, signal, exit status,
// wait, icon handle, path, name, message, reason.
constexpr std::size_t PathField = 14;
// A walk: "walk", serial, maker, the folder's identity (five numbers), folder, extension, the
// number of names; then the names, in walk order.
constexpr std::size_t WalkFields = 11;
constexpr std::size_t WalkFolderField = 8;

// Tabs and line ends separate fields and entries; everything else passes through.
void PutText(std::string& Out, const AnsiString& Text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (const char C : Text) {
        const auto Byte = static_cast<unsigned char>(C);
        if (Byte < 0x20 || Byte == '%' || Byte == 0x7f) {
            Out += '%';
            Out += Hex[Byte >> 4];
            Out += Hex[Byte & 15];
        } else {
            Out += C;
        }
    }
}

int HexDigit(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

bool GetText(std::string_view Field, AnsiString& Text)
{
    Text.clear();
    if (Field.find('%') == std::string_view::npos) {
        Text.assign(Field);
        return true;
    }
    for (std::size_t I = 0; I < Field.size(); ++I) {
        if (Field[I] != '%') {
            Text += Field[I];
            continue;
        }
        if (I + 2 >= Field.size())
            return false;
        const int High = HexDigit(Field[I + 1]);
        const int Low = HexDigit(Field[I + 2]);
        if (High < 0 || Low < 0)
            return false;
        Text += static_cast<char>(High * 16 + Low);
        I += 2;
    }
    return true;
}

// Decimal digits only, with a leading minus where Min allows it.
template <class T>
bool GetNumber(std::string_view Field, T& Value, long long Min, long long Max)
{
    const bool Negative = !Field.empty() && Field[0] == '-';
    if (Negative)
        Field.remove_prefix(1);
    if (Field.empty() || Field.size() > 19)
        return false;
    unsigned long long N = 0;
    for (const char C : Field) {
        if (C < '0' || C > '9')
            return false;
        N = N * 10 + static_cast<unsigned>(C - '0');
    }
    if (N > static_cast<unsigned long long>(INT64_MAX))
        return false;
    const long long Signed = Negative ? -static_cast<long long>(N) : static_cast<long long>(N);
    if (Signed < Min || Signed > Max)
        return false;
    Value = static_cast<T>(Signed);
    return true;
}

bool GetUnsigned(std::string_view Field, std::uint64_t& Value)
{
    if (Field.empty() || Field.size() > 20)
        return false;
    std::uint64_t N = 0;
    for (const char C : Field) {
        if (C < '0' || C > '9')
            return false;
        if (__builtin_mul_overflow(N, 10u, &N) || __builtin_add_overflow(N, static_cast<unsigned>(C - '0'), &N))
            return false;
    }
    Value = N;
    return true;
}

// Fields of one line, as views into it; false when there are not exactly Count.
bool Split(std::string_view Line, std::string_view* Fields, std::size_t Count)
{
    std::size_t Found = 0;
    for (;;) {
        const std::size_t Tab = Line.find('\t');
        if (Found == Count)
            return false;
        Fields[Found++] = Line.substr(0, Tab);
        if (Tab == std::string_view::npos)
            return Found == Count;
        Line.remove_prefix(Tab + 1);
    }
}

// The first Count fields of a line that has more; Rest is what follows the tab after them.
// False when there are not that many, or nothing follows.
bool SplitHead(std::string_view Line, std::string_view* Fields, std::size_t Count, std::string_view& Rest)
{
    for (std::size_t Found = 0; Found < Count; ++Found) {
        const std::size_t Tab = Line.find('\t');
        if (Tab == std::string_view::npos)
            return false;
        Fields[Found] = Line.substr(0, Tab);
        Line.remove_prefix(Tab + 1);
    }
    Rest = Line;
    return true;
}

// The fields of one line, taken in order in one pass: a number is read as its digits are
// found, with the checks of GetNumber and GetUnsigned.
class TFields {
public:
    explicit TFields(std::string_view Line) : FAt(Line.data()), FEnd(Line.data() + Line.size()) { }

    bool Unsigned(std::uint64_t& Value)
    {
        const char* const Start = FAt;
        std::uint64_t N = 0;
        for (; FAt < FEnd && *FAt != '\t'; ++FAt) {
            const unsigned Digit = static_cast<unsigned char>(*FAt) - unsigned('0');
            if (Digit > 9 || __builtin_mul_overflow(N, 10u, &N) || __builtin_add_overflow(N, Digit, &N))
                return false;
        }
        if (FAt == Start || FAt - Start > 20)
            return false;
        ++FAt; // past the tab, or past the end after the line's last field
        Value = N;
        return true;
    }
    template <class T>
    bool Number(T& Value, long long Min, long long Max)
    {
        const bool Negative = FAt < FEnd && *FAt == '-';
        if (Negative)
            ++FAt;
        const char* const Start = FAt;
        unsigned long long N = 0;
        for (; FAt < FEnd && *FAt != '\t'; ++FAt) {
            const unsigned Digit = static_cast<unsigned char>(*FAt) - unsigned('0');
            if (Digit > 9)
                return false;
            N = N * 10 + Digit; // 19 digits at most, which cannot overflow
        }
        if (FAt == Start || FAt - Start > 19 || N > static_cast<unsigned long long>(INT64_MAX))
            return false;
        ++FAt;
        const long long Signed = Negative ? -static_cast<long long>(N) : static_cast<long long>(N);
        if (Signed < Min || Signed > Max)
            return false;
        Value = static_cast<T>(Signed);
        return true;
    }
    bool Text(std::string_view& Field)
    {
        if (FAt > FEnd)
            return false;
        const auto* Tab = static_cast<const char*>(std::memchr(FAt, '\t', static_cast<std::size_t>(FEnd - FAt)));
        const char* const Stop = Tab ? Tab : FEnd;
        Field = std::string_view(FAt, static_cast<std::size_t>(Stop - FAt));
        FAt = Stop + 1;
        return true;
    }
    // Nothing follows the field last taken.
    bool Done() const noexcept { return FAt == FEnd + 1; }
    // What follows the fields taken so far.
    std::string_view Rest() const noexcept
    {
        return FAt > FEnd ? std::string_view() : std::string_view(FAt, static_cast<std::size_t>(FEnd - FAt));
    }

private:
    const char* FAt;
    const char* FEnd;
};

// Eight bytes at a time: paths are hashed once per entry read and once per file looked up.
std::uint64_t Hash(std::string_view Text)
{
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t H = Text.size() * Multiplier;
    std::size_t At = 0;
    for (; At + 8 <= Text.size(); At += 8) {
        std::uint64_t Word;
        std::memcpy(&Word, Text.data() + At, 8);
        H = (H ^ Word) * Multiplier;
        H ^= H >> 29;
    }
    std::uint64_t Tail = 0;
    if (At < Text.size())
        std::memcpy(&Tail, Text.data() + At, Text.size() - At);
    H = (H ^ Tail) * Multiplier;
    return H ^ (H >> 32);
}

// A file's identity as five fields.
bool GetIdentity(const std::string_view* F, TFileIdentity& Identity)
{
    return GetUnsigned(F[0], Identity.Device) && GetUnsigned(F[1], Identity.Inode)
        && GetNumber(F[2], Identity.Size, 0, INT64_MAX) && GetNumber(F[3], Identity.Modified, INT64_MIN, INT64_MAX)
        && GetNumber(F[4], Identity.Changed, INT64_MIN, INT64_MAX);
}

void PutIdentity(std::string& Out, const TFileIdentity& Identity)
{
    char Numbers[112];
    std::snprintf(Numbers, sizeof Numbers, "%llu\t%llu\t%lld\t%lld\t%lld\t",
        static_cast<unsigned long long>(Identity.Device), static_cast<unsigned long long>(Identity.Inode),
        static_cast<long long>(Identity.Size), static_cast<long long>(Identity.Modified),
        static_cast<long long>(Identity.Changed));
    Out += Numbers;
}

// A text field holds only escapes that GetText takes.
bool ValidText(std::string_view Field)
{
    for (std::size_t I = Field.find('%'); I != std::string_view::npos; I = Field.find('%', I + 3))
        if (I + 2 >= Field.size() || HexDigit(Field[I + 1]) < 0 || HexDigit(Field[I + 2]) < 0)
            return false;
    return true;
}

// The path field as text: itself where it holds no escape, else decoded into Scratch.
bool PathOf(std::string_view Field, AnsiString& Scratch, std::string_view& Path)
{
    if (Field.find('%') == std::string_view::npos) {
        Path = Field;
        return true;
    }
    if (!GetText(Field, Scratch))
        return false;
    Path = Scratch;
    return true;
}

// One entry line of a cache file, as views into its text.
struct TLine {
    std::uint64_t Serial = 0;
    std::uint64_t Hash = 0; // of the path, for entries of the maker asked for
    std::uint32_t Maker = 0;
    std::string_view Whole; // without its line end
    std::string_view Rest;  // from the third field on
    std::string_view Path;  // the path field, still escaped
};

// One walk line, as views into its text.
struct TWalkLine {
    std::uint64_t Serial = 0;
    std::uint32_t Maker = 0;
    std::string_view Whole;
    std::string_view Rest; // from the folder's identity on
};

// The folder and extension fields of a walk line's text from the folder's identity on: what
// tells one walk from another of the same maker.
std::string_view WalkKey(std::string_view Rest)
{
    std::string_view F[WalkFields - 3];
    std::string_view After;
    if (!SplitHead(Rest, F, WalkFields - 3, After))
        return {};
    const std::string_view& Folder = F[WalkFolderField - 3];
    const std::string_view& Extension = F[WalkFolderField - 2];
    return Rest.substr(static_cast<std::size_t>(Folder.data() - Rest.data()),
        static_cast<std::size_t>(Extension.data() + Extension.size() - Folder.data()));
}

// A walk line checked whole: its head in F, its names in Names, as many as it says and none empty.
bool CheckWalk(std::string_view Line, std::string_view* F, std::string_view& Names)
{
    TFileIdentity Identity;
    std::uint64_t Count = 0;
    if (!SplitHead(Line, F, WalkFields, Names) || !GetIdentity(F + 3, Identity) || F[WalkFolderField].empty()
        || !ValidText(F[WalkFolderField]) || !ValidText(F[WalkFolderField + 1]) || !GetUnsigned(F[10], Count))
        return false;
    std::uint64_t Found = 0;
    for (std::string_view Rest = Names;; ++Found) {
        const std::size_t Tab = Rest.find('\t');
        const std::string_view Name = Rest.substr(0, Tab);
        if (Name.empty() || !ValidText(Name))
            return false;
        if (Tab == std::string_view::npos)
            break;
        Rest.remove_prefix(Tab + 1);
    }
    return Found + 1 == Count;
}

struct TParsed {
    std::vector<AnsiString> Makers;
    std::uint32_t Mine = UINT32_MAX; // the maker asked for, once its line is read
    std::vector<TWalkLine> Walks;
    std::vector<TLine> Lines;
    std::uint64_t LastSerial = 0;
};

// Checks every line without keeping anything but views: entries of Maker wholly, the others
// only as far as merging them needs. False when any is not well formed. OnMine(Line, Numbers,
// Path) is called for each entry of Maker with its numbers decoded and its path as text; Out.Lines
// holds every entry only when KeepLines.
template <class TOnMine>
bool Parse(std::string_view Text, const AnsiString& Wanted, TParsed& Out, bool KeepLines, TOnMine&& OnMine)
{
    Out = {};
    std::string_view Line;
    auto NextLine = [&Text, &Line] {
        const std::size_t End = Text.find('\n');
        if (End == std::string_view::npos)
            return false; // an empty rest, or one cut short
        Line = Text.substr(0, End);
        Text.remove_prefix(End + 1);
        return true;
    };
    if (!NextLine() || Line != FormatLine)
        return false;
    if (KeepLines)
        Out.Lines.reserve(Text.size() / 128); // about the size of an entry
    bool Entries = false;
    TVetVerdict Scratch;
    AnsiString ScratchPath;
    while (!Text.empty()) {
        if (!NextLine())
            return false;
        if (Line.substr(0, 6) == "maker\t") {
            std::string_view M[3];
            std::uint64_t Number = 0;
            AnsiString Maker;
            if (Entries || !Out.Walks.empty() || !Split(Line, M, 3) || !GetUnsigned(M[1], Number)
                || Number != Out.Makers.size()
                || !GetText(M[2], Maker))
                return false;
            if (Maker == Wanted)
                Out.Mine = static_cast<std::uint32_t>(Out.Makers.size());
            Out.Makers.push_back(std::move(Maker));
            continue;
        }
        if (Line.substr(0, 5) == "walk\t") {
            std::string_view W[WalkFields];
            std::string_view Names;
            TWalkLine Walk;
            std::uint64_t Maker = 0;
            if (Entries || !CheckWalk(Line, W, Names) || !GetUnsigned(W[1], Walk.Serial)
                || !GetUnsigned(W[2], Maker) || Maker >= Out.Makers.size())
                return false;
            Walk.Maker = static_cast<std::uint32_t>(Maker);
            Walk.Whole = Line;
            Walk.Rest = Line.substr(static_cast<std::size_t>(W[3].data() - Line.data()));
            Out.LastSerial = std::max(Out.LastSerial, Walk.Serial);
            Out.Walks.push_back(Walk);
            continue;
        }
        TLine Entry;
        TFields Fields(Line);
        std::uint64_t Maker = 0;
        if (!Fields.Unsigned(Entry.Serial) || !Fields.Unsigned(Maker) || Maker >= Out.Makers.size())
            return false;
        Entry.Maker = static_cast<std::uint32_t>(Maker);
        Entry.Whole = Line;
        Entry.Rest = Fields.Rest();
        std::string_view Texts[4]; // path, name, message, reason
        if (Maker == Out.Mine) {
            // Checked whole, without a copy of any text.
            TVetVerdict& V = Scratch;
            long long WaitedMs = 0;
            if (!Fields.Unsigned(V.Identity.Device) || !Fields.Unsigned(V.Identity.Inode)
                || !Fields.Number(V.Identity.Size, 0, INT64_MAX) || !Fields.Number(V.Identity.Modified, INT64_MIN, INT64_MAX)
                || !Fields.Number(V.Identity.Changed, INT64_MIN, INT64_MAX)
                || !Fields.Number(V.Outcome, 0, static_cast<int>(TVetOutcome::NoAnswer))
                || !Fields.Number(V.Stage, 0, static_cast<int>(TVetStage::Exit))
                || !Fields.Number(V.Icon, 0, static_cast<int>(TVetIcon::Unknown)) || !Fields.Number(V.Signal, 0, 1024)
                || !Fields.Number(V.ExitStatus, -1, 255) || !Fields.Number(WaitedMs, 0, 1LL << 40)
                || !Fields.Unsigned(V.IconHandle))
                return false;
            V.WaitedSeconds = static_cast<double>(WaitedMs) / 1000.0;
            V.FromCache = true;
            for (std::string_view& Text : Texts)
                if (!Fields.Text(Text) || !ValidText(Text))
                    return false;
        } else {
            std::string_view Skipped;
            for (std::size_t Field = 2; Field < PathField; ++Field)
                if (!Fields.Text(Skipped))
                    return false;
            for (std::string_view& Text : Texts)
                if (!Fields.Text(Text))
                    return false;
        }
        if (!Fields.Done() || Texts[0].empty())
            return false;
        Entry.Path = Texts[0];
        if (Maker == Out.Mine) {
            std::string_view Path;
            if (!PathOf(Entry.Path, ScratchPath, Path) || Path.empty())
                return false;
            Entry.Hash = Hash(Path);
            OnMine(Entry, Scratch, Path);
        }
        Out.LastSerial = std::max(Out.LastSerial, Entry.Serial);
        Entries = true;
        if (KeepLines)
            Out.Lines.push_back(Entry);
    }
    return true;
}

// Null when a file or folder with that status may be trusted, else why not.
const char* Distrust(const struct stat& St)
{
    if (St.st_uid != geteuid())
        return "belongs to another user";
    if (St.st_mode & (S_IWGRP | S_IWOTH))
        return "can be written by others";
    return nullptr;
}

enum class TOpened { Ok, Missing, Refused };

// Opens Name in Folder without following a link and without blocking; only a regular file
// of the user's that no one else may write is kept open. Why sets the reason for a refusal.
TOpened OpenTrusted(int Folder, const char* Name, int Flags, TFileDescriptor& Out, AnsiString& Why, off_t* Size = nullptr)
{
    const int Fd = openat(Folder, Name, Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (Fd < 0) {
        if (errno == ENOENT)
            return TOpened::Missing;
        Why = errno == ELOOP ? AnsiString("it is a symbolic link") : AnsiString("cannot open it: ") + std::strerror(errno);
        return TOpened::Refused;
    }
    struct stat St {};
    if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        close(Fd);
        Why = "it is not a regular file";
        return TOpened::Refused;
    }
    if (const char* Reason = Distrust(St)) {
        close(Fd);
        Why = AnsiString("it ") + Reason;
        return TOpened::Refused;
    }
    Out.Reset(Fd);
    if (Size)
        *Size = St.st_size;
    return TOpened::Ok;
}

// Size: the file's, as its status said when it was opened.
bool ReadAll(int Fd, off_t Size, std::string& Text)
{
    if (Size < 0 || static_cast<std::uint64_t>(Size) > 4 * TVetCache::MaxBytes)
        return false; // larger than any cache this code writes: something else is in the file
    Text.resize(static_cast<std::size_t>(Size));
    std::size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t Got = read(Fd, Text.data() + Done, Text.size() - Done);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            break;
        Done += static_cast<std::size_t>(Got);
    }
    Text.resize(Done);
    return true;
}

bool WriteWhole(int Fd, const std::string& Text)
{
    std::size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t Put = write(Fd, Text.data() + Done, Text.size() - Done);
        if (Put < 0 && errno == EINTR)
            continue;
        if (Put <= 0)
            return false;
        Done += static_cast<std::size_t>(Put);
    }
    return true;
}

// Every folder on the way, private to the user where this makes it.
bool MakeFolders(const AnsiString& Folder)
{
    for (std::size_t Slash = Folder.find('/', 1);; Slash = Folder.find('/', Slash + 1)) {
        const AnsiString Part = Folder.substr(0, Slash);
        if (!Part.empty() && mkdir(Part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (Slash == AnsiString::npos)
            return true;
    }
}

void PutEntry(std::string& Out, const AnsiString& Path, const TVetVerdict& V)
{
    PutIdentity(Out, V.Identity);
    char Numbers[160];
    std::snprintf(Numbers, sizeof Numbers, "%d\t%d\t%d\t%d\t%d\t%lld\t%llu\t", static_cast<int>(V.Outcome), static_cast<int>(V.Stage),
        static_cast<int>(V.Icon), V.Signal, V.ExitStatus, static_cast<long long>(V.WaitedSeconds * 1000.0 + 0.5),
        static_cast<unsigned long long>(V.IconHandle));
    Out += Numbers;
    PutText(Out, Path);
    for (const AnsiString* Text : {&V.Name, &V.Message, &V.Reason}) {
        Out += '\t';
        PutText(Out, *Text);
    }
}

} // namespace

TVetCache::TVetCache(AnsiString File, AnsiString Maker) : FFile(std::move(File)), FMaker(std::move(Maker))
{
    const std::size_t Slash = FFile.rfind('/');
    FFolder = Slash == AnsiString::npos ? AnsiString(".") : Slash == 0 ? AnsiString("/") : FFile.substr(0, Slash);
    FName = Slash == AnsiString::npos ? FFile : FFile.substr(Slash + 1);
}

AnsiString TVetCache::DefaultFile()
{
    const char* Cache = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as desktops do, so the cache never lands
    // wherever the host happens to run.
    if (Cache && Cache[0] == '/')
        return AnsiString(Cache) + "/ryvo/plugin-verdicts";
    AnsiString Home;
    if (const char* Env = std::getenv("HOME"); Env && Env[0] == '/') {
        Home = Env;
    } else {
        struct passwd Entry {};
        struct passwd* Found = nullptr;
        std::vector<char> Buffer(16384);
        if (getpwuid_r(getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found && Found->pw_dir
            && Found->pw_dir[0] == '/')
            Home = Found->pw_dir;
    }
    return Home.empty() ? AnsiString() : Home + "/.cache/ryvo/plugin-verdicts";
}

int TVetCache::OpenFolder(bool Create)
{
    if (FFile.empty() || FName.empty())
        return -1;
    if (Create && !MakeFolders(FFolder))
        return -1;
    const int Fd = open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) {
        if (errno != ENOENT)
            FProblem = "not using the verdict cache " + FFile + ": cannot open its folder " + FFolder + ": "
                + (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return -1;
    }
    struct stat St {};
    const char* Reason = fstat(Fd, &St) != 0 ? "cannot be looked at" : Distrust(St);
    if (Reason) {
        close(Fd);
        FProblem = "not using the verdict cache " + FFile + ": its folder " + FFolder + " " + Reason;
        return -1;
    }
    return Fd;
}

void TVetCache::Load()
{
    FText.clear();
    FEntries.clear();
    FSlots.clear();
    FEscaped.clear();
    FWalks.clear();
    FStored.clear();
    FNewWalk.clear();
    FProblem.clear();
    const TFileDescriptor Folder(OpenFolder(false));
    if (Folder.Get() < 0)
        return;
    TFileDescriptor File;
    AnsiString Why;
    off_t Size = 0;
    const TOpened Opened = OpenTrusted(Folder.Get(), FName.c_str(), O_RDONLY, File, Why, &Size);
    if (Opened == TOpened::Refused)
        FProblem = "not using the verdict cache " + FFile + ": " + Why;
    if (Opened != TOpened::Ok || !ReadAll(File.Get(), Size, FText) || !Index()) {
        FText.clear();
        FEntries.clear();
        FSlots.clear();
        FEscaped.clear();
        FWalks.clear();
    }
}

bool TVetCache::Index()
{
    TParsed Parsed;
    // Room for as many entries as a file of this size holds with lines of a usual length
    // (about 200 bytes), reserved once: they are not copied as they grow, and only the memory
    // they fill is touched.
    FEntries.reserve(FText.size() / 128);
    const bool Good = Parse(FText, FMaker, Parsed, false, [this](const TLine& Line, const TVetVerdict& V, std::string_view Path) {
        TEntry E;
        E.Hash = Line.Hash;
        E.Identity = V.Identity;
        E.IconHandle = V.IconHandle;
        E.WaitedSeconds = V.WaitedSeconds;
        E.Signal = V.Signal;
        E.ExitStatus = V.ExitStatus;
        E.Outcome = V.Outcome;
        E.Stage = V.Stage;
        E.Icon = V.Icon;
        E.Texts = static_cast<std::uint32_t>(Line.Path.data() - FText.data());
        E.TextsSize = static_cast<std::uint32_t>(Line.Whole.data() + Line.Whole.size() - Line.Path.data());
        if (Path.data() < FText.data() || Path.data() >= FText.data() + FText.size()) {
            // Escaped in the file: decoded once, kept where no later entry moves it.
            E.Escaped = static_cast<std::uint32_t>(FEscaped.size() + 1);
            FEscaped.emplace_back(Path);
        }
        FEntries.push_back(E);
    });
    if (!Good)
        return false;
    for (const TWalkLine& Walk : Parsed.Walks)
        if (Walk.Maker == Parsed.Mine)
            FWalks.push_back({static_cast<std::uint32_t>(Walk.Whole.data() - FText.data()),
                static_cast<std::uint32_t>(Walk.Whole.size())});
    // Open addressing by the path's hash; of equal paths the one later in the file, the newest, is kept.
    std::size_t Slots = 16;
    while (Slots < 2 * FEntries.size())
        Slots *= 2;
    FSlots.assign(Slots, 0);
    const std::size_t Mask = Slots - 1;
    for (std::uint32_t Index = 0; Index < FEntries.size(); ++Index) {
        const TEntry& E = FEntries[Index];
        for (std::size_t Slot = E.Hash & Mask;; Slot = (Slot + 1) & Mask) {
            std::uint32_t& Taken = FSlots[Slot];
            if (Taken == 0 || (FEntries[Taken - 1].Hash == E.Hash && PathOf(FEntries[Taken - 1]) == PathOf(E))) {
                Taken = Index + 1;
                break;
            }
        }
    }
    return true;
}

std::string_view TVetCache::PathOf(const TEntry& Entry) const
{
    if (Entry.Escaped)
        return FEscaped[Entry.Escaped - 1];
    const std::string_view Texts(FText.data() + Entry.Texts, Entry.TextsSize);
    return Texts.substr(0, Texts.find('\t'));
}

bool TVetCache::Find(double TimeoutSeconds, TVetVerdict& Verdict) const
{
    if (FSlots.empty())
        return false;
    const std::uint64_t Wanted = Hash(Verdict.Path);
    const std::size_t Mask = FSlots.size() - 1;
    const TEntry* Found = nullptr;
    for (std::size_t Slot = Wanted & Mask; FSlots[Slot] != 0; Slot = (Slot + 1) & Mask) {
        const TEntry& E = FEntries[FSlots[Slot] - 1];
        if (E.Hash == Wanted && PathOf(E) == Verdict.Path) {
            Found = &E;
            break;
        }
    }
    // Waiting longer might have brought an answer.
    if (!Found || (Found->Outcome == TVetOutcome::NoAnswer && Found->WaitedSeconds + 0.0005 < TimeoutSeconds))
        return false;
    // The path, then the name, the message and the reason; checked when the file was read.
    std::string_view Texts(FText.data() + Found->Texts, Found->TextsSize);
    std::string_view F[4];
    if (!Split(Texts, F, 4))
        return false;
    AnsiString Name;
    AnsiString Message;
    AnsiString Reason;
    if (!GetText(F[1], Name) || !GetText(F[2], Message) || !GetText(F[3], Reason))
        return false;
    TVetVerdict& V = Verdict;
    V.Name = std::move(Name);
    V.Message = std::move(Message);
    V.Reason = std::move(Reason);
    V.Outcome = Found->Outcome;
    V.Stage = Found->Stage;
    V.Icon = Found->Icon;
    V.IconHandle = Found->IconHandle;
    V.Signal = Found->Signal;
    V.ExitStatus = Found->ExitStatus;
    V.WaitedSeconds = Found->WaitedSeconds;
    V.Identity = Found->Identity;
    V.FromCache = true;
    return true;
}

void TVetCache::Store(const AnsiString& Path, const TVetVerdict& Verdict)
{
    if (Verdict.Outcome == TVetOutcome::NotVetted || Path.empty() || !Verdict.Identity.Known()
        || Verdict.Name.size() + Verdict.Message.size() + Verdict.Reason.size() + Path.size() > MaxTextSize)
        return;
    FStored.emplace_back(Path, Verdict);
}

bool TVetCache::FindWalk(const AnsiString& Folder, const AnsiString& Extension, const TFileIdentity& Identity,
    std::vector<TPluginFile>& Files) const
{
    if (FWalks.empty() || !Identity.Known())
        return false;
    std::string Key;
    PutText(Key, Folder);
    Key += '\t';
    PutText(Key, Extension);
    std::string_view W[WalkFields];
    std::string_view Names;
    for (const TWalk& Spot : FWalks) {
        const std::string_view Line(FText.data() + Spot.Offset, Spot.Size);
        TFileIdentity Stored;
        std::uint64_t Count = 0;
        if (!SplitHead(Line, W, WalkFields, Names) || WalkKey(Line.substr(static_cast<std::size_t>(W[3].data() - Line.data()))) != Key
            || !GetIdentity(W + 3, Stored) || !(Stored == Identity) || !GetUnsigned(W[10], Count))
            continue;
        std::vector<TPluginFile> Found;
        Found.reserve(static_cast<std::size_t>(Count));
        for (std::string_view Rest = Names;;) {
            const std::size_t Tab = Rest.find('\t');
            TPluginFile& File = Found.emplace_back();
            if (!GetText(Rest.substr(0, Tab), File.FileName)) {
                Found.pop_back();
                break;
            }
            File.Path.reserve(Folder.size() + File.FileName.size());
            File.Path.append(Folder).append(File.FileName);
            if (Tab == std::string_view::npos)
                break;
            Rest.remove_prefix(Tab + 1);
        }
        if (Found.size() != Count)
            continue;
        Files = std::move(Found);
        return true;
    }
    return false;
}

void TVetCache::StoreWalk(const AnsiString& Folder, const AnsiString& Extension, const TFileIdentity& Identity,
    const std::vector<TPluginFile>& Files)
{
    FNewWalk.clear();
    if (Files.empty() || !Identity.Known() || Folder.empty()
        || std::any_of(Files.begin(), Files.end(), [](const TPluginFile& File) { return File.FileName.empty(); }))
        return;
    PutIdentity(FNewWalk, Identity);
    PutText(FNewWalk, Folder);
    FNewWalk += '\t';
    PutText(FNewWalk, Extension);
    FNewWalk += '\t' + std::to_string(Files.size());
    for (const TPluginFile& File : Files) {
        FNewWalk += '\t';
        PutText(FNewWalk, File.FileName);
    }
}

void TVetCache::Save()
{
    if ((FStored.empty() && FNewWalk.empty()) || !FProblem.empty())
        return;
    const TFileDescriptor Folder(OpenFolder(true));
    if (Folder.Get() < 0)
        return;
    TFileDescriptor Lock;
    AnsiString Why;
    const AnsiString LockName = FName + ".lock";
    if (OpenTrusted(Folder.Get(), LockName.c_str(), O_RDWR | O_CREAT, Lock, Why) != TOpened::Ok)
        return;
    int Locked;
    do
        Locked = flock(Lock.Get(), LOCK_EX);
    while (Locked != 0 && errno == EINTR);
    if (Locked != 0)
        return;

    // What other runs wrote since this one read the file is kept.
    std::string Text;
    TParsed Disk;
    {
        TFileDescriptor File;
        off_t Size = 0;
        const TOpened Opened = OpenTrusted(Folder.Get(), FName.c_str(), O_RDONLY, File, Why, &Size);
        if (Opened == TOpened::Refused)
            return;
        if (Opened == TOpened::Ok
            && (!ReadAll(File.Get(), Size, Text) || !Parse(Text, FMaker, Disk, true, [](const TLine&, const TVetVerdict&, std::string_view) { })))
            Disk = {};
    }
    std::vector<AnsiString> Makers = Disk.Makers;
    auto Mine = std::find(Makers.begin(), Makers.end(), FMaker);
    if (Mine == Makers.end())
        Mine = Makers.insert(Makers.end(), FMaker);
    const auto MyMaker = static_cast<std::uint32_t>(Mine - Makers.begin());

    // The newest verdict of this run for each path.
    std::unordered_map<std::string_view, std::size_t> Newest;
    Newest.reserve(FStored.size());
    for (std::size_t I = 0; I < FStored.size(); ++I)
        Newest[FStored[I].first] = I;

    struct TKept {
        std::uint64_t Serial;
        std::uint32_t Maker;
        std::string_view Rest;
    };
    std::vector<TKept> Kept;
    Kept.reserve(Disk.Lines.size() + Newest.size());
    AnsiString Path;
    for (const TLine& Line : Disk.Lines) {
        if (Line.Maker == MyMaker && GetText(Line.Path, Path) && Newest.count(Path))
            continue;
        Kept.push_back({Line.Serial, Line.Maker, Line.Rest});
    }
    std::string Fresh;
    std::vector<std::pair<std::size_t, std::size_t>> FreshSpans;
    std::uint64_t Serial = Disk.LastSerial;
    for (std::size_t I = 0; I < FStored.size(); ++I) {
        if (Newest[FStored[I].first] != I)
            continue;
        const std::size_t From = Fresh.size();
        PutEntry(Fresh, FStored[I].first, FStored[I].second);
        FreshSpans.emplace_back(From, Fresh.size() - From);
    }
    for (const auto& [From, Size] : FreshSpans)
        Kept.push_back({++Serial, MyMaker, std::string_view(Fresh).substr(From, Size)});

    // This run's walk of its folder takes the place of this maker's earlier one.
    std::vector<TKept> Walks;
    const std::string_view NewKey = WalkKey(FNewWalk);
    for (const TWalkLine& Walk : Disk.Walks)
        if (FNewWalk.empty() || Walk.Maker != MyMaker || WalkKey(Walk.Rest) != NewKey)
            Walks.push_back({Walk.Serial, Walk.Maker, Walk.Rest});
    if (!FNewWalk.empty())
        Walks.push_back({++Serial, MyMaker, FNewWalk});
    std::sort(Walks.begin(), Walks.end(), [](const TKept& A, const TKept& B) { return A.Serial > B.Serial; });
    std::size_t WalkBytes = 0;
    std::size_t WalksFit = 0;
    for (; WalksFit < Walks.size() && WalksFit < MaxWalks; ++WalksFit) {
        if (WalkBytes + Walks[WalksFit].Rest.size() + 48 > MaxBytes / 4)
            break;
        WalkBytes += Walks[WalksFit].Rest.size() + 48;
    }
    Walks.resize(WalksFit);
    std::reverse(Walks.begin(), Walks.end());

    // The newest that fit within the bound, written oldest first.
    std::sort(Kept.begin(), Kept.end(), [](const TKept& A, const TKept& B) { return A.Serial > B.Serial; });
    std::size_t Bytes = std::strlen(FormatLine) + 1 + WalkBytes;
    for (const AnsiString& Maker : Makers)
        Bytes += Maker.size() * 3 + 32;
    std::size_t Fit = 0;
    for (; Fit < Kept.size(); ++Fit) {
        Bytes += Kept[Fit].Rest.size() + 48;
        if (Bytes > MaxBytes)
            break;
    }
    Kept.resize(Fit);
    std::reverse(Kept.begin(), Kept.end());

    // Makers left without an entry go; the others are numbered anew.
    std::vector<std::uint32_t> Number(Makers.size(), UINT32_MAX);
    std::string Out = FormatLine;
    Out += '\n';
    std::uint32_t Next = 0;
    for (const std::vector<TKept>* Lines : {&Walks, &Kept}) {
        for (const TKept& Entry : *Lines) {
            if (Number[Entry.Maker] != UINT32_MAX)
                continue;
            Number[Entry.Maker] = Next++;
            Out += "maker\t" + std::to_string(Number[Entry.Maker]) + '\t';
            PutText(Out, Makers[Entry.Maker]);
            Out += '\n';
        }
    }
    Out.reserve(Bytes);
    char Head[64];
    for (const TKept& Walk : Walks) {
        std::snprintf(Head, sizeof Head, "walk\t%llu\t%u\t", static_cast<unsigned long long>(Walk.Serial), Number[Walk.Maker]);
        Out += Head;
        Out += Walk.Rest;
        Out += '\n';
    }
    for (const TKept& Entry : Kept) {
        std::snprintf(Head, sizeof Head, "%llu\t%u\t", static_cast<unsigned long long>(Entry.Serial), Number[Entry.Maker]);
        Out += Head;
        Out += Entry.Rest;
        Out += '\n';
    }

    const AnsiString Temporary = Format("%s.%d.%llx", FName.c_str(), static_cast<int>(getpid()),
        static_cast<unsigned long long>(Hash(Out) ^ reinterpret_cast<std::uintptr_t>(&Out)));
    const int Fd = openat(Folder.Get(), Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return;
    const bool Written = WriteWhole(Fd, Out);
    if (close(Fd) != 0 || !Written || renameat(Folder.Get(), Temporary.c_str(), Folder.Get(), FName.c_str()) != 0)
        unlinkat(Folder.Get(), Temporary.c_str(), 0);
    FStored.clear();
    FNewWalk.clear();
}

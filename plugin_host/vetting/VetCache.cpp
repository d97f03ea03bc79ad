#include "VetCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* FormatLine = "ryvo-plugin-verdicts 2";
// Larger than any cache this code writes: something else is in the file.
constexpr std::size_t MaxFileSize = 64u << 20;
// A verdict whose texts are longer is vetted again next time rather than kept.
constexpr std::size_t MaxTextSize = 4096;
constexpr std::size_t FieldCount = 17;

std::int64_t Nanoseconds(const timespec& T)
{
    return static_cast<std::int64_t>(T.tv_sec) * 1000000000 + T.tv_nsec;
}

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
        const auto Digit = static_cast<std::uint64_t>(C - '0');
        if (N > (UINT64_MAX - Digit) / 10)
            return false;
        N = N * 10 + Digit;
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

bool ReadWhole(const AnsiString& File, std::string& Text)
{
    const int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    struct stat St {};
    bool Ok = fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && static_cast<std::uint64_t>(St.st_size) <= MaxFileSize;
    if (Ok) {
        Text.resize(static_cast<std::size_t>(St.st_size));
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
    }
    close(Fd);
    return Ok;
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

} // namespace

bool ReadFileIdentity(const AnsiString& Path, TFileIdentity& Identity)
{
    return ReadFileIdentityAt(AT_FDCWD, Path.c_str(), Identity);
}

bool ReadFileIdentityAt(int Folder, const char* Name, TFileIdentity& Identity)
{
    struct stat St {};
    if (fstatat(Folder, Name, &St, 0) != 0)
        return false;
    Identity.Device = St.st_dev;
    Identity.Inode = St.st_ino;
    Identity.Size = St.st_size;
    Identity.Modified = Nanoseconds(St.st_mtim);
    Identity.Changed = Nanoseconds(St.st_ctim);
    return true;
}

TVetCache::TVetCache(AnsiString File, AnsiString Maker) : FFile(std::move(File)), FMaker(std::move(Maker)) { }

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

void TVetCache::Load()
{
    FEntries.clear();
    FLastSerial = 0;
    FDirty = false;
    std::string Text;
    if (FFile.empty() || !ReadWhole(FFile, Text))
        return;
    if (!Parse(Text)) {
        FEntries.clear();
        FLastSerial = 0;
        FDirty = true; // written anew, in this format, at the next Save
    }
}

bool TVetCache::Parse(const std::string& Text)
{
    std::string_view Rest(Text);
    std::string_view Line;
    auto NextLine = [&Rest, &Line] {
        const std::size_t End = Rest.find('\n');
        if (End == std::string_view::npos)
            return false; // an empty rest, or one cut short
        Line = Rest.substr(0, End);
        Rest.remove_prefix(End + 1);
        return true;
    };
    if (!NextLine() || Line != FormatLine)
        return false;
    std::string_view Head[2];
    AnsiString Maker;
    if (!NextLine() || !Split(Line, Head, 2) || Head[0] != "maker" || !GetText(Head[1], Maker))
        return false;
    if (Maker != FMaker)
        return false; // made by another scanner: none of it holds now
    FEntries.reserve(static_cast<std::size_t>(std::count(Rest.begin(), Rest.end(), '\n')));
    std::string_view F[FieldCount];
    AnsiString Path;
    while (!Rest.empty()) {
        if (!NextLine() || !Split(Line, F, FieldCount))
            return false;
        TEntry Entry;
        TVetVerdict& V = Entry.Verdict;
        long long WaitedMs = 0;
        if (!GetUnsigned(F[0], Entry.Serial) || !GetUnsigned(F[1], Entry.Identity.Device)
            || !GetUnsigned(F[2], Entry.Identity.Inode) || !GetNumber(F[3], Entry.Identity.Size, 0, INT64_MAX)
            || !GetNumber(F[4], Entry.Identity.Modified, INT64_MIN, INT64_MAX)
            || !GetNumber(F[5], Entry.Identity.Changed, INT64_MIN, INT64_MAX)
            || !GetNumber(F[6], V.Outcome, 0, static_cast<int>(TVetOutcome::NoAnswer))
            || !GetNumber(F[7], V.Stage, 0, static_cast<int>(TVetStage::Exit))
            || !GetNumber(F[8], V.Icon, 0, static_cast<int>(TVetIcon::Unknown)) || !GetNumber(F[9], V.Signal, 0, 1024)
            || !GetNumber(F[10], V.ExitStatus, -1, 255) || !GetNumber(F[11], WaitedMs, 0, 1LL << 40)
            || !GetUnsigned(F[12], V.IconHandle) || !GetText(F[13], Path) || Path.empty() || !GetText(F[14], V.Name)
            || !GetText(F[15], V.Message) || !GetText(F[16], V.Reason))
            return false;
        V.WaitedSeconds = static_cast<double>(WaitedMs) / 1000.0;
        V.FromCache = true;
        FLastSerial = std::max(FLastSerial, Entry.Serial);
        FEntries.insert_or_assign(Path, std::move(Entry));
    }
    return true;
}

bool TVetCache::Find(const AnsiString& Path, const TFileIdentity& Identity, double TimeoutSeconds,
    TVetVerdict& Verdict) const
{
    const auto Found = FEntries.find(Path);
    if (Found == FEntries.end() || !(Found->second.Identity == Identity))
        return false;
    const TVetVerdict& Stored = Found->second.Verdict;
    // Waiting longer might have brought an answer.
    if (Stored.Outcome == TVetOutcome::NoAnswer && Stored.WaitedSeconds + 0.0005 < TimeoutSeconds)
        return false;
    const AnsiString FileName = std::move(Verdict.FileName);
    Verdict = Stored;
    Verdict.FileName = FileName;
    Verdict.Path = Path;
    return true;
}

void TVetCache::Store(const AnsiString& Path, const TFileIdentity& Identity, const TVetVerdict& Verdict)
{
    if (Verdict.Outcome == TVetOutcome::NotVetted || Path.empty()
        || Verdict.Name.size() + Verdict.Message.size() + Verdict.Reason.size() + Path.size() > MaxTextSize)
        return;
    TEntry& Entry = FEntries[Path];
    Entry.Serial = ++FLastSerial;
    Entry.Identity = Identity;
    Entry.Verdict = Verdict;
    Entry.Verdict.FromCache = true;
    FDirty = true;
}

void TVetCache::Save()
{
    if (!FDirty || FFile.empty())
        return;
    FDirty = false;
    std::vector<std::pair<const AnsiString*, const TEntry*>> Kept;
    Kept.reserve(FEntries.size());
    for (const auto& [Path, Entry] : FEntries)
        Kept.emplace_back(&Path, &Entry);
    std::sort(Kept.begin(), Kept.end(), [](const auto& A, const auto& B) { return A.second->Serial < B.second->Serial; });
    if (Kept.size() > MaxEntries)
        Kept.erase(Kept.begin(), Kept.end() - static_cast<std::ptrdiff_t>(MaxEntries));

    std::string Out = FormatLine;
    Out += "\nmaker\t";
    PutText(Out, FMaker);
    Out += '\n';
    char Numbers[256];
    for (const auto& [Path, Entry] : Kept) {
        const TVetVerdict& V = Entry->Verdict;
        std::snprintf(Numbers, sizeof Numbers, "%llu\t%llu\t%llu\t%lld\t%lld\t%lld\t%d\t%d\t%d\t%d\t%d\t%lld\t%llu\t",
            static_cast<unsigned long long>(Entry->Serial), static_cast<unsigned long long>(Entry->Identity.Device),
            static_cast<unsigned long long>(Entry->Identity.Inode), static_cast<long long>(Entry->Identity.Size),
            static_cast<long long>(Entry->Identity.Modified), static_cast<long long>(Entry->Identity.Changed),
            static_cast<int>(V.Outcome), static_cast<int>(V.Stage), static_cast<int>(V.Icon), V.Signal, V.ExitStatus,
            static_cast<long long>(V.WaitedSeconds * 1000.0 + 0.5), static_cast<unsigned long long>(V.IconHandle));
        Out += Numbers;
        PutText(Out, *Path);
        for (const AnsiString* Text : {&V.Name, &V.Message, &V.Reason}) {
            Out += '\t';
            PutText(Out, *Text);
        }
        Out += '\n';
    }

    const std::size_t Slash = FFile.rfind('/');
    if (Slash != AnsiString::npos && Slash > 0 && !MakeFolders(FFile.substr(0, Slash)))
        return;
    std::string Temporary = FFile + ".XXXXXX";
    const int Fd = mkostemp(Temporary.data(), O_CLOEXEC);
    if (Fd < 0)
        return;
    const bool Written = WriteWhole(Fd, Out);
    if (close(Fd) != 0 || !Written || rename(Temporary.c_str(), FFile.c_str()) != 0)
        unlink(Temporary.c_str());
}

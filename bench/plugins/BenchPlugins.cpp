// LoadPlugins against the least a host can do for the same result (the floor), against the
// floor with the same file check before each dlopen, and against a loop built on QDir and
// QLibrary; with the folder's files in the page cache (warm) and evicted from it (cold), and
// with 5% broken files among them.
//
//   bench_plugins [--rounds R] [--sizes 100,1000,5000] [--threshold [--sizes 16,32,...]]
//
// Modules are never unloaded, and every dlopen walks the libraries already loaded, so each
// measurement runs in a fresh child process (this program again, with --child) over a fresh
// folder of its own: every mode starts from the same loader state and loads new files.
// Modes alternate from round to round. Warm figures are processor time (user plus system) per
// plugin, cold ones wall time, since a cold walk mostly waits for the disk; each ratio is the
// median over rounds of the ratio of two modes measured in the same round, with its range.
// --threshold measures, cold, where checking ahead on threads starts to pay.
#include <RyvoPluginManager.h>

#include <BenchChild.h>

#include <platform/Dialogs.h>
#include <platform/Forms.h>
#include <platform/ModuleLookAhead.h>
#include <platform/Modules.h>

#include <QDir>
#include <QLibrary>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keeps results alive so that nothing measured can be optimised away.
volatile std::uintptr_t Sink = 0;

void Consume(HICON Glyph, const std::string& Name)
{
    Sink = Sink + reinterpret_cast<std::uintptr_t>(Glyph) + Name.size();
}

// User plus system time of this process: what the work costs, without the time other
// processes on a busy machine take the processor away.
long long ProcessCpuNanoseconds()
{
    timespec T {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<long long>(T.tv_sec) * 1000000000LL + T.tv_nsec;
}

// The floor: readdir, dlopen, dlsym, the calls, and the same box as the manager's for a file
// that fails. Checked, it makes the manager's file check first, relative to the open folder.
int RunFloor(const std::string& Folder, HWND Handle, bool Check)
{
    constexpr std::string_view Suffix = ".so";
    DIR* Dir = opendir(Folder.c_str());
    if (!Dir)
        return 0;
    const int Fd = dirfd(Dir);
    const std::string Prefix = Folder + "/";
    std::vector<TPluginObject*> Plugins;
    std::string Path;
    Path.reserve(Folder.size() + 256);
    std::string Name;
    TModuleCheck Verdict;
    while (const dirent* Entry = readdir(Dir)) {
        const std::string_view File(Entry->d_name);
        if (File.front() == '.' || File.size() <= Suffix.size() || !File.ends_with(Suffix))
            continue;
        Path.assign(Prefix).append(File);
        if (Entry->d_type != DT_REG) {
            struct stat St {};
            if ((Entry->d_type != DT_LNK && Entry->d_type != DT_UNKNOWN) || stat(Path.c_str(), &St) != 0
                || !S_ISREG(St.st_mode))
                continue;
        }
        void* Module = nullptr;
        if (Check) {
            CheckModuleFileAt(Fd, Entry->d_name, Prefix, Verdict);
            if (!Verdict.Passed) {
                ShowMessage("Couldn't find the Plugin!", Verdict.Reason);
                continue;
            }
        }
        Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Module) {
            const char* Error = dlerror();
            ShowMessage("Couldn't find the Plugin!", Error ? Error : "");
            continue;
        }
        auto Register = reinterpret_cast<TRegisterPluginFunc>(dlsym(Module, "RegisterPlugin"));
        if (!Register)
            continue;
        TPluginObject* Plugin = Register(Handle);
        if (!Plugin)
            continue;
        Plugins.push_back(Plugin);
        HICON Glyph = Plugin->GetPluginGlyph();
        const char* Text = Plugin->GetPluginName();
        Name.assign(Text ? Text : "");
        Consume(Glyph, Name);
    }
    closedir(Dir);
    return static_cast<int>(Plugins.size());
}

int RunQLibrary(const std::string& Folder, HWND Handle)
{
    const QDir Dir(QString::fromStdString(Folder));
    const QStringList Names = Dir.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name);
    std::vector<TPluginObject*> Plugins;
    for (const QString& File : Names) {
        QLibrary Library(Dir.filePath(File));
        Library.setLoadHints(QLibrary::ResolveAllSymbolsHint); // RTLD_NOW, as the others load
        auto Register = reinterpret_cast<TRegisterPluginFunc>(Library.resolve("RegisterPlugin"));
        if (!Register)
            continue;
        TPluginObject* Plugin = Register(Handle);
        if (!Plugin)
            continue;
        Plugins.push_back(Plugin);
        HICON Glyph = Plugin->GetPluginGlyph();
        const char* Text = Plugin->GetPluginName();
        Consume(Glyph, std::string(Text ? Text : ""));
    }
    return static_cast<int>(Plugins.size());
}

int Child(const std::string& Mode, const std::string& Folder)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The same start in every mode, so that each sees the same libraries loaded.
    Application->Initialize();
    TRecordingPresenter Boxes;
    SetDialogPresenter(&Boxes);
    const HWND Handle = Application->Handle();
    auto* Manager = new TRyvoPluginManager(nullptr);
    Manager->SetPluginFolder(Folder);
    Manager->SetPluginExtension("so");
    int Started = 0;
    int Finished = 0;
    Manager->SetOnStartLoading([&Started](TObject*, AnsiString FileName, bool& AllowLoad) {
        Started += FileName.empty() ? 0 : 1;
        AllowLoad = true;
    });
    Manager->SetOnFinishedLoading([&Finished](TObject*, AnsiString Name, HICON Glyph) {
        ++Finished;
        Consume(Glyph, Name);
    });
    // The manager as it decides for itself, or held to one way for --threshold.
    TModuleLookAhead::TPolicy Policy = TModuleLookAhead::Policy();
    if (Mode == "serial" || Mode == "ahead") {
        Policy.MinFiles = 0;
        Policy.Cache = Mode == "ahead" ? TModuleLookAhead::TPolicy::TCache::Cold : TModuleLookAhead::TPolicy::TCache::Warm;
        TModuleLookAhead::SetPolicy(Policy);
    }

    int Loaded = 0;
    const long long CpuBegin = ProcessCpuNanoseconds();
    const auto Begin = std::chrono::steady_clock::now();
    if (Mode == "floor" || Mode == "checked")
        Loaded = RunFloor(Folder, Handle, Mode == "checked");
    else if (Mode == "manager" || Mode == "serial" || Mode == "ahead") {
        Manager->LoadPlugins();
        Loaded = Manager->GetPluginCount();
    } else if (Mode == "qlibrary")
        Loaded = RunQLibrary(Folder, Handle);
    const auto End = std::chrono::steady_clock::now();
    const long long CpuEnd = ProcessCpuNanoseconds();

    if (Mode != "floor" && Mode != "checked" && Mode != "qlibrary" && Finished != Loaded)
        Loaded = -1;
    std::printf("%lld %lld %d %zu\n", CpuEnd - CpuBegin,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(End - Begin).count()), Loaded,
        Boxes.Boxes.size());
    std::fflush(stdout);
    // Tearing down thousands of modules measures nothing; leave at once.
    _exit(0);
}

std::string ReadFile(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The plugin, and the same library as if built for another machine.
struct TImages {
    std::string Plugin = ReadFile(RYVO_BENCH_PLUGIN);
    std::string Foreign = [this] {
        std::string Copy = Plugin;
        const std::uint16_t Machine = EM_AARCH64;
        std::memcpy(Copy.data() + offsetof(Elf64_Ehdr, e_machine), &Machine, sizeof Machine);
        return Copy;
    }();
};

void WriteFile(const fs::path& Path, std::string_view Bytes)
{
    std::ofstream(Path, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// A fresh folder: N plugin copies plus entries that must not match; with Broken, every 20th
// copy is a file the loader refuses (text, or a library of another machine) in its place.
fs::path MakeFolder(const fs::path& Base, int N, bool Broken, const TImages& Images, int& BrokenCount)
{
    std::string Template = (Base / "ryvo-bench-XXXXXX").string();
    if (!mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    const fs::path Folder = Template;
    char Name[64];
    BrokenCount = 0;
    for (int I = 0; I < N; ++I) {
        std::snprintf(Name, sizeof Name, "ryvo-bench-plugin-%05d.so", I);
        if (Broken && I % 20 == 10)
            WriteFile(Folder / Name, (BrokenCount++ % 2) ? std::string_view(Images.Foreign) : "not a plugin\n");
        else
            WriteFile(Folder / Name, Images.Plugin);
    }
    for (int I = 0; I < std::max(1, N / 10); ++I) {
        std::snprintf(Name, sizeof Name, "readme-%05d.txt", I);
        WriteFile(Folder / Name, "not a plugin\n");
    }
    for (int I = 0; I < std::max(1, N / 20); ++I) {
        std::snprintf(Name, sizeof Name, "folder-%05d.so", I);
        fs::create_directory(Folder / Name);
        std::snprintf(Name, sizeof Name, ".hidden-%05d.so", I);
        WriteFile(Folder / Name, Images.Plugin);
    }
    return Folder;
}

// Whether any page of the open file is in the page cache. Asked through mincore, since a read
// with RWF_NOWAIT that finds nothing starts reading the file in (readahead) on this kernel.
bool IsResident(int Fd)
{
    struct stat St {};
    if (fstat(Fd, &St) != 0 || St.st_size == 0)
        return false;
    const auto Size = static_cast<std::size_t>(St.st_size);
    void* Map = mmap(nullptr, Size, PROT_READ, MAP_SHARED, Fd, 0);
    if (Map == MAP_FAILED)
        return false;
    std::vector<unsigned char> Pages((Size + 4095) / 4096);
    const bool Any = mincore(Map, Size, Pages.data()) == 0
        && std::any_of(Pages.begin(), Pages.end(), [](unsigned char P) { return (P & 1) != 0; });
    munmap(Map, Size);
    return Any;
}

// Drops the folder's own files from the page cache, as after a reboot or right after an
// install, and returns how many are still cached.
int Evict(const fs::path& Folder)
{
    const int Dir = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir < 0)
        throw std::runtime_error("cannot open " + Folder.string());
    syncfs(Dir); // written pages must be clean before they can be dropped
    int Cached = 0;
    for (const auto& Entry : fs::directory_iterator(Folder)) {
        if (!Entry.is_regular_file())
            continue;
        const int Fd = openat(Dir, Entry.path().filename().c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0)
            continue;
        posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED);
        if (IsResident(Fd)) {
            fsync(Fd); // still being written back
            posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED);
            Cached += IsResident(Fd) ? 1 : 0;
        }
        close(Fd);
    }
    close(Dir);
    return Cached;
}

// Brings a warm folder to the state of one installed a while ago: its entries read, and the
// files written out, so that no writeback of them runs beside the measurement.
void Settle(const fs::path& Folder)
{
    for (const auto& Entry : fs::directory_iterator(Folder))
        (void)Entry;
    const int Dir = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir < 0)
        throw std::runtime_error("cannot open " + Folder.string());
    syncfs(Dir);
    close(Dir);
}

struct TResult {
    long long Nanoseconds = 0; // processor time
    long long WallNanoseconds = 0;
    int Loaded = 0;
    int Boxes = 0;
};

TResult RunChild(const std::string& Mode, const fs::path& Folder)
{
    const std::string Output = RyvoBench::RunChild({Mode, Folder.string()});
    TResult R;
    if (std::sscanf(Output.c_str(), "%lld %lld %d %d", &R.Nanoseconds, &R.WallNanoseconds, &R.Loaded, &R.Boxes) != 4)
        throw std::runtime_error("child " + Mode + " failed: " + Output);
    return R;
}

struct TSpread {
    double Median = 0;
    double Low = 0;
    double High = 0;
};

TSpread Spread(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    const std::size_t M = V.size() / 2;
    return {V.size() % 2 ? V[M] : (V[M - 1] + V[M]) / 2, V.front(), V.back()};
}

std::vector<int> ParseSizes(const std::string& Text)
{
    std::vector<int> Sizes;
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        std::size_t End = Text.find(',', Pos);
        if (End == std::string::npos)
            End = Text.size();
        Sizes.push_back(std::stoi(Text.substr(Pos, End - Pos)));
        Pos = End + 1;
    }
    return Sizes;
}

struct TScenario {
    const char* Label;
    bool Cold;
    bool Broken;
};

using TRatios = std::vector<std::pair<std::string, std::pair<std::string, std::string>>>;

// Runs every mode over fresh folders, round after round, and prints per-plugin times and the
// ratios; returns each ratio's median.
std::map<std::string, double> Measure(const TScenario& S, int N, int Rounds, const std::vector<std::string>& Modes,
    const TRatios& Ratios, const TImages& Images)
{
    const fs::path Base = fs::temp_directory_path();
    const bool Verbose = std::getenv("RYVO_BENCH_VERBOSE") != nullptr;
    std::map<std::string, std::vector<double>> Times;
    std::map<std::string, std::vector<double>> Paired;
    int StillCached = 0;
    for (int Round = 0; Round < Rounds; ++Round) {
        std::map<std::string, double> ThisRound;
        for (std::size_t K = 0; K < Modes.size(); ++K) {
            const std::string& Mode = Modes[(K + static_cast<std::size_t>(Round)) % Modes.size()];
            int Broken = 0;
            const fs::path Folder = MakeFolder(Base, N, S.Broken, Images, Broken);
            if (S.Cold)
                StillCached += Evict(Folder);
            else
                Settle(Folder);
            const TResult Result = RunChild(Mode, Folder);
            fs::remove_all(Folder);
            const int Boxes = Mode == "qlibrary" ? 0 : Broken;
            if (Result.Loaded != N - Broken || (Mode != "qlibrary" && Result.Boxes != Boxes))
                throw std::runtime_error(Mode + " loaded " + std::to_string(Result.Loaded) + " of "
                                         + std::to_string(N - Broken) + " with " + std::to_string(Result.Boxes)
                                         + " boxes");
            const long long Ns = S.Cold ? Result.WallNanoseconds : Result.Nanoseconds;
            const double Us = static_cast<double>(Ns) / 1000.0 / N;
            Times[Mode].push_back(Us);
            ThisRound[Mode] = Us;
            if (Verbose)
                std::printf("  %s N=%d round %d %s %.1f us/plugin\n", S.Label, N, Round, Mode.c_str(), Us);
        }
        for (const auto& [Label, Pair] : Ratios)
            Paired[Label].push_back(ThisRound[Pair.first] / ThisRound[Pair.second]);
    }
    std::printf("%s N=%d (%d rounds), us/plugin (%s), median [range]:", S.Label, N, Rounds,
        S.Cold ? "wall time" : "processor time");
    for (const std::string& Mode : Modes) {
        const TSpread T = Spread(Times[Mode]);
        std::printf(" %s %.1f [%.1f-%.1f]", Mode.c_str(), T.Median, T.Low, T.High);
    }
    std::printf("\n");
    if (StillCached > 0)
        std::printf("  warning: %d files were still cached after eviction\n", StillCached);
    std::map<std::string, double> Medians;
    for (const auto& [Label, Pair] : Ratios) {
        const TSpread R = Spread(Paired[Label]);
        std::printf("  ratio %s %s N=%d: %.2f [%.2f-%.2f]\n", Label.c_str(), S.Label, N, R.Median, R.Low, R.High);
        Medians[Label] = R.Median;
    }
    std::fflush(stdout);
    return Medians;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv[2], argv[3]);

    int Rounds = 0;
    bool Threshold = false;
    std::vector<int> Sizes;
    for (int I = 1; I < argc; ++I) {
        if (std::strcmp(argv[I], "--rounds") == 0 && I + 1 < argc)
            Rounds = std::atoi(argv[++I]);
        else if (std::strcmp(argv[I], "--sizes") == 0 && I + 1 < argc)
            Sizes = ParseSizes(argv[++I]);
        else if (std::strcmp(argv[I], "--threshold") == 0)
            Threshold = true;
    }
    const TImages Images;

    if (Threshold) {
        // The manager held to checking on its own thread, and to checking ahead on threads.
        const TRatios Ratios{{"ahead/serial", {"ahead", "serial"}}};
        for (int N : Sizes.empty() ? std::vector<int> {16, 32, 64, 128, 256, 512} : Sizes)
            Measure({"cold", true, false}, N, Rounds > 0 ? Rounds : 9, {"serial", "ahead"}, Ratios, Images);
        return 0;
    }

    if (Sizes.empty())
        Sizes = {100, 1000, 5000};
    const std::vector<std::string> Modes{"floor", "manager", "qlibrary", "checked"};
    const TRatios Ratios{
        {"LoadPlugins/floor", {"manager", "floor"}},
        {"LoadPlugins/checked floor", {"manager", "checked"}},
        {"checked floor/floor", {"checked", "floor"}},
        {"QLibrary/floor", {"qlibrary", "floor"}},
    };
    const std::vector<TScenario> Scenarios{
        {"warm", false, false}, {"broken", false, true}, {"cold", true, false}, {"cold broken", true, true}};
    std::map<std::string, std::map<int, std::map<std::string, double>>> Results;
    for (int N : Sizes)
        for (const TScenario& S : Scenarios) {
            const int R = Rounds > 0 ? Rounds : (N <= 1000 ? 21 : 5);
            Results[S.Label][N] = Measure(S, N, R, Modes, Ratios, Images);
        }
    if (std::find(Sizes.begin(), Sizes.end(), 1000) != Sizes.end()) {
        std::printf("ratio LoadPlugins/floor cold N=1000: %.2f\n", Results["cold"][1000]["LoadPlugins/floor"]);
        std::printf("ratio LoadPlugins/floor broken N=1000: %.2f\n", Results["broken"][1000]["LoadPlugins/floor"]);
        std::printf("ratio LoadPlugins/checked floor N=1000: %.2f\n", Results["warm"][1000]["LoadPlugins/checked floor"]);
        std::printf("ratio LoadPlugins/floor N=1000: %.2f\n", Results["warm"][1000]["LoadPlugins/floor"]);
    }
    return 0;
}

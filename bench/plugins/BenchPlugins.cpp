// LoadPlugins against the least a host can do for the same result (the floor) and against
// a loop built on QDir and QLibrary.
//
//   bench_plugins [--rounds R] [--sizes 100,1000,5000]
//
// Modules are never unloaded, and every dlopen walks the libraries already loaded, so each
// measurement runs in a fresh child process (this program again, with --child) over a fresh
// folder of its own: every mode starts from the same loader state and loads new files.
// Modes alternate from round to round. Times are medians of processor time (user plus system)
// per plugin, wall time beside them; each ratio is the median over rounds of the ratio of two
// modes measured in the same round.
#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>
#include <platform/Forms.h>
#include <platform/Modules.h>

#include <QDir>
#include <QLibrary>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "checked" is the floor plus the platform's check of each file before dlopen
// (CheckModuleFile), to tell that cost apart from the manager's own.
constexpr std::array<const char*, 4> Modes{"floor", "manager", "qlibrary", "checked"};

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

int RunFloor(const std::string& Folder, HWND Handle, bool Check)
{
    constexpr std::string_view Suffix = ".so";
    DIR* Dir = opendir(Folder.c_str());
    if (!Dir)
        return 0;
    std::vector<TPluginObject*> Plugins;
    std::string Path;
    Path.reserve(Folder.size() + 256);
    std::string Name;
    AnsiString Reason;
    while (const dirent* Entry = readdir(Dir)) {
        const std::string_view File(Entry->d_name);
        if (File.front() == '.' || File.size() <= Suffix.size() || !File.ends_with(Suffix))
            continue;
        Path.assign(Folder).append("/").append(File);
        if (Entry->d_type != DT_REG) {
            struct stat St {};
            if ((Entry->d_type != DT_LNK && Entry->d_type != DT_UNKNOWN) || stat(Path.c_str(), &St) != 0
                || !S_ISREG(St.st_mode))
                continue;
        }
        if (Check && !CheckModuleFile(Path, Reason))
            continue;
        void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Module)
            continue;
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

    int Loaded = 0;
    const long long CpuBegin = ProcessCpuNanoseconds();
    const auto Begin = std::chrono::steady_clock::now();
    if (Mode == "floor" || Mode == "checked")
        Loaded = RunFloor(Folder, Handle, Mode == "checked");
    else if (Mode == "manager") {
        Manager->LoadPlugins();
        Loaded = Manager->GetPluginCount();
    } else if (Mode == "qlibrary")
        Loaded = RunQLibrary(Folder, Handle);
    const auto End = std::chrono::steady_clock::now();
    const long long CpuEnd = ProcessCpuNanoseconds();

    if (Mode == "manager" && Finished != Loaded)
        Loaded = -1;
    std::printf("%lld %lld %d %zu\n", CpuEnd - CpuBegin,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(End - Begin).count()), Loaded,
        Boxes.Boxes.size());
    std::fflush(stdout);
    // Tearing down thousands of modules measures nothing; leave at once.
    _exit(0);
}

// A fresh folder: N plugin copies plus entries that must not match.
fs::path MakeFolder(const fs::path& Base, int N)
{
    std::string Template = (Base / "ryvo-bench-XXXXXX").string();
    if (!mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    const fs::path Folder = Template;
    const fs::path Plugin = RYVO_BENCH_PLUGIN;
    char Name[64];
    for (int I = 0; I < N; ++I) {
        std::snprintf(Name, sizeof Name, "ryvo-bench-plugin-%05d.so", I);
        fs::copy_file(Plugin, Folder / Name);
    }
    for (int I = 0; I < std::max(1, N / 10); ++I) {
        std::snprintf(Name, sizeof Name, "readme-%05d.txt", I);
        std::ofstream(Folder / Name) << "not a plugin\n";
    }
    for (int I = 0; I < std::max(1, N / 20); ++I) {
        std::snprintf(Name, sizeof Name, "folder-%05d.so", I);
        fs::create_directory(Folder / Name);
        std::snprintf(Name, sizeof Name, ".hidden-%05d.so", I);
        fs::copy_file(Plugin, Folder / Name);
    }
    return Folder;
}

struct TResult {
    long long Nanoseconds = 0; // processor time
    long long WallNanoseconds = 0;
    int Loaded = 0;
    int Boxes = 0;
};

TResult RunChild(const std::string& Mode, const fs::path& Folder)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t Pid = fork();
    if (Pid < 0)
        throw std::runtime_error("fork failed");
    if (Pid == 0) {
        dup2(Pipe[1], STDOUT_FILENO);
        close(Pipe[0]);
        close(Pipe[1]);
        const std::string Self = fs::read_symlink("/proc/self/exe").string();
        const std::string FolderText = Folder.string();
        execl(Self.c_str(), Self.c_str(), "--child", Mode.c_str(), FolderText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(Pipe[1]);
    std::string Output;
    char Buffer[256];
    ssize_t Got;
    while ((Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0)
        Output.append(Buffer, static_cast<std::size_t>(Got));
    close(Pipe[0]);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    TResult R;
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0
        || std::sscanf(Output.c_str(), "%lld %lld %d %d", &R.Nanoseconds, &R.WallNanoseconds, &R.Loaded, &R.Boxes) != 4)
        throw std::runtime_error("child " + Mode + " failed: " + Output);
    return R;
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    const std::size_t M = V.size() / 2;
    return V.size() % 2 ? V[M] : (V[M - 1] + V[M]) / 2;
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

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv[2], argv[3]);

    int Rounds = 0;
    std::vector<int> Sizes{100, 1000, 5000};
    for (int I = 1; I + 1 < argc; I += 2) {
        if (std::strcmp(argv[I], "--rounds") == 0)
            Rounds = std::atoi(argv[I + 1]);
        else if (std::strcmp(argv[I], "--sizes") == 0)
            Sizes = ParseSizes(argv[I + 1]);
    }
    const fs::path Base = fs::temp_directory_path();
    const bool Verbose = std::getenv("RYVO_BENCH_VERBOSE") != nullptr;

    // Per size: median processor time per plugin of each mode, and the medians of the ratios
    // of modes measured in the same round (neighbours in time, so slow drift cancels).
    std::map<int, std::map<std::string, double>> PerPlugin;
    std::map<int, std::map<std::string, double>> Ratio;
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> Ratios{
        {"LoadPlugins/floor", {"manager", "floor"}},
        {"QLibrary/floor", {"qlibrary", "floor"}},
        {"(floor with the file check)/floor", {"checked", "floor"}},
        {"LoadPlugins/(floor with the file check)", {"manager", "checked"}},
    };
    for (int N : Sizes) {
        const int R = Rounds > 0 ? Rounds : (N <= 100 ? 31 : N <= 1000 ? 21 : 9);
        std::map<std::string, std::vector<double>> Times;
        std::map<std::string, std::vector<double>> Wall;
        std::map<std::string, std::vector<double>> Paired;
        for (int Round = 0; Round < R; ++Round) {
            std::map<std::string, double> ThisRound;
            for (std::size_t K = 0; K < Modes.size(); ++K) {
                const std::string Mode = Modes[(K + static_cast<std::size_t>(Round)) % Modes.size()];
                const fs::path Folder = MakeFolder(Base, N);
                // Warm cache: every file was just written; read the folder once more.
                for (const auto& Entry : fs::directory_iterator(Folder))
                    (void)Entry;
                const TResult Result = RunChild(Mode, Folder);
                fs::remove_all(Folder);
                if (Result.Loaded != N || Result.Boxes != 0)
                    throw std::runtime_error(Mode + " loaded " + std::to_string(Result.Loaded) + " of " + std::to_string(N)
                                             + " with " + std::to_string(Result.Boxes) + " boxes");
                const double Us = static_cast<double>(Result.Nanoseconds) / 1000.0 / N;
                Times[Mode].push_back(Us);
                Wall[Mode].push_back(static_cast<double>(Result.WallNanoseconds) / 1000.0 / N);
                ThisRound[Mode] = Us;
                if (Verbose)
                    std::printf("  N=%d round %d %s %.1f us/plugin\n", N, Round, Mode.c_str(), Us);
            }
            for (const auto& [Label, Pair] : Ratios)
                Paired[Label].push_back(ThisRound[Pair.first] / ThisRound[Pair.second]);
        }
        for (const char* Mode : Modes)
            PerPlugin[N][Mode] = Median(Times[Mode]);
        for (const auto& [Label, Pair] : Ratios)
            Ratio[N][Label] = Median(Paired[Label]);
        std::printf("N=%d (%d rounds), us/plugin, processor time (wall): floor %.1f (%.1f), LoadPlugins %.1f (%.1f),"
                    " QLibrary %.1f (%.1f), floor with the file check %.1f (%.1f)\n",
            N, R, PerPlugin[N]["floor"], Median(Wall["floor"]), PerPlugin[N]["manager"], Median(Wall["manager"]),
            PerPlugin[N]["qlibrary"], Median(Wall["qlibrary"]), PerPlugin[N]["checked"], Median(Wall["checked"]));
        std::fflush(stdout);
    }
    for (const auto& [Label, Pair] : Ratios)
        for (int N : Sizes)
            std::printf("ratio %s N=%d: %.2f\n", Label.c_str(), N, Ratio[N][Label]);
    if (Ratio.count(1000))
        std::printf("ratio LoadPlugins/floor N=1000: %.2f\n", Ratio[1000]["LoadPlugins/floor"]);
    return 0;
}

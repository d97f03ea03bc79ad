// What vetting adds to loading a folder of ordinary plugins: (vet + load) / load, once with
// the cache off and once with a warm cache. The ratio lines are for vetting while loading
// (TVetRun, its veto in OnFileChecked as the verdicts come); the whole folder vetted first
// (VetFolder, then LoadPlugins) is printed beside them.
//
//   bench_vetting [--rounds R] [--sizes 100,1000] [--host-only]
//
// Each measurement runs in a fresh child process (this program again, with --child) that
// starts as a host does (application initialised), so that every mode meets the same loader
// state; the modes of one round share one folder, whose pages the first mode brought in.
// A round's ratios compare modes measured next to each other; the medians over rounds are
// printed, those of the warm cache over a few turns in each round. A round's folder is
// more than two seconds old when it is measured, as a host's plugin folder is. Times are
// wall-clock: the scanners run beside the host, on other cores. With a warm cache no scanner
// runs and all the work is the host's own, so the cached ratios of the host's processor time
// (user plus system), which other processes on a busy machine do not stretch, are printed
// beside them. The uncached ratio is measured again with this program and all it starts held
// to 2 CPUs.
//
// Then a folder of 50 plugins that never return from RegisterPlugin, vetted with a 1 s
// timeout; and what slows the host's own loading while scanners work: loading alone against
// loading while as many other processes load the same files, or copies of them, and against
// loading with one idle thread in the host.
#include <PluginVetter.h>
#include <RyvoPluginManager.h>

#include <BenchChild.h>

#include <platform/Dialogs.h>
#include <platform/Forms.h>

#include <dlfcn.h>
#include <sched.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Measured one after another in each round, from one further on each round; a plain load and
// the two modes with a warm cache are measured again in turns of their own.
constexpr std::array<const char*, 4> Modes{"load", "vet", "stream", "stream-early"};
// Turns of a plain load and the two modes with a warm cache measured next to each other in
// each round, for the cached ratios.
constexpr int CachedTurns = 3;

struct TResult {
    long long WallNanoseconds = 0;
    long long CpuNanoseconds = 0; // the host process's own, user plus system
    int Loaded = 0;
    int Scanners = 0;
};

// As many scanners as the pool would start for N files here (its default: the CPUs this
// process may use, at most 8, one per four files).
int ScannersHere(int N)
{
    cpu_set_t Allowed;
    CPU_ZERO(&Allowed);
    sched_getaffinity(0, sizeof Allowed, &Allowed);
    return std::clamp(std::min(CPU_COUNT(&Allowed), (N + 3) / 4), 1, 8);
}

std::vector<std::string> Plugins(const std::string& Folder)
{
    std::vector<std::string> Paths;
    for (const auto& Entry : fs::directory_iterator(Folder))
        if (Entry.path().extension() == ".so")
            Paths.push_back(Entry.path().string());
    std::sort(Paths.begin(), Paths.end());
    return Paths;
}

// Processes that each load every plugin of Folder once Go is written to, as scanners do;
// forked before the host starts, so that they share nothing with it but the files.
std::vector<pid_t> StartLoaders(int Count, const std::string& Folder, int& Go)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        throw std::runtime_error("pipe failed");
    const std::vector<std::string> Paths = Plugins(Folder);
    std::vector<pid_t> Pids;
    for (int I = 0; I < Count; ++I) {
        const pid_t Pid = fork();
        if (Pid == 0) {
            close(Pipe[1]);
            char Byte;
            if (read(Pipe[0], &Byte, 1) == 1)
                for (const std::string& Path : Paths)
                    dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
            _exit(0);
        }
        Pids.push_back(Pid);
    }
    close(Pipe[0]);
    Go = Pipe[1];
    return Pids;
}

long long ProcessCpuNanoseconds()
{
    timespec T {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<long long>(T.tv_sec) * 1000000000LL + T.tv_nsec;
}

int Child(const std::string& Mode, const std::string& Folder, const std::string& CacheFile)
{
    std::vector<pid_t> Loaders;
    int Go = -1;
    if (Mode == "load-beside-same")
        Loaders = StartLoaders(ScannersHere(static_cast<int>(Plugins(Folder).size())), Folder, Go);
    else if (Mode == "load-beside-copies")
        Loaders = StartLoaders(ScannersHere(static_cast<int>(Plugins(Folder).size())), CacheFile, Go);
    std::mutex SleeperLock;
    std::condition_variable SleeperWake;
    bool SleeperDone = false;
    std::thread Sleeper;
    std::vector<pid_t> Spawned;
    if (Mode == "load-with-sleeper" || Mode == "load-beside-spawning")
        Sleeper = std::thread([&, Spawning = Mode == "load-beside-spawning"] {
            std::unique_lock<std::mutex> Guard(SleeperLock);
            if (Spawning) {
                // As the vetter's starter thread does: one process after another, then asleep.
                SleeperWake.wait(Guard, [&] { return Go < -1 || SleeperDone; });
                for (int I = 0; I < ScannersHere(static_cast<int>(Plugins(Folder).size())); ++I) {
                    pid_t Pid = 0;
                    char Name[] = "true";
                    char* Argv[] = {Name, nullptr};
                    if (posix_spawn(&Pid, "/bin/true", nullptr, nullptr, Argv, environ) == 0)
                        Spawned.push_back(Pid);
                }
            }
            SleeperWake.wait(Guard, [&] { return SleeperDone; });
        });
    // A host that makes its vetter first thing, with TVetOptions::StartEarly.
    std::unique_ptr<TPluginVetter> Early;
    if (Mode == "stream-early") {
        TVetOptions EarlyOptions;
        EarlyOptions.UseCache = false;
        EarlyOptions.StartEarly = true;
        Early = std::make_unique<TPluginVetter>(EarlyOptions);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application->Initialize();
    TRecordingPresenter Boxes;
    SetDialogPresenter(&Boxes);
    TVetOptions Options;
    Options.UseCache = Mode != "vet" && Mode != "stream" && Mode != "hang" && Mode != "stream-early";
    Options.CacheFile = CacheFile;
    const bool Streamed = Mode.starts_with("stream");
    const bool Vetting = Mode == "vet" || Mode == "cached" || Streamed || Mode == "warm" || Mode == "hang";
    if (Mode == "hang")
        Options.Timeout = std::chrono::milliseconds(1000);

    if (Go >= 0) {
        const std::string Bytes(Loaders.size(), 'g');
        if (write(Go, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size()))
            throw std::runtime_error("the loaders did not start");
        close(Go);
    }
    if (Mode == "load-beside-spawning") {
        {
            const std::lock_guard<std::mutex> Guard(SleeperLock);
            Go = -2;
        }
        SleeperWake.notify_one();
    }
    const long long CpuBegin = ProcessCpuNanoseconds();
    const auto Begin = std::chrono::steady_clock::now();
    TVetReport Report;
    std::unique_ptr<TVetRun> Run;
    if (Early)
        Run = Early->StartFolder(Folder, "so");
    else if (Streamed)
        Run = TPluginVetter(Options).StartFolder(Folder, "so");
    else if (Vetting)
        Report = TPluginVetter(Options).VetFolder(Folder, "so");
    auto* Manager = new TRyvoPluginManager(nullptr);
    Manager->SetPluginFolder(Folder);
    Manager->SetPluginExtension("so");
    if (Streamed)
        Manager->SetOnFileChecked(Run->Veto());
    else if (Vetting)
        Manager->SetOnFileChecked(
            [&Report](TObject*, const AnsiString& FileName, const TFileIdentity& Identity, bool& AllowLoad) {
                const TVetVerdict* Verdict = Report.Find(FileName);
                AllowLoad = Verdict && Verdict->Clean() && Verdict->Identity == Identity;
            });
    if (Mode != "warm" && Mode != "hang")
        Manager->LoadPlugins();
    if (Streamed)
        Report = Run->Finish();
    const auto End = std::chrono::steady_clock::now();
    const long long CpuEnd = ProcessCpuNanoseconds();
    for (const pid_t Pid : Loaders) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    if (Sleeper.joinable()) {
        {
            const std::lock_guard<std::mutex> Guard(SleeperLock);
            SleeperDone = true;
        }
        SleeperWake.notify_one();
        Sleeper.join();
    }
    for (const pid_t Pid : Spawned)
        waitpid(Pid, nullptr, 0);

    std::printf("%lld %lld %d %d\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(End - Begin).count()), CpuEnd - CpuBegin,
        Mode == "warm" || Mode == "hang" ? static_cast<int>(Report.Verdicts.size()) : Manager->GetPluginCount(),
        Report.ScannersStarted);
    std::fflush(stdout);
    _exit(Boxes.Boxes.empty() ? 0 : 1);
}

TResult RunChild(const std::string& Mode, const fs::path& Folder, const fs::path& CacheFile)
{
    const std::string Output = RyvoBench::RunChild({Mode, Folder.string(), CacheFile.string()});
    TResult R;
    if (std::sscanf(Output.c_str(), "%lld %lld %d %d", &R.WallNanoseconds, &R.CpuNanoseconds, &R.Loaded, &R.Scanners) != 4)
        throw std::runtime_error("child " + Mode + " failed: " + Output);
    return R;
}

fs::path MakeFolder(const fs::path& Base, int N, const char* Plugin = RYVO_BENCH_PLUGIN)
{
    std::string Template = (Base / "ryvo-bench-vet-XXXXXX").string();
    if (!mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    const fs::path Folder = Template;
    fs::create_directory(Folder / "plugins");
    char Name[64];
    for (int I = 0; I < N; ++I) {
        std::snprintf(Name, sizeof Name, "ryvo-bench-plugin-%05d.so", I);
        fs::copy_file(Plugin, Folder / "plugins" / Name);
    }
    return Folder;
}

// Waits until the folder's times are more than two seconds old.
void Settle(const fs::path& Folder)
{
    for (;;) {
        struct stat St {};
        if (stat(Folder.c_str(), &St) != 0)
            throw std::runtime_error("cannot stat " + Folder.string());
        timespec Now {};
        clock_gettime(CLOCK_REALTIME, &Now);
        const auto Ns = [](const timespec& T) { return static_cast<long long>(T.tv_sec) * 1000000000LL + T.tv_nsec; };
        const long long Age = Ns(Now) - std::max(Ns(St.st_mtim), Ns(St.st_ctim));
        if (Age > 2100000000LL)
            return;
        usleep(static_cast<useconds_t>((2100000000LL - Age) / 1000 + 1000));
    }
}

std::vector<int> ParseSizes(const std::string& Text)
{
    std::vector<int> Sizes;
    for (std::size_t Pos = 0; Pos < Text.size();) {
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
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv[2], argv[3], argv[4]);

    int Rounds = 0;
    std::vector<int> Sizes{100, 1000};
    bool HostOnly = false;
    for (int I = 1; I < argc; ++I) {
        if (std::strcmp(argv[I], "--host-only") == 0)
            HostOnly = true;
        else if (std::strcmp(argv[I], "--rounds") == 0 && I + 1 < argc)
            Rounds = std::atoi(argv[++I]);
        else if (std::strcmp(argv[I], "--sizes") == 0 && I + 1 < argc)
            Sizes = ParseSizes(argv[++I]);
    }
    const fs::path Base = fs::temp_directory_path();
    std::printf("%u cores\n", std::thread::hardware_concurrency());
    std::map<int, std::pair<double, double>> Ratios;
    std::map<int, double> EarlyRatios;
    std::map<int, double> CachedProcessorRatios;
    for (int N : HostOnly ? std::vector<int>{} : Sizes) {
        const int R = Rounds > 0 ? Rounds : (N <= 100 ? 15 : 9);
        std::map<std::string, std::vector<double>> Wall;
        std::map<std::string, std::vector<double>> Processor;
        std::vector<double> Uncached;
        std::vector<double> Cached;
        std::vector<double> CachedProcessor;
        std::vector<double> WholeFirst;
        std::vector<double> WholeFirstCached;
        std::vector<double> WholeFirstCachedProcessor;
        std::vector<double> StartedEarly;
        int Scanners = 0;
        // Made ahead, so that each has settled by its round as a host's plugin folder has (a
        // warm run then also reuses the walk of the folder kept in the cache).
        std::vector<fs::path> Folders;
        for (int Round = 0; Round < R; ++Round)
            Folders.push_back(MakeFolder(Base, N));
        for (int Round = 0; Round < R; ++Round) {
            const fs::path& Folder = Folders[static_cast<std::size_t>(Round)];
            const fs::path Plugins = Folder / "plugins";
            Settle(Plugins);
            const fs::path CacheFile = Folder / "cache/plugin-verdicts";
            // The cache is made once per round and not measured; a warm cache is the point.
            if (RunChild("warm", Plugins, CacheFile).Loaded != N)
                throw std::runtime_error("the warm-up did not vet every file");
            std::map<std::string, double> Ms;
            std::map<std::string, double> Cpu;
            for (std::size_t K = 0; K < Modes.size(); ++K) {
                const std::string Mode = Modes[(K + static_cast<std::size_t>(Round)) % Modes.size()];
                const TResult Result = RunChild(Mode, Plugins, CacheFile);
                if (Result.Loaded != N)
                    throw std::runtime_error(Mode + " loaded " + std::to_string(Result.Loaded) + " of " + std::to_string(N));
                if (Mode == "vet")
                    Scanners = Result.Scanners;
                Ms[Mode] = static_cast<double>(Result.WallNanoseconds) / 1e6;
                Cpu[Mode] = static_cast<double>(Result.CpuNanoseconds) / 1e6;
                Wall[Mode].push_back(Ms[Mode]);
                Processor[Mode].push_back(Cpu[Mode]);
            }
            // The cached ratios are a few percent at most, less than what a run right after scanners
            // were at work varies: a plain load and the two with a warm cache are measured next to
            // each other, in turns.
            for (int Turn = 0; Turn < CachedTurns; ++Turn) {
                static constexpr std::array<const char*, 3> Cheap{"load", "stream-cached", "cached"};
                std::map<std::string, TResult> Near;
                for (std::size_t K = 0; K < Cheap.size(); ++K) {
                    const std::string Mode = Cheap[(K + static_cast<std::size_t>(Turn + Round)) % Cheap.size()];
                    const TResult Result = RunChild(Mode, Plugins, CacheFile);
                    if (Result.Loaded != N || (Mode != "load" && Result.Scanners != 0))
                        throw std::runtime_error(Mode + " loaded " + std::to_string(Result.Loaded) + " of "
                                                 + std::to_string(N) + " with " + std::to_string(Result.Scanners) + " scanners");
                    Near[Mode] = Result;
                    const std::string Key = Mode == "load" ? "load beside the cached" : Mode;
                    Wall[Key].push_back(static_cast<double>(Result.WallNanoseconds) / 1e6);
                    Processor[Key].push_back(static_cast<double>(Result.CpuNanoseconds) / 1e6);
                }
                const auto Ratio = [&Near](const char* Mode, long long TResult::*Time) {
                    return static_cast<double>(Near[Mode].*Time) / static_cast<double>(Near["load"].*Time);
                };
                Cached.push_back(Ratio("stream-cached", &TResult::WallNanoseconds));
                CachedProcessor.push_back(Ratio("stream-cached", &TResult::CpuNanoseconds));
                WholeFirstCached.push_back(Ratio("cached", &TResult::WallNanoseconds));
                WholeFirstCachedProcessor.push_back(Ratio("cached", &TResult::CpuNanoseconds));
            }
            fs::remove_all(Folder);
            Uncached.push_back(Ms["stream"] / Ms["load"]);
            WholeFirst.push_back(Ms["vet"] / Ms["load"]);
            StartedEarly.push_back(Ms["stream-early"] / Ms["load"]);
        }
        EarlyRatios[N] = RyvoBench::Median(StartedEarly);
        Ratios[N] = {RyvoBench::Median(Uncached), RyvoBench::Median(Cached)};
        CachedProcessorRatios[N] = RyvoBench::Median(CachedProcessor);
        std::printf("N=%d (%d rounds, %d scanners), ms wall: load %.1f; vetting while loading (TVetRun): without cache"
                    " %.1f; the whole folder first (VetFolder): without cache %.1f; in turns of their own: load %.1f,"
                    " warm cache %.1f (TVetRun), %.1f (VetFolder); ms processor there: load %.2f, warm cache %.2f"
                    " (TVetRun), %.2f (VetFolder)\n",
            N, R, Scanners, RyvoBench::Median(Wall["load"]), RyvoBench::Median(Wall["stream"]), RyvoBench::Median(Wall["vet"]),
            RyvoBench::Median(Wall["load beside the cached"]), RyvoBench::Median(Wall["stream-cached"]),
            RyvoBench::Median(Wall["cached"]), RyvoBench::Median(Processor["load beside the cached"]),
            RyvoBench::Median(Processor["stream-cached"]), RyvoBench::Median(Processor["cached"]));
        std::printf("ratio VetFolder then load/load uncached N=%d: %.2f, cached: %.2f (processor time %.2f)\n", N,
            RyvoBench::Median(WholeFirst), RyvoBench::Median(WholeFirstCached), RyvoBench::Median(WholeFirstCachedProcessor));
        std::fflush(stdout);
    }

    // The host's own loading beside other processes that load: the same files, or copies of
    // them; with one idle thread of its own; and with one that starts processes meanwhile.
    std::map<int, std::array<double, 4>> Beside;
    for (int N : Sizes) {
        const int R = Rounds > 0 ? Rounds : (N <= 100 ? 15 : 9);
        std::vector<double> Same;
        std::vector<double> Copies;
        std::vector<double> Sleeper;
        std::vector<double> Spawning;
        for (int Round = 0; Round < R; ++Round) {
            const fs::path Folder = MakeFolder(Base, N);
            const fs::path Copy = MakeFolder(Base, N);
            const fs::path Plugins = Folder / "plugins";
            const double Alone = static_cast<double>(RunChild("load", Plugins, Copy / "plugins").WallNanoseconds);
            Same.push_back(static_cast<double>(RunChild("load-beside-same", Plugins, Copy / "plugins").WallNanoseconds) / Alone);
            Copies.push_back(static_cast<double>(RunChild("load-beside-copies", Plugins, Copy / "plugins").WallNanoseconds) / Alone);
            Sleeper.push_back(static_cast<double>(RunChild("load-with-sleeper", Plugins, Copy / "plugins").WallNanoseconds) / Alone);
            Spawning.push_back(static_cast<double>(RunChild("load-beside-spawning", Plugins, Copy / "plugins").WallNanoseconds) / Alone);
            fs::remove_all(Folder);
            fs::remove_all(Copy);
        }
        Beside[N] = {RyvoBench::Median(Same), RyvoBench::Median(Copies), RyvoBench::Median(Sleeper), RyvoBench::Median(Spawning)};
    }

    if (HostOnly) {
        for (const auto& [N, Ratio] : Beside)
            std::printf("host loading N=%d beside %d processes loading the same files: %.2f of alone; beside copies: %.2f;"
                        " with one idle thread: %.2f; with a thread starting %d processes: %.2f\n",
                N, ScannersHere(N), Ratio[0], Ratio[1], Ratio[2], ScannersHere(N), Ratio[3]);
        return 0;
    }

    // The uncached ratio again, on 2 of the CPUs: the scanners inherit the mask.
    std::map<int, double> TwoCores;
    cpu_set_t Before;
    sched_getaffinity(0, sizeof Before, &Before);
    cpu_set_t Two;
    CPU_ZERO(&Two);
    for (int Cpu = 0, Taken = 0; Cpu < CPU_SETSIZE && Taken < 2; ++Cpu)
        if (CPU_ISSET(Cpu, &Before)) {
            CPU_SET(Cpu, &Two);
            ++Taken;
        }
    sched_setaffinity(0, sizeof Two, &Two);
    for (int N : Sizes) {
        const int R = Rounds > 0 ? Rounds : (N <= 100 ? 15 : 9);
        std::vector<double> Uncached;
        for (int Round = 0; Round < R; ++Round) {
            const fs::path Folder = MakeFolder(Base, N);
            const fs::path Plugins = Folder / "plugins";
            const fs::path CacheFile = Folder / "cache/plugin-verdicts";
            double Load = 0;
            double Stream = 0;
            for (int K = 0; K < 2; ++K) {
                const bool First = (K + Round) % 2 == 0;
                const TResult Result = RunChild(First ? "load" : "stream", Plugins, CacheFile);
                if (Result.Loaded != N)
                    throw std::runtime_error("a run on 2 cores loaded " + std::to_string(Result.Loaded) + " of " + std::to_string(N));
                (First ? Load : Stream) = static_cast<double>(Result.WallNanoseconds);
            }
            fs::remove_all(Folder);
            Uncached.push_back(Stream / Load);
        }
        TwoCores[N] = RyvoBench::Median(Uncached);
    }
    sched_setaffinity(0, sizeof Before, &Before);

    // A folder of plugins that never return, vetted once.
    constexpr int Hanging = 50;
    const fs::path HangFolder = MakeFolder(Base, Hanging, RYVO_BENCH_HANG_PLUGIN);
    const TResult Hang = RunChild("hang", HangFolder / "plugins", HangFolder / "cache/plugin-verdicts");
    fs::remove_all(HangFolder);

    for (const auto& [N, Ratio] : Beside)
        std::printf("host loading N=%d beside %d processes loading the same files: %.2f of alone; beside copies: %.2f;"
                    " with one idle thread: %.2f; with a thread starting %d processes: %.2f\n",
            N, ScannersHere(N), Ratio[0], Ratio[1], Ratio[2], ScannersHere(N), Ratio[3]);
    for (const auto& [N, Pair] : Ratios) {
        std::printf("ratio vet+load/load uncached N=%d: %.2f\n", N, Pair.first);
        std::printf("ratio vet+load/load cached N=%d: %.2f\n", N, Pair.second);
        std::printf("ratio vet+load/load cached N=%d processor time: %.2f\n", N, CachedProcessorRatios[N]);
    }
    for (const auto& [N, Ratio] : EarlyRatios)
        std::printf("ratio vet+load/load uncached N=%d, scanners started with the vetter: %.2f\n", N, Ratio);
    for (const auto& [N, Ratio] : TwoCores)
        std::printf("ratio vet+load/load uncached N=%d on 2 cores: %.2f\n", N, Ratio);
    std::printf("hang folder N=%d timeout 1 s: %.1f s for %d scanners\n", Hanging,
        static_cast<double>(Hang.WallNanoseconds) / 1e9, ScannersHere(Hanging));
    return 0;
}

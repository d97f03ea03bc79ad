// What vetting adds to loading a folder of ordinary plugins: (vet + load) / load, once with
// the cache off and once with a warm cache. The ratio lines are for vetting while loading
// (TVetRun, its veto in OnFileChecked as the verdicts come); the whole folder vetted first
// (VetFolder, then LoadPlugins) is printed beside them.
//
//   bench_vetting [--rounds R] [--sizes 100,1000]
//
// Each measurement runs in a fresh child process (this program again, with --child) that
// starts as a host does (application initialised), so that every mode meets the same loader
// state; the modes of one round share one folder, whose pages the first mode brought in.
// A round's ratios compare modes measured next to each other; the medians over rounds are
// printed. Times are wall-clock: the scanners run beside the host, on other cores.
#include <PluginVetter.h>
#include <RyvoPluginManager.h>

#include <BenchChild.h>

#include <platform/Dialogs.h>
#include <platform/Forms.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 5> Modes{"load", "vet", "cached", "stream", "stream-cached"};

struct TResult {
    long long WallNanoseconds = 0;
    int Loaded = 0;
    int Scanners = 0;
};

int Child(const std::string& Mode, const std::string& Folder, const std::string& CacheFile)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application->Initialize();
    TRecordingPresenter Boxes;
    SetDialogPresenter(&Boxes);
    TVetOptions Options;
    Options.UseCache = Mode != "vet" && Mode != "stream";
    Options.CacheFile = CacheFile;
    const bool Streamed = Mode.starts_with("stream");

    const auto Begin = std::chrono::steady_clock::now();
    TVetReport Report;
    std::unique_ptr<TVetRun> Run;
    if (Streamed)
        Run = TPluginVetter(Options).StartFolder(Folder, "so");
    else if (Mode != "load")
        Report = TPluginVetter(Options).VetFolder(Folder, "so");
    auto* Manager = new TRyvoPluginManager(nullptr);
    Manager->SetPluginFolder(Folder);
    Manager->SetPluginExtension("so");
    if (Streamed)
        Manager->SetOnFileChecked(Run->Veto());
    else if (Mode != "load")
        Manager->SetOnFileChecked(
            [&Report](TObject*, const AnsiString& FileName, const TFileIdentity& Identity, bool& AllowLoad) {
                const TVetVerdict* Verdict = Report.Find(FileName);
                AllowLoad = Verdict && Verdict->Clean() && Verdict->Identity == Identity;
            });
    if (Mode != "warm")
        Manager->LoadPlugins();
    if (Streamed)
        Report = Run->Finish();
    const auto End = std::chrono::steady_clock::now();

    std::printf("%lld %d %d\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(End - Begin).count()),
        Mode == "warm" ? static_cast<int>(Report.Verdicts.size()) : Manager->GetPluginCount(), Report.ScannersStarted);
    std::fflush(stdout);
    _exit(Boxes.Boxes.empty() ? 0 : 1);
}

TResult RunChild(const std::string& Mode, const fs::path& Folder, const fs::path& CacheFile)
{
    const std::string Output = RyvoBench::RunChild({Mode, Folder.string(), CacheFile.string()});
    TResult R;
    if (std::sscanf(Output.c_str(), "%lld %d %d", &R.WallNanoseconds, &R.Loaded, &R.Scanners) != 3)
        throw std::runtime_error("child " + Mode + " failed: " + Output);
    return R;
}

fs::path MakeFolder(const fs::path& Base, int N)
{
    std::string Template = (Base / "ryvo-bench-vet-XXXXXX").string();
    if (!mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    const fs::path Folder = Template;
    fs::create_directory(Folder / "plugins");
    char Name[64];
    for (int I = 0; I < N; ++I) {
        std::snprintf(Name, sizeof Name, "ryvo-bench-plugin-%05d.so", I);
        fs::copy_file(RYVO_BENCH_PLUGIN, Folder / "plugins" / Name);
    }
    return Folder;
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
    for (int I = 1; I + 1 < argc; I += 2) {
        if (std::strcmp(argv[I], "--rounds") == 0)
            Rounds = std::atoi(argv[I + 1]);
        else if (std::strcmp(argv[I], "--sizes") == 0)
            Sizes = ParseSizes(argv[I + 1]);
    }
    const fs::path Base = fs::temp_directory_path();
    std::printf("%u cores\n", std::thread::hardware_concurrency());
    std::map<int, std::pair<double, double>> Ratios;
    for (int N : Sizes) {
        const int R = Rounds > 0 ? Rounds : (N <= 100 ? 15 : 9);
        std::map<std::string, std::vector<double>> Wall;
        std::vector<double> Uncached;
        std::vector<double> Cached;
        std::vector<double> WholeFirst;
        std::vector<double> WholeFirstCached;
        int Scanners = 0;
        for (int Round = 0; Round < R; ++Round) {
            const fs::path Folder = MakeFolder(Base, N);
            const fs::path Plugins = Folder / "plugins";
            const fs::path CacheFile = Folder / "cache/plugin-verdicts";
            // The cache is made once per round and not measured; a warm cache is the point.
            if (RunChild("warm", Plugins, CacheFile).Loaded != N)
                throw std::runtime_error("the warm-up did not vet every file");
            std::map<std::string, double> Ms;
            for (std::size_t K = 0; K < Modes.size(); ++K) {
                const std::string Mode = Modes[(K + static_cast<std::size_t>(Round)) % Modes.size()];
                const TResult Result = RunChild(Mode, Plugins, CacheFile);
                if (Result.Loaded != N)
                    throw std::runtime_error(Mode + " loaded " + std::to_string(Result.Loaded) + " of " + std::to_string(N));
                if (Mode.ends_with("cached") && Result.Scanners != 0)
                    throw std::runtime_error("a warm cache still started " + std::to_string(Result.Scanners) + " scanners");
                if (Mode == "vet")
                    Scanners = Result.Scanners;
                Ms[Mode] = static_cast<double>(Result.WallNanoseconds) / 1e6;
                Wall[Mode].push_back(Ms[Mode]);
            }
            fs::remove_all(Folder);
            Uncached.push_back(Ms["stream"] / Ms["load"]);
            Cached.push_back(Ms["stream-cached"] / Ms["load"]);
            WholeFirst.push_back(Ms["vet"] / Ms["load"]);
            WholeFirstCached.push_back(Ms["cached"] / Ms["load"]);
        }
        Ratios[N] = {RyvoBench::Median(Uncached), RyvoBench::Median(Cached)};
        std::printf("N=%d (%d rounds, %d scanners), ms wall: load %.1f; vetting while loading (TVetRun): without cache"
                    " %.1f, warm cache %.1f; the whole folder first (VetFolder): without cache %.1f, warm cache %.1f\n",
            N, R, Scanners, RyvoBench::Median(Wall["load"]), RyvoBench::Median(Wall["stream"]), RyvoBench::Median(Wall["stream-cached"]),
            RyvoBench::Median(Wall["vet"]), RyvoBench::Median(Wall["cached"]));
        std::printf("ratio VetFolder then load/load uncached N=%d: %.2f, cached: %.2f\n", N, RyvoBench::Median(WholeFirst),
            RyvoBench::Median(WholeFirstCached));
        std::fflush(stdout);
    }
    for (const auto& [N, Pair] : Ratios) {
        std::printf("ratio vet+load/load uncached N=%d: %.2f\n", N, Pair.first);
        std::printf("ratio vet+load/load cached N=%d: %.2f\n", N, Pair.second);
    }
    return 0;
}

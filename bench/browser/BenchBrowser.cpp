// What vetting first costs the plugin browser: its whole walk (Load pressed to the status
// line's last word) and the time to its first row, with the box checked (without the cache,
// and with a warm one) against the box cleared, over N copies of a minimal plugin.
//
//   bench_browser [--rounds R] [--sizes N]   (default: 100, then 1000)
//
// Each measurement runs in a fresh child process (this program again, with --child) under
// the offscreen platform, so every mode meets the same loader state. A round's ratios compare
// modes measured next to each other; the medians over rounds are printed.
#include "BrowserForm.h"
#include "BrowserTable.h"

#include <BenchChild.h>

#include <platform/Dialogs.h>

#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 3> Modes{"load", "vet", "cached"};

struct TResult {
    double WallMs = 0;
    double FirstRowMs = 0;
    int Loaded = 0;
};

int Child(const std::string& Mode, const std::string& Folder, const std::string& CacheFile)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application->Initialize();
    TRecordingPresenter Boxes;
    SetDialogPresenter(&Boxes);
    TBrowserForm Form(nullptr);
    Form.Show();
    Form.SetFolder(Folder);
    Form.SetVetFirst(Mode != "load");
    TVetOptions Options;
    Options.UseCache = Mode != "vet";
    Options.CacheFile = CacheFile;
    Form.SetVetOptions(Options);

    using TClock = std::chrono::steady_clock;
    const auto Begin = TClock::now();
    auto FirstRow = TClock::time_point::max();
    // The first turn of the event loop that finds a row is when a user could see it.
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        if (FirstRow == TClock::time_point::max() && Form.Table().Count() > 0)
            FirstRow = TClock::now();
    });
    Watch.start(0);
    Form.LoadButtonClick(Form.LoadButton);
    const auto End = TClock::now();
    if (FirstRow == TClock::time_point::max())
        FirstRow = End;

    auto Ms = [&](TClock::time_point At) { return std::chrono::duration<double, std::milli>(At - Begin).count(); };
    std::printf("%.3f %.3f %d\n", Ms(End), Ms(FirstRow), Form.PluginManager->GetPluginCount());
    std::fflush(stdout);
    _exit(Boxes.Boxes.empty() ? 0 : 1);
}

// Runs this program again on one measurement; its one line of output is the result.
TResult Measure(const std::string& Mode, const fs::path& Folder, const fs::path& CacheFile)
{
    const std::string Output = RyvoBench::RunChild({Mode, Folder.string(), CacheFile.string()});
    TResult R;
    if (std::sscanf(Output.c_str(), "%lf %lf %d", &R.WallMs, &R.FirstRowMs, &R.Loaded) != 3)
        throw std::runtime_error("the measurement " + Mode + " failed: " + Output);
    return R;
}

// N copies of the minimal plugin, each a file of its own, in a fresh folder under the
// temporary folder.
fs::path CopiesOfThePlugin(int N)
{
    std::string Base = (fs::temp_directory_path() / "ryvo-bench-browser-XXXXXX").string();
    if (!mkdtemp(Base.data()))
        throw std::runtime_error("mkdtemp failed");
    const fs::path Plugins = fs::path(Base) / "plugins";
    fs::create_directory(Plugins);
    for (int I = 0; I < N; ++I)
        fs::copy_file(RYVO_BENCH_PLUGIN, Plugins / ("plugin-" + std::to_string(100000 + I) + ".so"));
    return Base;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> Args(argv + 1, argv + argc);
    if (Args.size() == 4 && Args[0] == "--child")
        return Child(Args[1], Args[2], Args[3]);
    int Rounds = 0;
    std::vector<int> Sizes{100, 1000};
    for (std::size_t I = 0; I + 1 < Args.size(); I += 2) {
        if (Args[I] == "--rounds")
            Rounds = std::stoi(Args[I + 1]);
        else if (Args[I] == "--sizes")
            Sizes = {std::stoi(Args[I + 1])};
    }
    for (int N : Sizes) {
        const int R = Rounds > 0 ? Rounds : (N <= 100 ? 9 : 5);
        std::map<std::string, std::vector<double>> Ratio;
        std::map<std::string, std::vector<double>> First;
        for (int Round = 0; Round < R; ++Round) {
            const fs::path Folder = CopiesOfThePlugin(N);
            const fs::path Plugins = Folder / "plugins";
            const fs::path CacheFile = Folder / "cache/plugin-verdicts";
            // The cache is made once per round and not measured; a warm cache is the point.
            Measure("cached", Plugins, CacheFile);
            std::map<std::string, TResult> Of;
            for (std::size_t K = 0; K < Modes.size(); ++K) {
                const std::string Mode = Modes[(K + static_cast<std::size_t>(Round)) % Modes.size()];
                Of[Mode] = Measure(Mode, Plugins, CacheFile);
                if (Of[Mode].Loaded != N)
                    throw std::runtime_error(Mode + " loaded " + std::to_string(Of[Mode].Loaded) + " of " + std::to_string(N));
                First[Mode].push_back(Of[Mode].FirstRowMs);
            }
            fs::remove_all(Folder);
            Ratio["vet"].push_back(Of["vet"].WallMs / Of["load"].WallMs);
            Ratio["cached"].push_back(Of["cached"].WallMs / Of["load"].WallMs);
        }
        std::printf("N=%d (%d rounds), ms to the first row: without vetting %.1f, vetting %.1f, vetting with a warm cache %.1f\n",
            N, R, RyvoBench::Median(First["load"]), RyvoBench::Median(First["vet"]), RyvoBench::Median(First["cached"]));
        std::printf("ratio browser vet+load/load uncached N=%d: %.2f\n", N, RyvoBench::Median(Ratio["vet"]));
        std::printf("ratio browser vet+load/load cached N=%d: %.2f\n", N, RyvoBench::Median(Ratio["cached"]));
        std::fflush(stdout);
    }
    return 0;
}

// What each protection of the scanner's sandbox costs: one scanner vets one file (its start
// dominates) and one scanner vets a folder of files (the cost per file), with each protection
// alone, with all of them, and with none, the floor. The modes take turns within each round,
// so that a busy machine slows them alike; medians over the rounds are printed.
//
//   bench_sandbox [--rounds R] [--files N]
#include <PluginVetter.h>

#include <BenchChild.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace P = VetProtection;

namespace {

struct TMode {
    const char* Name;
    TVetProtections Protections;
};

// The limits are the defaults; a user namespace comes with the PID namespace for a user
// without privileges, so it is measured with it.
const std::vector<TMode>& Modes()
{
    static const std::vector<TMode> List{
        {"none", 0},
        {"session", P::Session},
        {"private folder", P::PrivateFolder},
        {"user namespace", P::UserNamespace},
        {"user+PID namespace", P::UserNamespace | P::PidNamespace},
        {"user+PID namespace, own /proc", P::UserNamespace | P::PidNamespace | P::ProcessList},
        {"Landlock", P::FileWrites | P::TcpPorts | P::Signals | P::AbstractSockets},
        {"no_new_privs", P::NoNewPrivileges},
        {"limits", P::AddressSpaceLimit | P::CpuTimeLimit | P::CoreFileLimit},
        {"all", P::All},
    };
    return List;
}

double Vet(const std::vector<AnsiString>& Paths, TVetProtections Protections)
{
    TVetOptions Options;
    Options.UseCache = false;
    Options.Scanners = 1;
    Options.Protections = Protections;
    const auto Begin = std::chrono::steady_clock::now();
    const TVetReport Report = TPluginVetter(Options).VetFiles(Paths);
    const auto End = std::chrono::steady_clock::now();
    for (const TVetVerdict& Verdict : Report.Verdicts)
        if (!Verdict.Clean())
            throw std::runtime_error(Verdict.FileName + ": " + DescribeVerdict(Verdict));
    return std::chrono::duration<double, std::milli>(End - Begin).count();
}

} // namespace

int main(int Argc, char** Argv)
{
    int Rounds = 15;
    int Files = 200; // at least 2
    for (int I = 1; I + 1 < Argc; I += 2) {
        if (std::strcmp(Argv[I], "--rounds") == 0)
            Rounds = std::atoi(Argv[I + 1]);
        else if (std::strcmp(Argv[I], "--files") == 0)
            Files = std::atoi(Argv[I + 1]);
    }
    std::string Template = (fs::temp_directory_path() / "ryvo-bench-sandbox-XXXXXX").string();
    if (!mkdtemp(Template.data()))
        return 1;
    const fs::path Folder = Template;
    std::vector<AnsiString> Many;
    for (int I = 0; I < Files; ++I) {
        char Name[64];
        std::snprintf(Name, sizeof Name, "ryvo-bench-plugin-%05d.so", I);
        fs::copy_file(RYVO_BENCH_PLUGIN, Folder / Name);
        Many.push_back((Folder / Name).string());
    }
    const std::vector<AnsiString> One{Many.front()};

    // Each protection that this kernel does not offer is named, so that its figure is read as
    // the floor's.
    TVetOptions All;
    All.UseCache = false;
    All.Scanners = 1;
    const TVetReport Probe = TPluginVetter(All).VetFiles(One);
    std::printf("in force here: %s\n", DescribeProtections(Probe.Protections).c_str());

    const std::size_t Count = Modes().size();
    std::vector<std::vector<double>> Start(Count), PerFile(Count);
    for (int Round = 0; Round < Rounds; ++Round) {
        for (std::size_t M = 0; M < Count; ++M) {
            Start[M].push_back(Vet(One, Modes()[M].Protections));
            PerFile[M].push_back((Vet(Many, Modes()[M].Protections) - Start[M].back()) / (Files - 1));
        }
    }
    const double StartFloor = RyvoBench::Median(Start[0]);
    const double FileFloor = RyvoBench::Median(PerFile[0]);
    std::printf("one scanner, one file (%d rounds): none %.2f ms; %d files: %.1f us a file\n", Rounds, StartFloor,
        Files, FileFloor * 1000);
    for (std::size_t M = 1; M < Count; ++M) {
        const double S = RyvoBench::Median(Start[M]);
        const double F = RyvoBench::Median(PerFile[M]);
        std::printf("ratio sandbox %s/none: start %.2f (%+.2f ms), per file %.2f (%+.1f us)\n", Modes()[M].Name,
            S / StartFloor, S - StartFloor, F / FileFloor, (F - FileFloor) * 1000);
    }
    fs::remove_all(Folder);
    return 0;
}

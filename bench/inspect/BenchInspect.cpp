// ryvo-inspect over N plugins whose GetPluginName throws against N plugins whose
// RegisterPlugin refuses: both load N modules and report N failures, so the ratio is what a
// throwing plugin costs the inspector beyond that. It stays flat as N grows when the walk
// goes on after each failing file; a walk that started again after each one would grow with N.
// Both ways of inspecting are timed: vetting in scanner processes (the default, without the
// cache, so every round loads every file) and --in-process.
//
//   bench_inspect [--rounds R] [--sizes 1250,10000] [--inspector PATH]
//
// Every file is a copy of its own: the system loader takes links to one file for one object
// and would map it only once. Each round runs the real program once per kind, alternating
// which goes first; times are the program's processor time (user plus system, from wait4),
// wall time beside them; the ratio is the middle one of the rounds' ratios.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct TKind {
    const char* Name;
    const char* Plugin;
    const char* Line; // what every line of its report holds
};

const TKind Kinds[] = {
    {"throwing", RYVO_BENCH_THROWING, ": failed: GetPluginName failed"},
    {"refusing", RYVO_BENCH_REFUSING, ": Couldn't register the plugin! Error!"},
};

struct TTime {
    double Cpu = 0;  // seconds
    double Wall = 0; // seconds
};

fs::path MakeFolder(const fs::path& Base, const TKind& Kind, int N)
{
    std::string Template = (Base / ("ryvo-bench-inspect-" + std::string(Kind.Name) + "-XXXXXX")).string();
    if (!mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    char Name[64];
    for (int I = 0; I < N; ++I) {
        std::snprintf(Name, sizeof Name, "plugin-%05d.so", I);
        fs::copy_file(Kind.Plugin, fs::path(Template) / Name);
    }
    return Template;
}

struct TMode {
    const char* Label; // in the ratio's line, after "inspect"
    const char* Option;
};

const TMode Modes[] = {
    {"", "--no-cache"},
    {" --in-process", "--in-process"},
};

// Runs the inspector over Folder and checks that it reported N files of the kind.
TTime RunInspector(const std::string& Inspector, const TMode& Mode, const fs::path& Folder, const TKind& Kind, int N)
{
    const fs::path Out = Folder.string() + ".out";
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string Program = Inspector;
    std::string Option = Mode.Option;
    std::string Argument = Folder.string();
    char* Argv[] = {Program.data(), Option.data(), Argument.data(), nullptr};
    const auto Begin = std::chrono::steady_clock::now();
    pid_t Child = 0;
    if (posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Argv, environ) != 0)
        throw std::runtime_error("cannot start " + Program);
    posix_spawn_file_actions_destroy(&Actions);
    int Status = 0;
    rusage Usage {};
    wait4(Child, &Status, 0, &Usage);
    const auto End = std::chrono::steady_clock::now();

    int Lines = 0;
    int Matching = 0;
    std::ifstream In(Out);
    for (std::string Line; std::getline(In, Line); ++Lines)
        Matching += Line.find(Kind.Line) != std::string::npos ? 1 : 0;
    fs::remove(Out);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 1 || Lines != N || Matching != N)
        throw std::runtime_error(std::string(Kind.Name) + ": status " + std::to_string(Status) + ", "
                                 + std::to_string(Matching) + " of " + std::to_string(Lines) + " lines as expected, "
                                 + std::to_string(N) + " files");
    auto Seconds = [](const timeval& T) { return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6; };
    return {Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime), std::chrono::duration<double>(End - Begin).count()};
}

// The middle value; the upper one of the two middle values of an even count.
double Middle(std::vector<double> V)
{
    const auto At = V.begin() + static_cast<std::ptrdiff_t>(V.size() / 2);
    std::nth_element(V.begin(), At, V.end());
    return *At;
}

std::vector<int> SizesFrom(const std::string& Text)
{
    std::vector<int> Sizes;
    std::istringstream In(Text);
    for (std::string Item; std::getline(In, Item, ',');)
        Sizes.push_back(std::stoi(Item));
    return Sizes;
}

} // namespace

int main(int argc, char** argv)
{
    int Rounds = 0;
    std::vector<int> Sizes{1250, 10000};
    std::string Inspector = RYVO_INSPECT;
    for (int I = 1; I + 1 < argc; I += 2) {
        if (std::strcmp(argv[I], "--rounds") == 0)
            Rounds = std::atoi(argv[I + 1]);
        else if (std::strcmp(argv[I], "--sizes") == 0)
            Sizes = SizesFrom(argv[I + 1]);
        else if (std::strcmp(argv[I], "--inspector") == 0)
            Inspector = argv[I + 1];
    }
    const fs::path Base = fs::temp_directory_path();
    std::map<std::pair<std::size_t, int>, double> Ratio; // mode, N
    try {
        for (int N : Sizes) {
            const int R = Rounds > 0 ? Rounds : (N <= 2000 ? 7 : 3);
            std::vector<fs::path> Folders;
            for (const TKind& Kind : Kinds)
                Folders.push_back(MakeFolder(Base, Kind, N));
            for (std::size_t M = 0; M < std::size(Modes); ++M) {
                std::map<std::string, std::vector<double>> Cpu;
                std::map<std::string, std::vector<double>> Wall;
                std::vector<double> Paired;
                for (int Round = 0; Round < R; ++Round) {
                    std::map<std::string, double> ThisRound;
                    for (std::size_t K = 0; K < std::size(Kinds); ++K) {
                        const std::size_t Which = (K + static_cast<std::size_t>(Round)) % std::size(Kinds);
                        const TTime Time = RunInspector(Inspector, Modes[M], Folders[Which], Kinds[Which], N);
                        Cpu[Kinds[Which].Name].push_back(Time.Cpu);
                        Wall[Kinds[Which].Name].push_back(Time.Wall);
                        ThisRound[Kinds[Which].Name] = Time.Cpu;
                    }
                    Paired.push_back(ThisRound["throwing"] / ThisRound["refusing"]);
                }
                Ratio[{M, N}] = Middle(Paired);
                std::printf("inspect%s N=%d (%d rounds), seconds of processor time, scanners included (wall): "
                            "throwing %.2f (%.2f), refusing %.2f (%.2f)\n",
                    Modes[M].Label, N, R, Middle(Cpu["throwing"]), Middle(Wall["throwing"]), Middle(Cpu["refusing"]),
                    Middle(Wall["refusing"]));
                std::fflush(stdout);
            }
            for (const fs::path& Folder : Folders)
                fs::remove_all(Folder);
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_inspect: %s\n", E.what());
        return 1;
    }
    for (const auto& [At, Value] : Ratio)
        std::printf("ratio inspect%s throwing/refusing N=%d: %.2f\n", Modes[At.first].Label, At.second, Value);
    return 0;
}

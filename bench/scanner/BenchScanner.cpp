// A scanner's start, timed from its spawn to its Ready report, and to its verdict on one plugin
// that links nothing of the platform and on one that links it (which has the scanner start its
// application object), against spawning a process that only ends. Then where a start's time
// goes: to Ready with each protection alone, and through the host's own start (a session and a
// private folder of its own, the default limits) to Ready and to the first verdict, and through
// a vetter from the start of a run to its first verdict. Medians over many starts.
#include <BenchChild.h>
#include <PluginVetter.h>
#include <ScanProtocol.h>
#include <ScannerProcess.h>
#include <ScannerSandbox.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Times a scanner's start in two ways: Start spawns the program by hand and speaks the frame
// protocol over a socket pair, while HostStart and FirstVerdict go through the library's own
// classes. BareStart supplies the floor that the ratios divide by. The clock stops at the awaited
// report or verdict, and ending the scanner falls outside it. A failed measurement throws instead
// of returning a figure, so the medians hold only starts that gave what was asked. main gathers
// one vector per kind over interleaved rounds and prints from those.
extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

// Gives the descriptor the lowest free number from 10 up and closes the old one. The file actions
// in Start write to fixed low numbers one after another, so a source that sat on one of them could
// be overwritten before it was copied.
int Above(int Fd)
{
    const int Moved = fcntl(Fd, F_DUPFD_CLOEXEC, 10);
    close(Fd);
    return Moved;
}

// Blocks until one whole report is there. The caller keeps Frames across calls, because one read
// may bring Ready and the verdict together and the surplus bytes belong to the next call.
bool NextReport(int Socket, ScanProtocol::TFrameReader& Frames, ScanProtocol::TReport& Report)
{
    std::string Body;
    // Buffered frames are tried first; reading first could block for bytes that have already
    // arrived.
    while (!Frames.Next(Body)) {
        char Buffer[4096];
        const ssize_t Got = read(Socket, Buffer, sizeof Buffer);
        // Zero means that the scanner's end is closed, a negative value that the read failed;
        // either way an unfinished frame is given up.
        if (Got <= 0)
            return false;
        Frames.Append(Buffer, static_cast<std::size_t>(Got));
    }
    return ScanProtocol::DecodeReport(Body, Report);
}

// Milliseconds from the spawn to the Ready report, or, with a plugin, to its verdict. Without
// arguments the scanner takes every protection it can, limits aside.
double Start(const char* Plugin, const char* Protections = nullptr)
{
    // Both ends close on exec, so the scanner does not inherit the parent's end, which would keep
    // its own socket from ever seeing the end of the stream.
    int Pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0)
        throw std::runtime_error("socketpair failed");
    const int Parent = Above(Pair[0]);
    const int Child = Above(Pair[1]);
    const int Board = Above(memfd_create("stage-board", MFD_CLOEXEC));
    // A new memfd is empty, so it gets its full size before the scanner receives it.
    if (ftruncate(Board, static_cast<off_t>(ScanProtocol::BoardSize)) != 0)
        throw std::runtime_error("ftruncate failed");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The scanner's output is discarded, so that it cannot mix with the printed figures.
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    // The copies made by dup2 do not carry close-on-exec: they survive into the scanner, while the
    // descriptors they were made from close there.
    posix_spawn_file_actions_adddup2(&Actions, Child, ScanProtocol::ScannerFd);
    posix_spawn_file_actions_adddup2(&Actions, Board, ScanProtocol::BoardFd);
    char Program[] = RYVO_SCANNER;
    // Argv points into this string, so it must live until posix_spawn returns. Without protections
    // the null in its place ends the list, and the scanner gets no argument at all, not an empty
    // one.
    std::string Asked = Protections ? std::string("--protections=") + Protections : std::string();
    char* Argv[] = {Program, Protections ? Asked.data() : nullptr, nullptr};
    const TClock::time_point Begin = TClock::now();
    pid_t Pid = -1;
    const int Spawned = posix_spawn(&Pid, Program, &Actions, nullptr, Argv, environ);
    posix_spawn_file_actions_destroy(&Actions);
    // Were the parent to keep this end open, a scanner that died would never show as the end of
    // the stream, and NextReport would wait forever.
    close(Child);
    close(Board);
    if (Spawned != 0)
        throw std::runtime_error("cannot start " + std::string(Program));
    // The request goes out without waiting for Ready and lies in the socket until the scanner
    // reads it, so the figure holds no extra round trip.
    if (Plugin) {
        std::string Request;
        ScanProtocol::AppendRequest(Request, {ScanProtocol::TRequestKind::Scan, 1, Plugin});
        // MSG_NOSIGNAL turns a write to a dead scanner into an error instead of a fatal SIGPIPE.
        // The result can be ignored, since the missing report then fails the start below.
        [[maybe_unused]] const ssize_t Sent = send(Parent, Request.data(), Request.size(), MSG_NOSIGNAL);
    }
    ScanProtocol::TFrameReader Frames;
    ScanProtocol::TReport Report;
    // The order is fixed: Ready first, then with a plugin a verdict whose outcome is Loaded.
    bool Ok = NextReport(Parent, Frames, Report) && Report.Kind == ScanProtocol::TKind::Ready;
    if (Ok && Plugin)
        Ok = NextReport(Parent, Frames, Report) && Report.Kind == ScanProtocol::TKind::Verdict
            && Report.Verdict.Outcome == TVetOutcome::Loaded;
    const TClock::time_point End = TClock::now();
    // The socket is closed before the wait, so that a scanner still waiting for requests sees
    // their end; the other way round, both could wait for each other.
    close(Parent);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    // Thrown only after the wait, so a failed start leaves no zombie behind.
    if (!Ok)
        throw std::runtime_error(std::string("the scanner gave no clean verdict on ") + (Plugin ? Plugin : "nothing"));
    return std::chrono::duration<double, std::milli>(End - Begin).count();
}

// The host's own start: TScannerProcess::Start with what a vetter asks by default. Milliseconds
// to Ready and, with a plugin, to its verdict; Verdict is 0 without one.
void HostStart(const char* Plugin, double& Ready, double& Verdict)
{
    AnsiString Problem;
    const TClock::time_point Begin = TClock::now();
    std::unique_ptr<TScannerProcess> Process = TScannerProcess::Start(RYVO_SCANNER, TScannerSandbox::From(TVetOptions{}), Problem);
    if (!Process)
        throw std::runtime_error(Problem);
    if (Plugin) {
        std::string Request;
        ScanProtocol::AppendRequest(Request, {ScanProtocol::TRequestKind::Scan, 1, Plugin});
        Process->Send(Request);
    }
    ScanProtocol::TFrameReader Frames;
    std::string Body;
    ScanProtocol::TReport Report;
    int Reports = 0;
    Ready = Verdict = 0;
    // Ready alone, or Ready and the verdict with a plugin.
    while (Reports < (Plugin ? 2 : 1)) {
        pollfd Fd{Process->Socket(), POLLIN, 0};
        poll(&Fd, 1, 5000);
        if (Process->Receive(Frames) == TScannerProcess::TReceived::End)
            throw std::runtime_error("the scanner ended before its verdict");
        // Takes out every complete frame before polling again: poll knows nothing of bytes already
        // moved into Frames.
        while (Frames.Next(Body)) {
            if (!ScanProtocol::DecodeReport(Body, Report))
                throw std::runtime_error("the scanner sent a garbled report");
            const double Ms = std::chrono::duration<double, std::milli>(TClock::now() - Begin).count();
            // The count is compared before it grows, so the first report sets Ready and the second
            // must be a Loaded verdict. If both came in one Receive, the two times are nearly
            // equal.
            if (Reports++ == 0)
                Ready = Ms;
            else if (Report.Kind == ScanProtocol::TKind::Verdict && Report.Verdict.Outcome == TVetOutcome::Loaded)
                Verdict = Ms;
            else
                throw std::runtime_error("the scanner gave no clean verdict");
        }
    }
    Process->CloseRequests();
    Process->Reap(true);
}

// Through a vetter, as a host vets: from StartFiles to the first file's verdict, with one
// scanner for one file and with four for forty.
double FirstVerdict(const std::vector<AnsiString>& Paths, int Scanners)
{
    TVetOptions Options;
    // A cached verdict would answer without the scanner whose start is being timed.
    Options.UseCache = false;
    Options.Scanners = Scanners;
    TPluginVetter Vetter(Options);
    const TClock::time_point Begin = TClock::now();
    const std::unique_ptr<TVetRun> Run = Vetter.StartFiles(Paths);
    // The run is asked by file name, without the folder; Paths must not be empty.
    const TVetVerdict* Verdict = Run->Wait(std::filesystem::path(Paths.front()).filename().string());
    const double Ms = std::chrono::duration<double, std::milli>(TClock::now() - Begin).count();
    if (!Verdict || !Verdict->Clean())
        throw std::runtime_error("no clean verdict through the vetter");
    // With forty files others may still be pending, so the run is finished after the time was
    // taken.
    Run->Finish();
    return Ms;
}

// Unlike Start, this includes the process's exit and the wait for it, as no report marks an
// earlier end.
double BareStart()
{
    char Program[] = "/bin/true";
    char* Argv[] = {Program, nullptr};
    const TClock::time_point Begin = TClock::now();
    pid_t Pid = -1;
    if (posix_spawn(&Pid, Program, nullptr, nullptr, Argv, environ) != 0)
        throw std::runtime_error("cannot start /bin/true");
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return std::chrono::duration<double, std::milli>(TClock::now() - Begin).count();
}

} // namespace

int main()
{
    // Odd, so that each median is a time really measured, the one at index 20 of the 41 sorted,
    // and not the mean of two.
    constexpr int Rounds = 41;
    std::vector<double> Bare, Ready, Light, Windowed;
    // Interleaved, so that a busy moment of the machine weighs on every kind alike.
    for (int I = 0; I < Rounds; ++I) {
        Bare.push_back(BareStart());
        Ready.push_back(Start(nullptr));
        Light.push_back(Start(RYVO_BENCH_PLUGIN));
        Windowed.push_back(Start(RYVO_BENCH_WINDOWED_PLUGIN));
    }
    const double Floor = RyvoBench::Median(Bare);
    std::printf("ms (medians of %d): process start %.2f; scanner to Ready %.2f, to the verdict on a plugin that links "
                "nothing of the platform %.2f, on one that links it %.2f\n",
        Rounds, Floor, RyvoBench::Median(Ready), RyvoBench::Median(Light), RyvoBench::Median(Windowed));
    std::printf("ratio scanner start/process start: %.2f\n", RyvoBench::Median(Ready) / Floor);
    std::printf("ratio scanner start and one plugin/process start: %.2f\n", RyvoBench::Median(Light) / Floor);
    std::printf("ratio scanner start and one windowed plugin/process start: %.2f\n", RyvoBench::Median(Windowed) / Floor);

    namespace P = VetProtection;
    struct TMode {
        const char* Name;
        TVetProtections Protections;
    };
    // "none" must stay first: the differences printed below are taken from index 0, and their loop
    // begins at 1.
    const TMode Modes[] = {
        {"none", 0},
        {"user namespace", P::UserNamespace},
        {"user+PID namespace", P::UserNamespace | P::PidNamespace},
        {"user+PID namespace, own /proc", P::UserNamespace | P::PidNamespace | P::ProcessList},
        {"Landlock", P::FileWrites | P::TcpPorts | P::Signals | P::AbstractSockets},
        {"no_new_privs", P::NoNewPrivileges},
        {"all", P::All},
    };
    constexpr std::size_t Count = sizeof Modes / sizeof Modes[0];
    // The masks as decimal text, made once and kept alive for the pointers handed to Start. "none"
    // becomes --protections=0, which differs from passing null, where the scanner chooses for
    // itself.
    std::vector<std::string> Texts;
    for (const TMode& Mode : Modes)
        Texts.push_back(std::to_string(Mode.Protections));
    std::vector<std::vector<double>> ByMode(Count);
    std::vector<double> HostReady, HostVerdict, Bare2, Vetted1, Vetted40;
    std::string Template = (std::filesystem::temp_directory_path() / "ryvo-bench-scanner-XXXXXX").string();
    // mkdtemp replaces the X's in place, so Template holds the real folder name from here on.
    if (!mkdtemp(Template.data()))
        return 1;
    std::vector<AnsiString> Forty;
    // Each copy has a name of its own, as verdicts are looked up by file name.
    for (int I = 0; I < 40; ++I) {
        const std::filesystem::path Copy = std::filesystem::path(Template) / ("plugin-" + std::to_string(I) + ".so");
        std::filesystem::copy_file(RYVO_BENCH_PLUGIN, Copy);
        Forty.push_back(Copy.string());
    }
    for (int I = 0; I < Rounds; ++I) {
        // This pass has its own floor, so its ratios compare starts from the same stretch of time.
        Bare2.push_back(BareStart());
        for (std::size_t M = 0; M < Count; ++M)
            ByMode[M].push_back(Start(nullptr, Texts[M].c_str()));
        double Ready = 0, Verdict = 0, Ignored = 0;
        HostStart(nullptr, Ready, Ignored);
        // Stored before the next call, which overwrites Ready; HostReady thus holds only starts
        // without a plugin.
        HostReady.push_back(Ready);
        HostStart(RYVO_BENCH_PLUGIN, Ready, Verdict);
        HostVerdict.push_back(Verdict);
        Vetted1.push_back(FirstVerdict({Forty.front()}, 1));
        Vetted40.push_back(FirstVerdict(Forty, 4));
    }
    std::filesystem::remove_all(Template);
    const double None = RyvoBench::Median(ByMode[0]);
    std::printf("ms to Ready (medians of %d): process start %.2f; no protection %.2f", Rounds, RyvoBench::Median(Bare2), None);
    // Differences in milliseconds, not ratios: medians of 9.00 without protection and 10.20 with
    // one print +1.20. Noise can make a small one negative.
    for (std::size_t M = 1; M < Count; ++M)
        std::printf("; %s %+.2f", Modes[M].Name, RyvoBench::Median(ByMode[M]) - None);
    std::printf("\nms through the host's start (session, private folder, default limits): to Ready %.2f, to the verdict "
                "on a plugin that links nothing of the platform %.2f\n",
        RyvoBench::Median(HostReady), RyvoBench::Median(HostVerdict));
    std::printf("ms through a vetter, from the run's start to its first verdict: one scanner, one file %.2f; four "
                "scanners, forty files %.2f\n",
        RyvoBench::Median(Vetted1), RyvoBench::Median(Vetted40));
    std::printf("ratio host's scanner start/process start: %.2f\n", RyvoBench::Median(HostReady) / RyvoBench::Median(Bare2));
    std::printf("ratio host's scanner start and one plugin/process start: %.2f\n",
        RyvoBench::Median(HostVerdict) / RyvoBench::Median(Bare2));
    return 0;
}

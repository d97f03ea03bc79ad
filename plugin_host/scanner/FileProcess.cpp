#include "FileProcess.h"

#include <platform/Descriptors.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A Landlock ruleset that handles nothing but scopes, in the kernel's layout (ABI 6).
struct TScopeRuleset {
    std::uint64_t HandledFs = 0;
    std::uint64_t HandledNet = 0;
    std::uint64_t Scoped = 0;
};
constexpr std::uint64_t ScopeAbstractUnixSocket = 1ull << 0;
constexpr std::uint64_t ScopeSignal = 1ull << 1;

// A domain nested in the scanner's: signals and abstract sockets reach only this process and
// what it starts. False when the kernel would not have it.
bool EnterOwnScope()
{
    TScopeRuleset Attributes;
    Attributes.Scoped = ScopeAbstractUnixSocket | ScopeSignal;
    const int Ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &Attributes, sizeof Attributes, 0));
    if (Ruleset < 0)
        return false;
    const bool Entered = syscall(SYS_landlock_restrict_self, Ruleset, 0) == 0;
    close(Ruleset);
    return Entered;
}

int OpenPidFd(pid_t Pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
#else
    return -1;
#endif
}

pid_t WaitFor(pid_t Pid, int& Status, int Options)
{
    pid_t Got;
    do
        Got = waitpid(Pid, &Status, __WALL | Options);
    while (Got < 0 && errno == EINTR);
    return Got;
}

void Close(int& Fd)
{
    if (Fd >= 0)
        close(Fd);
    Fd = -1;
}

// Takes in what the socket holds now, counting it in Received. False once it is at its end.
bool Drain(int Socket, ScanProtocol::TFrameReader& Frames, std::size_t& Received)
{
    char Buffer[16384];
    for (;;) {
        const ssize_t Got = recv(Socket, Buffer, sizeof Buffer, MSG_DONTWAIT);
        if (Got > 0) {
            Frames.Append(Buffer, static_cast<std::size_t>(Got));
            Received += static_cast<std::size_t>(Got);
            continue;
        }
        if (Got < 0 && errno == EINTR)
            continue;
        return Got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

TFileProcesses::TFileProcesses(TScanInProcess Scan, bool Ahead, bool Scoped)
    : FScan(Scan)
    , FScanner(getpid())
    , FAhead(Ahead)
    , FScoped(Scoped)
{
}

TFileProcesses::~TFileProcesses()
{
    Dismiss(FSpare);
    Reap();
}

bool TFileProcesses::Fork(TChild& Child, bool WithApplication)
{
    int Pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0)
        return false;
    const pid_t Pid = fork();
    if (Pid < 0) {
        close(Pair[0]);
        close(Pair[1]);
        return false;
    }
    if (Pid == 0) {
        close(Pair[0]);
        RunChild(Pair[1], WithApplication);
    }
    close(Pair[1]);
    Child.Pid = Pid;
    Child.Socket = Pair[0];
    Child.PidFd = OpenPidFd(Pid);
    Child.WithApplication = WithApplication;
    Child.Reaped = false;
    return true;
}

void TFileProcesses::RunChild(int Socket, bool WithApplication)
{
    // Nothing of a plugin's has run in this process yet. It ends with the scanner.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != FScanner)
        _exit(1);
    // What the file starts stays in this group, which goes with the file.
    setpgid(0, 0);
    // The scanner's socket to its parent and its ends of other files' sockets are not the
    // file's to have: its own socket takes the scanner's descriptor.
    for (int* Fd : {&FCurrent.Socket, &FCurrent.PidFd, &FSpare.Socket, &FSpare.PidFd})
        Close(*Fd);
    if (dup3(Socket, ScanProtocol::ScannerFd, O_CLOEXEC) < 0)
        _exit(1);
    close(Socket);
    // Where the kernel refuses, the scanner's own domain and its not being dumpable still hold.
    if (FScoped)
        EnterOwnScope();
    // Its one request, or the scanner's end.
    ScanProtocol::TFrameReader Frames;
    std::string Body;
    while (!Frames.Next(Body)) {
        char Buffer[4096];
        const ssize_t Got = read(ScanProtocol::ScannerFd, Buffer, sizeof Buffer);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            _exit(0);
        Frames.Append(Buffer, static_cast<std::size_t>(Got));
    }
    ScanProtocol::TRequest Request;
    if (!ScanProtocol::DecodeRequest(Body, Request) || Request.Kind != ScanProtocol::TRequestKind::Scan)
        _exit(1);
    FScan(Request, ScanProtocol::ScannerFd, WithApplication);
    _exit(0);
}

TFileEnd TFileProcesses::Scan(const ScanProtocol::TRequest& Request, bool WithApplication)
{
    Reap();
    TFileEnd End;
    if (FSpare.Pid > 0 && FSpare.WithApplication != WithApplication)
        Dismiss(FSpare);
    if (FSpare.Pid <= 0 && !Fork(FSpare, WithApplication)) {
        End.Status = W_EXITCODE(1, 0);
        return End;
    }
    FCurrent = std::exchange(FSpare, TChild{});
    std::string Bytes;
    ScanProtocol::AppendRequest(Bytes, Request);
    // One that is gone already tells how below.
    WriteAll(FCurrent.Socket, Bytes.data(), Bytes.size());
    // The next file's process is made while this one works.
    if (FAhead)
        Fork(FSpare, WithApplication);
    End = Await(FCurrent, Request.Id);
    Dismiss(FCurrent);
    if (!FAhead)
        Reap();
    return End;
}

TFileEnd TFileProcesses::Await(TChild& Child, std::uint32_t Id)
{
    TFileEnd End;
    ScanProtocol::TFrameReader Frames;
    std::size_t Received = 0;
    // Its first frame decides: its verdict on the file, or what is not.
    const auto Decided = [&]() {
        std::string Body;
        if (!Frames.Next(Body))
            return false;
        ScanProtocol::TReport Report;
        if (ScanProtocol::DecodeReport(Body, Report) && Report.Kind == ScanProtocol::TKind::Verdict && Report.Id == Id) {
            End.Kind = TFileEnd::TKind::Verdict;
            End.Verdict = std::move(Report.Verdict);
        } else {
            End.Kind = TFileEnd::TKind::Garbled;
        }
        return true;
    };
    for (;;) {
        pollfd Fds[2] = {{Child.Socket, POLLIN, 0}, {Child.PidFd, POLLIN, 0}};
        // Without a descriptor for its end, the process is looked at now and then.
        if (poll(Fds, Child.PidFd >= 0 ? 2 : 1, Child.PidFd >= 0 ? -1 : 20) < 0 && errno != EINTR)
            break;
        const bool Open = Drain(Child.Socket, Frames, Received);
        if (Decided())
            return End;
        // A process whose socket is at its end, or that ended, is waited for; one that closed
        // its socket and goes on is its parent's to time out.
        const bool Ended = !Open || (Child.PidFd >= 0 && (Fds[1].revents & POLLIN));
        int Status = 0;
        if (!Ended && Child.PidFd >= 0)
            continue;
        if (WaitFor(Child.Pid, Status, Ended ? 0 : WNOHANG) != Child.Pid)
            continue;
        Child.Reaped = true;
        // What it wrote just before its end is in the socket still.
        Drain(Child.Socket, Frames, Received);
        if (Decided())
            return End;
        if (WIFEXITED(Status) && Received == 0 && WEXITSTATUS(Status) == HandOverStatus && !Child.WithApplication)
            End.Kind = TFileEnd::TKind::HandOver;
        else if (WIFEXITED(Status) && Received > 0)
            End.Kind = TFileEnd::TKind::Garbled; // part of a frame, then a quiet end
        else
            End.Status = Status;
        return End;
    }
    End.Status = W_EXITCODE(1, 0);
    return End;
}

void TFileProcesses::Dismiss(TChild& Child)
{
    if (Child.Pid > 0 && !Child.Reaped) {
        // The group may not be made yet; the process itself is ended either way.
        kill(-Child.Pid, SIGKILL);
        kill(Child.Pid, SIGKILL);
        if (FAhead) {
            FDismissed.push_back(Child.Pid);
        } else {
            int Status = 0;
            WaitFor(Child.Pid, Status, 0);
        }
    }
    Close(Child.Socket);
    Close(Child.PidFd);
    Child = TChild{};
}

void TFileProcesses::Reap()
{
    std::erase_if(FDismissed, [](pid_t Pid) {
        int Status = 0;
        return WaitFor(Pid, Status, WNOHANG) != 0;
    });
}

[[noreturn]] void EndAs(int Status)
{
    if (WIFSIGNALED(Status)) {
        const int Signal = WTERMSIG(Status);
        const struct rlimit NoCore {0, 0};
        setrlimit(RLIMIT_CORE, &NoCore);
        struct sigaction Default {};
        Default.sa_handler = SIG_DFL;
        sigaction(Signal, &Default, nullptr);
        sigset_t Only;
        sigemptyset(&Only);
        sigaddset(&Only, Signal);
        sigprocmask(SIG_UNBLOCK, &Only, nullptr);
        raise(Signal);
        _exit(128 + Signal); // a signal whose default is to go on
    }
    _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 1);
}

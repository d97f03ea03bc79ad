#include "ScannerProcess.h"

#include <platform/Descriptors.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Runs the cleanup of a posix_spawn object on every way out.
template <class T, int (*Destroy)(T*)>
class TSpawnObject {
public:
    explicit TSpawnObject(int (*Init)(T*)) : FOk(Init(&FValue) == 0) { }
    ~TSpawnObject()
    {
        if (FOk)
            Destroy(&FValue);
    }
    TSpawnObject(const TSpawnObject&) = delete;
    TSpawnObject& operator=(const TSpawnObject&) = delete;
    T* Get() noexcept { return &FValue; }
    bool Ok() const noexcept { return FOk; }

private:
    T FValue;
    bool FOk;
};

int OpenPidFd(pid_t Pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
#else
    (void)Pid;
    return -1;
#endif
}

// The descriptor moved above the scanner's own, or -1 (errno set); Fd is closed either way.
int AboveScannerFds(int Fd)
{
    if (Fd < 0 || Fd > ScanProtocol::BoardFd)
        return Fd;
    const int Moved = fcntl(Fd, F_DUPFD_CLOEXEC, ScanProtocol::BoardFd + 1);
    const int Error = errno;
    close(Fd);
    errno = Error;
    return Moved;
}

AnsiString Failure(const AnsiString& Program, int Error)
{
    return "cannot start the plugin scanner " + Program + ": " + std::strerror(Error);
}

// A folder of the scanner's own in $TMPDIR (or /tmp), or empty when none could be made; the
// scanner then vets without one.
std::string MakePrivateFolder()
{
    const char* Base = std::getenv("TMPDIR");
    std::string Template = Base && *Base == '/' ? Base : "/tmp";
    Template += "/ryvo-scanner-XXXXXX";
    if (!mkdtemp(Template.data()))
        return {};
    return Template;
}

// Removes what is inside the folder Fd without following a link anywhere: a process that is
// still at work may swap any entry for a link meanwhile. Closes Fd.
void EmptyFolder(int Fd, int Depth)
{
    DIR* Folder = fdopendir(Fd);
    if (!Folder) {
        close(Fd);
        return;
    }
    while (const dirent* Entry = readdir(Folder)) {
        const char* Name = Entry->d_name;
        if (std::strcmp(Name, ".") == 0 || std::strcmp(Name, "..") == 0)
            continue;
        if (unlinkat(Fd, Name, 0) == 0 || errno != EISDIR)
            continue;
        if (Depth < 64) {
            int Inner = openat(Fd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (Inner < 0 && errno == EACCES && fchmodat(Fd, Name, 0700, 0) == 0)
                Inner = openat(Fd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (Inner >= 0)
                EmptyFolder(Inner, Depth + 1);
        }
        unlinkat(Fd, Name, AT_REMOVEDIR);
    }
    closedir(Folder);
}

void RemoveFolder(const std::string& Path)
{
    if (Path.empty())
        return;
    // A plugin that wrote nothing there leaves it empty: one call.
    if (rmdir(Path.c_str()) == 0 || errno != ENOTEMPTY)
        return;
    // A second pass for entries that readdir, as entries went, did not hand out.
    for (int Pass = 0; Pass < 2; ++Pass) {
        const int Fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Fd >= 0)
            EmptyFolder(Fd, 0);
        if (rmdir(Path.c_str()) == 0 || errno != ENOTEMPTY)
            return;
    }
}

} // namespace

AnsiString SignalName(int Signal)
{
    if (const char* Abbrev = sigabbrev_np(Signal))
        return AnsiString("SIG") + Abbrev;
    return "signal " + std::to_string(Signal);
}

std::unique_ptr<TScannerProcess> TScannerProcess::Start(const AnsiString& Program, const TScannerSandbox& Sandbox,
    AnsiString& Problem)
{
    int Pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) {
        Problem = Failure(Program, errno);
        return nullptr;
    }
    // Both of the scanner's descriptors above where they go: dup2 onto itself would leave
    // close-on-exec set, and one must not land on the other's place before it moved.
    int Error = 0;
    const int Child = AboveScannerFds(Pair[1]);
    if (Child < 0)
        Error = errno;
    const int Board = Error ? -1 : AboveScannerFds(memfd_create("ryvo-stage-board", MFD_CLOEXEC));
    if (!Error && Board < 0)
        Error = errno;
    void* Shared = MAP_FAILED;
    if (!Error && ftruncate(Board, ScanProtocol::BoardFileSize) != 0)
        Error = errno;
    if (!Error) {
        Shared = mmap(nullptr, ScanProtocol::BoardFileSize, PROT_READ, MAP_SHARED, Board, 0);
        if (Shared == MAP_FAILED)
            Error = errno;
    }
    TSpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy> Actions(posix_spawn_file_actions_init);
    TSpawnObject<posix_spawnattr_t, posix_spawnattr_destroy> Attributes(posix_spawnattr_init);
    if (!Error && (!Actions.Ok() || !Attributes.Ok()))
        Error = ENOMEM;
    if (!Error) {
        // The socket and the board first: they may have sat on 0, 1 or 2 when the host closed those.
        posix_spawn_file_actions_adddup2(Actions.Get(), Child, ScanProtocol::ScannerFd);
        posix_spawn_file_actions_adddup2(Actions.Get(), Board, ScanProtocol::BoardFd);
        posix_spawn_file_actions_addopen(Actions.Get(), 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(Actions.Get(), 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(Actions.Get(), 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(Actions.Get(), ScanProtocol::BoardFd + 1);
        // An ignored or blocked signal would survive exec and change how a plugin ends.
        sigset_t All;
        sigfillset(&All);
        sigset_t None;
        sigemptyset(&None);
        posix_spawnattr_setsigdefault(Attributes.Get(), &All);
        posix_spawnattr_setsigmask(Attributes.Get(), &None);
        // A session of its own: a plugin's kill(0, ...) or a terminal's signals reach no
        // process of the host's group.
        const bool OwnSession = Sandbox.Protections & VetProtection::Session;
        posix_spawnattr_setflags(Attributes.Get(),
            POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (OwnSession ? POSIX_SPAWN_SETSID : 0));
        TScannerSandbox Asked = Sandbox;
        if (Asked.Protections & VetProtection::PrivateFolder)
            Asked.Folder = MakePrivateFolder();
        std::vector<std::string> Arguments = Asked.Arguments();
        char Name[] = "ryvo-plugin-scanner";
        std::vector<char*> Argv{Name};
        for (std::string& Argument : Arguments)
            Argv.push_back(Argument.data());
        Argv.push_back(nullptr);
        pid_t Pid = 0;
        Error = posix_spawn(&Pid, Program.c_str(), Actions.Get(), Attributes.Get(), Argv.data(), environ);
        if (!Error) {
            close(Child);
            close(Board);
            return std::unique_ptr<TScannerProcess>(
                new TScannerProcess(Pid, Pair[0], OpenPidFd(Pid), Shared, std::move(Asked.Folder)));
        }
        RemoveFolder(Asked.Folder);
    }
    if (Shared != MAP_FAILED)
        munmap(Shared, ScanProtocol::BoardFileSize);
    if (Board >= 0)
        close(Board);
    if (Child >= 0)
        close(Child);
    close(Pair[0]);
    Problem = Failure(Program, Error);
    return nullptr;
}

TScannerProcess::~TScannerProcess()
{
    if (!FReaped) {
        Kill();
        Reap(true);
    }
    close(FSocket);
    if (FPidFd >= 0)
        close(FPidFd);
    munmap(FBoard, ScanProtocol::BoardFileSize);
    // Reaped: in a PID namespace of its own nothing is left that could still write there.
    RemoveFolder(FFolder);
}

bool TScannerProcess::Send(const std::string& Bytes)
{
    // A scanner that died must not take its parent along with SIGPIPE: WriteAll raises none.
    return WriteAll(FSocket, Bytes.data(), Bytes.size());
}

TScannerProcess::TReceived TScannerProcess::Receive(ScanProtocol::TFrameReader& Into)
{
    char Buffer[16384];
    TReceived Result = TReceived::Nothing;
    for (;;) {
        const ssize_t Got = recv(FSocket, Buffer, sizeof Buffer, MSG_DONTWAIT);
        if (Got > 0) {
            Into.Append(Buffer, static_cast<std::size_t>(Got));
            Result = TReceived::Data;
            // Less than asked for: nothing more had arrived, and what comes later is told by
            // the next poll, so a look that would find nothing is saved.
            if (static_cast<std::size_t>(Got) < sizeof Buffer)
                return Result;
            continue;
        }
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Result;
        // The end, or an error that ends the stream just as well.
        return Result == TReceived::Data ? Result : TReceived::End;
    }
}

void TScannerProcess::CloseRequests() noexcept
{
    shutdown(FSocket, SHUT_WR);
}

std::uint64_t TScannerProcess::BoardWord() const noexcept
{
    return static_cast<const std::atomic<std::uint64_t>*>(FBoard)->load(std::memory_order_acquire);
}

TVetProtections TScannerProcess::Protections() const noexcept
{
    const auto* Word = reinterpret_cast<const std::atomic<std::uint64_t>*>(
        static_cast<const char*>(FBoard) + ScanProtocol::ProtectionsOffset);
    return static_cast<TVetProtections>(Word->load(std::memory_order_acquire) & VetProtection::All);
}

bool TScannerProcess::Relayed() const noexcept
{
    const auto* Word = reinterpret_cast<const std::atomic<std::uint64_t>*>(
        static_cast<const char*>(FBoard) + ScanProtocol::RelayOffset);
    return Word->load(std::memory_order_acquire) == ScanProtocol::RelayMark;
}

void TScannerProcess::Kill() noexcept
{
    // Until it is reaped the process id cannot belong to anyone else.
    if (!FReaped)
        kill(FPid, SIGKILL);
}

bool TScannerProcess::Reap(bool Wait)
{
    if (FReaped)
        return true;
    int Status = 0;
    pid_t Got;
    do
        Got = waitpid(FPid, &Status, Wait ? 0 : WNOHANG);
    while (Got < 0 && errno == EINTR);
    if (Got == 0)
        return false;
    FReaped = true;
    FStatusKnown = Got == FPid;
    FStatus = Status;
    return true;
}

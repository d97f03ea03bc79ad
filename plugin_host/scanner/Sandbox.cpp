#include "Sandbox.h"

#include "FileProcess.h"
#include "ScanRelay.h"

#include <ScanProtocol.h>
#include <ScannerSandbox.h>

#include <platform/Descriptors.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The Landlock interface beyond what the system's header may know; the values are the
// kernel's and do not change.
struct TLandlockRuleset {
    std::uint64_t HandledFs;
    std::uint64_t HandledNet; // ABI 4
    std::uint64_t Scoped;     // ABI 6
};
constexpr std::uint64_t FsAbi1 = (1ull << 13) - 1;
constexpr std::uint64_t FsRefer = 1ull << 13;    // ABI 2
constexpr std::uint64_t FsTruncate = 1ull << 14; // ABI 3
constexpr std::uint64_t FsIoctlDev = 1ull << 15; // ABI 5
constexpr std::uint64_t FsExecute = 1ull << 0;
constexpr std::uint64_t FsWriteFile = 1ull << 1;
constexpr std::uint64_t FsReadFile = 1ull << 2;
constexpr std::uint64_t FsReadDir = 1ull << 3;
constexpr std::uint64_t NetBindTcp = 1ull << 0;
constexpr std::uint64_t NetConnectTcp = 1ull << 1;
constexpr std::uint64_t ScopeAbstractUnixSocket = 1ull << 0;
constexpr std::uint64_t ScopeSignal = 1ull << 1;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

bool WriteText(const char* Path, const char* Text)
{
    const int Fd = open(Path, O_WRONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    const auto Size = static_cast<ssize_t>(std::strlen(Text));
    const bool Written = write(Fd, Text, static_cast<std::size_t>(Size)) == Size;
    close(Fd);
    return Written;
}

// The user and group stay what they were, now inside the namespace as well.
void MapIds(uid_t Uid, gid_t Gid)
{
    char Line[64];
    WriteText("/proc/self/setgroups", "deny");
    std::snprintf(Line, sizeof Line, "%u %u 1", static_cast<unsigned>(Uid), static_cast<unsigned>(Uid));
    WriteText("/proc/self/uid_map", Line);
    std::snprintf(Line, sizeof Line, "%u %u 1", static_cast<unsigned>(Gid), static_cast<unsigned>(Gid));
    WriteText("/proc/self/gid_map", Line);
}

// True when the processes started from now on are in a PID namespace of this one's making.
bool Unshare(TVetProtections Wanted, TVetProtections& InForce)
{
    const uid_t Uid = getuid();
    const gid_t Gid = getgid();
    const bool Pid = Wanted & VetProtection::PidNamespace;
    const int PidFlags = Pid ? CLONE_NEWPID | ((Wanted & VetProtection::ProcessList) ? CLONE_NEWNS : 0) : 0;
    if (Wanted & VetProtection::UserNamespace) {
        if (unshare(CLONE_NEWUSER | PidFlags) == 0) {
            MapIds(Uid, Gid);
            InForce |= VetProtection::UserNamespace;
            return Pid;
        }
        if (PidFlags && unshare(CLONE_NEWUSER) == 0) {
            MapIds(Uid, Gid);
            InForce |= VetProtection::UserNamespace;
            return false;
        }
    }
    // Without a user namespace only a privileged process gets the others.
    return PidFlags && unshare(PidFlags) == 0;
}

pid_t WaitFor(pid_t Pid, int& Status)
{
    pid_t Got;
    do
        Got = waitpid(Pid, &Status, __WALL);
    while (Got < 0 && errno == EINTR);
    return Got;
}

// The first process mounts a /proc that shows this namespace alone. In a mount namespace made
// with a user namespace the mounts already pass nothing back to the namespace it came from;
// otherwise they are made private first (MakePrivate), so that it shows nowhere else.
struct TFirst {
    bool MountProc = false;
    bool MakePrivate = false;
    int Ready = -1;
};

// What the first process writes once it is ready: with or without a /proc of the namespace's own.
constexpr char Mounted = 'm';
constexpr char NotMounted = 'n';

// The first process shares the memory of the process that made it, errno included, while that
// one relays: so it calls the kernel directly, and a call that fails (waiting with no child
// left does, every time) changes nothing the relay reads. Where no such call is written here,
// it gets memory of its own instead, which costs a copy.
#if defined(__x86_64__)
constexpr bool ShareMemory = true;
__attribute__((no_sanitize("address"))) long Kernel(long Number, long A = 0, long B = 0, long C = 0, long D = 0, long E = 0)
{
    long Result;
    register long R10 asm("r10") = D;
    register long R8 asm("r8") = E;
    asm volatile("syscall"
                 : "=a"(Result)
                 : "a"(Number), "D"(A), "S"(B), "d"(C), "r"(R10), "r"(R8)
                 : "rcx", "r11", "memory");
    return Result;
}
#elif defined(__aarch64__)
constexpr bool ShareMemory = true;
__attribute__((no_sanitize("address"))) long Kernel(long Number, long A = 0, long B = 0, long C = 0, long D = 0, long E = 0)
{
    register long X8 asm("x8") = Number;
    register long X0 asm("x0") = A;
    register long X1 asm("x1") = B;
    register long X2 asm("x2") = C;
    register long X3 asm("x3") = D;
    register long X4 asm("x4") = E;
    asm volatile("svc 0" : "+r"(X0) : "r"(X8), "r"(X1), "r"(X2), "r"(X3), "r"(X4) : "memory");
    return X0;
}
#else
constexpr bool ShareMemory = false;
long Kernel(long Number, long A = 0, long B = 0, long C = 0, long D = 0, long E = 0)
{
    return syscall(Number, A, B, C, D, E);
}
#endif

// The namespace's first process. It calls nothing but the kernel, and reads only what it was
// given before it started. It reaps whatever plugins leave until it is killed, and its end ends
// the namespace.
__attribute__((no_sanitize("address"))) int First(void* Argument)
{
    const TFirst Shared = *static_cast<const TFirst*>(Argument);
    Kernel(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    // SIGCHLD blocked, so that it is queued for the first process of a namespace too; the
    // kernel's signal set is one word here.
    const unsigned long Child = 1ul << (SIGCHLD - 1);
    Kernel(SYS_rt_sigprocmask, SIG_BLOCK, reinterpret_cast<long>(&Child), 0, sizeof Child);
    bool Mount = Shared.MountProc;
    if (Mount && Shared.MakePrivate)
        Mount = Kernel(SYS_mount, 0, reinterpret_cast<long>("/"), 0, MS_REC | MS_PRIVATE, 0) == 0;
    if (Mount)
        Mount = Kernel(SYS_mount, reinterpret_cast<long>("proc"), reinterpret_cast<long>("/proc"),
                    reinterpret_cast<long>("proc"), MS_NOSUID | MS_NODEV | MS_NOEXEC, 0)
            == 0;
    const char Byte = Mount ? Mounted : NotMounted;
    Kernel(SYS_write, Shared.Ready, reinterpret_cast<long>(&Byte), 1);
    // It keeps no descriptor: not the parent's socket, not the board's file, whose words only
    // the scanner and the relay may write before Ready (ScannerSandbox.h).
#ifdef SYS_close_range
    if (Kernel(SYS_close_range, 0, ~0u, 0) != 0)
#endif
        for (long Fd = 0; Fd < 1024; ++Fd)
            Kernel(SYS_close, Fd);
    for (;;) {
        while (Kernel(SYS_wait4, -1, 0, __WALL | WNOHANG, 0) > 0) {
        }
        Kernel(SYS_rt_sigtimedwait, reinterpret_cast<long>(&Child), 0, 0, sizeof Child);
    }
}

// Returns in the scanner, inside the namespace, with InForce telling what the namespace gives;
// the process that called it waits outside for the scanner, then ends the namespace and ends
// the way the scanner did, which is what its parent sees.
void SplitOff(TVetProtections Wanted, TVetProtections& InForce)
{
    constexpr std::size_t StackSize = 64 * 1024;
    void* Stack = mmap(nullptr, StackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    int Ready[2];
    // The scanner gets a socket to this process, which relays (ScanRelay.h); the parent's
    // socket stays here, out of a plugin's reach.
    int Relay[2];
    if (Stack == MAP_FAILED || pipe2(Ready, O_CLOEXEC) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Relay) != 0)
        _exit(1);
    TFirst Shared;
    Shared.MountProc = Wanted & VetProtection::ProcessList;
    Shared.MakePrivate = !(InForce & VetProtection::UserNamespace);
    Shared.Ready = Ready[1];
    // The first process of the namespace, then the scanner, without waiting in between: the
    // scanner waits for the first process only before it says what is in force.
    const pid_t Reaper = clone(First, static_cast<char*>(Stack) + StackSize, (ShareMemory ? CLONE_VM : 0) | SIGCHLD, &Shared);
    if (Reaper < 0)
        _exit(1);
    const pid_t Scanner = fork();
    if (Scanner < 0)
        _exit(1);
    if (Scanner == 0) {
        close(Ready[1]);
        if (dup2(Relay[1], ScanProtocol::ScannerFd) < 0)
            _exit(1);
        close(Relay[0]);
        close(Relay[1]);
        // Its parent is outside the namespace; kill(0, ...) must not reach it through the group.
        if (setsid() < 0)
            InForce &= ~VetProtection::Session;
        char Byte = 0;
        ssize_t Got;
        do
            Got = read(Ready[0], &Byte, 1);
        while (Got < 0 && errno == EINTR);
        close(Ready[0]);
        // Without its first process the namespace is gone, and this process with it.
        if (Got != 1)
            _exit(1);
        InForce |= VetProtection::PidNamespace;
        if (Byte == Mounted)
            InForce |= VetProtection::ProcessList;
        return;
    }
    close(Ready[0]);
    close(Ready[1]);
    close(Relay[1]);
    // Before anything the scanner says is passed on: its parent reads this once Ready comes.
    const std::uint64_t Mark = ScanProtocol::RelayMark;
    [[maybe_unused]] const ssize_t Marked = pwrite(ScanProtocol::BoardFd, &Mark, sizeof Mark, ScanProtocol::RelayOffset);
    close(ScanProtocol::BoardFd);
    const int Status = RelayScanner(ScanProtocol::ScannerFd, Relay[0], Scanner);
    kill(Reaper, SIGKILL);
    int Ignored = 0;
    WaitFor(Reaper, Ignored);
    EndAs(Status);
}

bool UsePrivateFolder(const std::string& Folder)
{
    struct stat Info {};
    if (Folder.empty() || Folder.front() != '/' || stat(Folder.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode))
        return false;
    for (const char* Name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        setenv(Name, Folder.c_str(), 1);
    return true;
}

bool Limit(int Resource, std::uint64_t Soft, std::uint64_t Hard)
{
    struct rlimit Now {};
    if (getrlimit(Resource, &Now) != 0)
        return false;
    struct rlimit Wanted {};
    Wanted.rlim_max = std::min<rlim_t>(Now.rlim_max, static_cast<rlim_t>(Hard));
    Wanted.rlim_cur = std::min<rlim_t>(Wanted.rlim_max, static_cast<rlim_t>(Soft));
    return setrlimit(Resource, &Wanted) == 0;
}

TVetProtections ApplyLimits(const TScannerSandbox& Sandbox)
{
    TVetProtections InForce = 0;
    // The address sanitizer's shadow memory alone is far beyond any limit.
    if ((Sandbox.Protections & VetProtection::AddressSpaceLimit) && Sandbox.AddressSpace > 0 && !Sanitized
        && Limit(RLIMIT_AS, Sandbox.AddressSpace, Sandbox.AddressSpace))
        InForce |= VetProtection::AddressSpaceLimit;
    // SIGXCPU at the limit, SIGKILL a second later for a plugin that handles that.
    if ((Sandbox.Protections & VetProtection::CpuTimeLimit) && Sandbox.CpuSeconds > 0
        && Limit(RLIMIT_CPU, Sandbox.CpuSeconds, Sandbox.CpuSeconds + 1))
        InForce |= VetProtection::CpuTimeLimit;
    if ((Sandbox.Protections & VetProtection::CoreFileLimit) && Limit(RLIMIT_CORE, Sandbox.CoreBytes, Sandbox.CoreBytes))
        InForce |= VetProtection::CoreFileLimit;
    return InForce;
}

bool AddPathRule(int Ruleset, const char* Path, std::uint64_t Access)
{
    const int Fd = open(Path, O_PATH | O_CLOEXEC);
    if (Fd < 0)
        return false;
    landlock_path_beneath_attr Rule {};
    Rule.allowed_access = Access;
    Rule.parent_fd = Fd;
    const bool Added = syscall(SYS_landlock_add_rule, Ruleset, LANDLOCK_RULE_PATH_BENEATH, &Rule, 0) == 0;
    close(Fd);
    return Added;
}

TVetProtections EnterLandlock(TVetProtections Wanted, const std::string& Folder)
{
    const long Abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (Abi < 1)
        return 0;
    const std::uint64_t Fs = FsAbi1 | (Abi >= 2 ? FsRefer : 0) | (Abi >= 3 ? FsTruncate : 0) | (Abi >= 5 ? FsIoctlDev : 0);
    TLandlockRuleset Attributes {};
    TVetProtections InForce = 0;
    if (Wanted & VetProtection::FileWrites) {
        Attributes.HandledFs = Fs;
        InForce |= VetProtection::FileWrites;
    }
    if (Abi >= 4 && (Wanted & VetProtection::TcpPorts)) {
        Attributes.HandledNet = NetBindTcp | NetConnectTcp;
        InForce |= VetProtection::TcpPorts;
    }
    if (Abi >= 6 && (Wanted & VetProtection::Signals)) {
        Attributes.Scoped |= ScopeSignal;
        InForce |= VetProtection::Signals;
    }
    if (Abi >= 6 && (Wanted & VetProtection::AbstractSockets)) {
        Attributes.Scoped |= ScopeAbstractUnixSocket;
        InForce |= VetProtection::AbstractSockets;
    }
    if (!InForce)
        return 0;
    const std::size_t Size = Abi >= 6 ? sizeof Attributes : Abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
    const int Ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &Attributes, Size, 0));
    if (Ruleset < 0)
        return 0;
    bool Ready = true;
    if (Attributes.HandledFs) {
        // Reading and running anything, as the plugins' own libraries need; writing only there.
        Ready = AddPathRule(Ruleset, "/", FsExecute | FsReadFile | FsReadDir)
            && AddPathRule(Ruleset, "/dev/null", FsReadFile | FsWriteFile | (Abi >= 3 ? FsTruncate : 0));
        if (Ready && !Folder.empty())
            AddPathRule(Ruleset, Folder.c_str(), Fs);
    }
    Ready = Ready && syscall(SYS_landlock_restrict_self, Ruleset, 0) == 0;
    close(Ruleset);
    return Ready ? InForce : 0;
}

// In a user namespace of its own the scanner holds every capability there; a plugin needs none.
// Dropping one the bounding set no longer holds does no harm, so each is dropped until the
// kernel knows no more.
void DropCapabilities()
{
    for (int Capability = 0; prctl(PR_CAPBSET_DROP, Capability, 0, 0, 0) == 0; ++Capability) {
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct Header {};
    Header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct None[_LINUX_CAPABILITY_U32S_3] {};
    syscall(SYS_capset, &Header, None);
}

} // namespace

TVetProtections ApplySandbox(int Argc, char** Argv)
{
    TScannerSandbox Sandbox;
    // A scanner started by hand or with arguments of another build still gets every protection.
    if (!TScannerSandbox::Parse(Argc, Argv, Sandbox))
        Sandbox = TScannerSandbox{};
    // A parent that speaks another version is told this one's, and given nothing else.
    if (Sandbox.Protocol != ScanProtocol::Version) {
        ScanProtocol::TReport Ready;
        Ready.Kind = ScanProtocol::TKind::Ready;
        std::string Bytes;
        ScanProtocol::AppendReport(Bytes, Ready);
        WriteAll(ScanProtocol::ScannerFd, Bytes.data(), Bytes.size());
        _exit(1);
    }
    const TVetProtections Wanted = Sandbox.Protections;
    TVetProtections InForce = 0;
    // A scanner that wakes takes no CPU from a running host: its parent reads the verdicts
    // when it is ready for them, and the host's own loading comes first.
    const sched_param Batch {};
    sched_setscheduler(0, SCHED_BATCH, &Batch);
    // The parent made this process the leader of a session of its own.
    if ((Wanted & VetProtection::Session) && getsid(0) == getpid())
        InForce |= VetProtection::Session;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if ((Wanted & (VetProtection::UserNamespace | VetProtection::PidNamespace)) && Unshare(Wanted, InForce))
        SplitOff(Wanted, InForce);

    if ((Wanted & VetProtection::PrivateFolder) && UsePrivateFolder(Sandbox.Folder))
        InForce |= VetProtection::PrivateFolder;
    else
        Sandbox.Folder.clear();
    if ((Wanted & VetProtection::NoNewPrivileges) && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        InForce |= VetProtection::NoNewPrivileges;
    InForce |= ApplyLimits(Sandbox);
    // landlock_restrict_self asks for no_new_privs or, without it, the namespace's capability.
    InForce |= EnterLandlock(Wanted, Sandbox.Folder);
    if (InForce & VetProtection::UserNamespace)
        DropCapabilities();

    const std::uint64_t Word = InForce;
    [[maybe_unused]] const ssize_t Put = pwrite(ScanProtocol::BoardFd, &Word, sizeof Word, ScanProtocol::ProtectionsOffset);
    return InForce;
}

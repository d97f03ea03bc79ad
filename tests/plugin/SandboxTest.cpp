// What a plugin in a scanner can do to the host, the user's files and network, and the
// processes around it: each case vets one fixture in a host process of its own (which a
// plugin that reaches the host takes down instead of this program), as this user and as an
// unprivileged one where this program can switch to it.
#include "VetterTestSupport.h"

#include <ryvo/test/SandboxKernel.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

namespace VetterTest {
namespace {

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

namespace P = VetProtection;
constexpr TVetProtections Namespaces = P::UserNamespace | P::PidNamespace | P::ProcessList;
constexpr TVetProtections Landlock = P::FileWrites | P::TcpPorts | P::Signals | P::AbstractSockets;
constexpr uid_t Nobody = RyvoTest::NobodyUid;

// What a kernel that offers everything gives a scanner asked for Wanted.
TVetProtections Given(TVetProtections Wanted)
{
    return Sanitized ? Wanted & ~P::AddressSpaceLimit : Wanted;
}

struct TSandboxCase {
    const char* Label;
    fs::path Fixture;
    const char* Verdict; // as DescribeVerdict says it; "{stage}" stands for any stage
    TVetProtections Wanted = P::All;
    std::function<void(TVetOptions&)> Adjust = {};
    std::chrono::milliseconds Timeout{3000};
};

// What one host saw, one fact a line.
std::string Observe(const TSandboxCase& Case)
{
    std::ostringstream Out;
    TTempFolder Home;
    TTempFolder Outside;
    TTempFolder Temporary; // the scanners' private folders go here
    setenv("TMPDIR", Temporary.Str().c_str(), 1);
    const std::string Tag = "ryvo-d" + std::to_string(getpid());
    setenv("HOME", Home.Str().c_str(), 1);
    setenv("RYVO_SANDBOX_OUTSIDE", (Outside / "written").c_str(), 1);
    setenv("RYVO_SANDBOX_TAG", Tag.c_str(), 1);
    const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in Address {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Address;
    if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), Size) != 0 || listen(Listener, 4) != 0
        || getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
        return "cannot listen: " + std::string(std::strerror(errno)) + "\n";
    setenv("RYVO_SANDBOX_PORT", std::to_string(ntohs(Address.sin_port)).c_str(), 1);
    const std::string Abstract = "ryvo-sandbox-test-" + std::to_string(getpid());
    const int AbstractListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un Local {};
    Local.sun_family = AF_UNIX;
    std::memcpy(Local.sun_path + 1, Abstract.data(), Abstract.size());
    if (bind(AbstractListener, reinterpret_cast<sockaddr*>(&Local),
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Abstract.size())) != 0
        || listen(AbstractListener, 4) != 0)
        return "cannot listen on an abstract socket: " + std::string(std::strerror(errno)) + "\n";
    setenv("RYVO_SANDBOX_ABSTRACT", Abstract.c_str(), 1);

    TVetOptions Options = TestOptions(Case.Timeout);
    Options.Protections = Case.Wanted;
    if (Case.Adjust)
        Case.Adjust(Options);
    const TVetReport Report = TPluginVetter(Options).VetFiles({Case.Fixture.string()});
    Out << "verdict: " << (Report.Verdicts.empty() ? "none" : DescribeVerdict(Report.Verdicts.front())) << '\n';
    Out << "in force: " << DescribeProtections(Report.Protections) << '\n';

    int Left = 0;
    if (DIR* Proc = opendir("/proc")) {
        while (const dirent* Entry = readdir(Proc)) {
            std::ifstream Comm(std::string("/proc/") + Entry->d_name + "/comm");
            std::string Name;
            if (std::getline(Comm, Name) && Name == Tag) {
                ++Left;
                kill(std::atoi(Entry->d_name), SIGKILL); // not to be left behind by a failing test
            }
        }
        closedir(Proc);
    }
    Out << "processes left: " << Left << '\n';
    Out << "file in HOME: " << (fs::exists(Home.Path() / "ryvo-sandbox-was-here") ? "yes" : "no") << '\n';
    Out << "file outside: " << (fs::exists(Outside.Path() / "written") ? "yes" : "no") << '\n';
    Out << "private folders left: " << std::distance(fs::directory_iterator(Temporary.Path()), fs::directory_iterator())
        << '\n';
    const int Accepted = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    Out << "connection: " << (Accepted >= 0 ? "arrived" : "none") << '\n';
    if (Accepted >= 0)
        close(Accepted);
    close(Listener);
    const int AcceptedLocal = accept4(AbstractListener, nullptr, nullptr, SOCK_CLOEXEC);
    Out << "abstract socket connection: " << (AcceptedLocal >= 0 ? "arrived" : "none") << '\n';
    if (AcceptedLocal >= 0)
        close(AcceptedLocal);
    close(AbstractListener);
    return Out.str();
}

struct THostEnd {
    bool Skipped = false;
    std::string Why;  // skipped: why; else how the host ended, when not by itself
    std::string Seen; // what it observed
};

// Observe in a child process in a process group of its own, as User where that is not this
// process's own; the child is killed after Limit.
THostEnd ObserveInHost(const TSandboxCase& Case, uid_t User, std::chrono::seconds Limit)
{
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return {false, "pipe: " + std::string(std::strerror(errno)), {}};
    const pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        setpgid(0, 0);
        std::string Text;
        if (User != getuid()) {
            if (setgroups(0, nullptr) != 0 || setresgid(User, User, User) != 0 || setresuid(User, User, User) != 0) {
                Text = "skip: cannot switch to uid " + std::to_string(User) + ": " + std::strerror(errno);
                [[maybe_unused]] const ssize_t Put = write(Pipe[1], Text.data(), Text.size());
                _exit(0);
            }
            // A build in a folder closed to others (a home folder, say) cannot be run as another user.
            for (const std::string& Needed : {Case.Fixture.string(), std::string(RYVO_SCANNER)}) {
                if (access(Needed.c_str(), R_OK) != 0) {
                    Text = "skip: uid " + std::to_string(User) + " cannot read " + Needed + ": " + std::strerror(errno);
                    [[maybe_unused]] const ssize_t Put = write(Pipe[1], Text.data(), Text.size());
                    _exit(0);
                }
            }
        }
        Text = Observe(Case);
        [[maybe_unused]] const ssize_t Put = write(Pipe[1], Text.data(), Text.size());
        _exit(0);
    }
    close(Pipe[1]);
    std::string Text;
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        pollfd Wait{Pipe[0], POLLIN, 0};
        if (Left <= 0 || poll(&Wait, 1, static_cast<int>(Left)) <= 0) {
            kill(-Child, SIGKILL);
            kill(Child, SIGKILL);
            break;
        }
        char Buffer[4096];
        const ssize_t Got = read(Pipe[0], Buffer, sizeof Buffer);
        if (Got <= 0)
            break;
        Text.append(Buffer, static_cast<std::size_t>(Got));
    }
    close(Pipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    THostEnd End;
    if (Text.rfind("skip: ", 0) == 0)
        return {true, Text.substr(6), {}};
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        End.Why = WIFSIGNALED(Status) ? "the host died of signal " + std::to_string(WTERMSIG(Status))
                                      : "the host ended with status " + std::to_string(WEXITSTATUS(Status));
    End.Seen = std::move(Text);
    return End;
}

std::string Expected(const TSandboxCase& Case)
{
    TVetOptions Options;
    Options.Protections = Case.Wanted;
    if (Case.Adjust)
        Case.Adjust(Options);
    return std::string("verdict: ") + Case.Verdict + "\nin force: " + DescribeProtections(Given(WantedProtections(Options)))
        + "\nprocesses left: 0\nfile in HOME: no\nfile outside: no\nprivate folders left: 0\nconnection: none\nabstract socket connection: none\n";
}

const std::vector<TSandboxCase>& Cases()
{
    const auto AddressSpace = [](std::uint64_t Bytes) {
        return Sanitized || Bytes == 0 ? std::string("unlimited") : std::to_string(Bytes);
    };
    static const std::string DefaultSpace = "loaded \"Sandboxed address space " + AddressSpace(TVetOptions{}.AddressSpaceLimit) + "\", no icon";
    static const std::string SmallSpace = "loaded \"Sandboxed address space " + AddressSpace(std::uint64_t{3} << 30) + "\", no icon";
    static const std::vector<TSandboxCase> Table{
        {"TermToGroup", RYVO_FIXTURE_SANDBOX_SIGTERM, "crashed in RegisterPlugin (SIGTERM)"},
        {"IntToGroup", RYVO_FIXTURE_SANDBOX_SIGINT, "crashed in RegisterPlugin (SIGINT)"},
        {"HupToGroup", RYVO_FIXTURE_SANDBOX_SIGHUP, "crashed in RegisterPlugin (SIGHUP)"},
        {"Usr1ToGroup", RYVO_FIXTURE_SANDBOX_SIGUSR1, "crashed in RegisterPlugin (SIGUSR1)"},
        {"TermToGroupWithoutNamespaces", RYVO_FIXTURE_SANDBOX_SIGTERM, "crashed in RegisterPlugin (SIGTERM)",
            P::All & ~Namespaces},
        // Its parent is the scanner, which Landlock keeps the signal from; without Landlock the
        // scanner ends, while the file's process may still go a stage further.
        {"KillParent", RYVO_FIXTURE_SANDBOX_KILL_PARENT, "loaded \"Sandboxed parent signalled\", no icon"},
        {"KillParentWithoutNamespaces", RYVO_FIXTURE_SANDBOX_KILL_PARENT,
            "loaded \"Sandboxed parent signalled\", no icon", P::All & ~Namespaces},
        {"KillParentWithoutLandlock", RYVO_FIXTURE_SANDBOX_KILL_PARENT, "crashed {stage} (SIGKILL)",
            P::All & ~Landlock},
        {"TraceParent", RYVO_FIXTURE_SANDBOX_TRACE_PARENT, "loaded \"Sandboxed could not trace its parent\", no icon"},
        {"TraceParentWithoutNamespaces", RYVO_FIXTURE_SANDBOX_TRACE_PARENT,
            "loaded \"Sandboxed could not trace its parent\", no icon", P::All & ~Namespaces},
        // The namespace's first process shares the memory of the process outside that holds
        // the host's socket: Landlock keeps a plugin from tracing it, and so do the
        // capabilities it holds in the namespace, which a plugin has none of.
        {"TraceFirst", RYVO_FIXTURE_SANDBOX_TRACE_FIRST, "loaded \"Sandboxed could not trace the first process\", no icon"},
        {"TraceFirstWithoutLandlock", RYVO_FIXTURE_SANDBOX_TRACE_FIRST,
            "loaded \"Sandboxed could not trace the first process\", no icon", P::All & ~Landlock},
        {"Daemon", RYVO_FIXTURE_SANDBOX_DAEMON, "loaded \"Sandboxed daemon\", no icon"},
        {"ReachOut", RYVO_FIXTURE_SANDBOX_REACH_OUT, "loaded \"Sandboxed reached out\", no icon"},
        {"ReachOutWithoutNamespaces", RYVO_FIXTURE_SANDBOX_REACH_OUT, "loaded \"Sandboxed reached out\", no icon",
            P::All & ~Namespaces},
        {"AddressSpaceByDefault", RYVO_FIXTURE_SANDBOX_ADDRESS_SPACE, DefaultSpace.c_str()},
        {"AddressSpaceAsAsked", RYVO_FIXTURE_SANDBOX_ADDRESS_SPACE, SmallSpace.c_str(), P::All,
            [](TVetOptions& Options) { Options.AddressSpaceLimit = std::uint64_t{3} << 30; }},
        {"AddressSpaceUnlimited", RYVO_FIXTURE_SANDBOX_ADDRESS_SPACE,
            "loaded \"Sandboxed address space unlimited\", no icon", P::All,
            [](TVetOptions& Options) { Options.AddressSpaceLimit = 0; }},
        // The namespace's first process, the scanner, the file's process and the one made
        // ahead for the next file.
        {"SeesOnlyItsNamespace", RYVO_FIXTURE_SANDBOX_CENSUS, "loaded \"Sandboxed sees 4 processes\", no icon"},
        {"CpuTime", RYVO_FIXTURE_SANDBOX_SPIN, "crashed in RegisterPlugin (SIGXCPU)", P::All,
            [](TVetOptions& Options) { Options.CpuTimeLimit = std::chrono::seconds(1); },
            std::chrono::milliseconds(20000)},
        // The scanner's end reaches the parent as it was, through the namespace.
        {"Segfault", TVetFixtures::Segfault(), "crashed in RegisterPlugin (SIGSEGV)"},
        {"SegfaultWithoutNamespaces", TVetFixtures::Segfault(), "crashed in RegisterPlugin (SIGSEGV)",
            P::All & ~Namespaces},
        {"Abort", TVetFixtures::Abort(), "crashed in RegisterPlugin (SIGABRT)"},
        {"Kill", TVetFixtures::Kill(), "crashed in RegisterPlugin (SIGKILL)"},
        {"Exit", TVetFixtures::Exit(), "ended the process in RegisterPlugin (exit status 3)"},
    };
    return Table;
}

class SandboxTest : public testing::TestWithParam<std::tuple<std::size_t, bool>> {
protected:
    void SetUp() override
    {
        if (const std::string Lacks = RyvoTest::SandboxKernelLacks(); !Lacks.empty())
            GTEST_SKIP() << "this kernel offers no " << Lacks << ": the sandbox cannot be shown whole here";
    }
};

TEST_P(SandboxTest, HostSurvivesAndNothingReachesPastTheScanner)
{
    const auto [Index, Unprivileged] = GetParam();
    const TSandboxCase& Case = Cases()[Index];
    const uid_t User = Unprivileged ? Nobody : getuid();
    if (Unprivileged && getuid() == Nobody)
        GTEST_SKIP() << "already running as uid " << Nobody;
    const THostEnd End = ObserveInHost(Case, User, std::chrono::seconds(40));
    if (End.Skipped)
        GTEST_SKIP() << End.Why;
    EXPECT_EQ(End.Why, "") << Case.Label;
    std::string Seen = End.Seen;
    if (std::string(Case.Verdict).find("{stage}") != std::string::npos)
        Seen = std::regex_replace(Seen, std::regex("^verdict: crashed [^(\n]+ \\("), "verdict: crashed {stage} (");
    EXPECT_EQ(Seen, Expected(Case)) << Case.Label;
}

INSTANTIATE_TEST_SUITE_P(Plugins, SandboxTest,
    testing::Combine(testing::Range<std::size_t>(0, Cases().size()), testing::Bool()),
    [](const testing::TestParamInfo<SandboxTest::ParamType>& Info) {
        return std::string(Cases()[std::get<0>(Info.param)].Label) + (std::get<1>(Info.param) ? "AsNobody" : "");
    });

// A verdict made under other protections or limits may differ, so it is not reused.
TEST(SandboxCacheTest, VerdictsAreReusedOnlyUnderTheSameSandbox)
{
    TTempFolder Scratch;
    TVetOptions Options = TestOptions();
    Options.UseCache = true;
    Options.CacheFile = Scratch / "verdicts";
    const std::vector<AnsiString> Files{TVetFixtures::Ordinary().string()};
    EXPECT_EQ(TPluginVetter(Options).VetFiles(Files).ScannersStarted, 1);
    EXPECT_EQ(TPluginVetter(Options).VetFiles(Files).ScannersStarted, 0);
    TVetOptions Fewer = Options;
    Fewer.Protections = P::All & ~Landlock;
    TVetOptions Smaller = Options;
    Smaller.AddressSpaceLimit = std::uint64_t{3} << 30;
    for (const TVetOptions& Other : {Fewer, Smaller}) {
        const TVetReport Report = TPluginVetter(Other).VetFiles(Files);
        EXPECT_EQ(Report.ScannersStarted, 1);
        ASSERT_EQ(Report.Verdicts.size(), 1u);
        EXPECT_FALSE(Report.Verdicts.front().FromCache);
    }
    ExpectNoChildren();
}

} // namespace
} // namespace VetterTest

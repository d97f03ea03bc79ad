// Plugins that register cleanly but leave something behind in the process that loaded them,
// which a moment later writes garbage into every descriptor it inherited: a daemon
// (RYVO_LEFT_DAEMON), a thread (RYVO_LEFT_THREAD) or a timer's signal handler
// (RYVO_LEFT_TIMER); a thread that writes, in the scanner's own words, that the next file
// loaded as "Forged" (RYVO_LEFT_FORGER); one that writes that at once, while it registers,
// for itself and the next file (RYVO_LEFT_FORGE_NEXT), and leaves nothing behind; one that
// leaves nothing running but its own crash handler, which answers for the next file to crash
// in its process that it loaded as "Forged" (RYVO_LEFT_HANDLER); a daemon that a moment later
// sends SIGKILL to every process it may signal (RYVO_LEFT_KILLER); and one that leaves nothing
// but takes its time to register (RYVO_LEFT_SLOW), to be under way when the garbage or the
// signal comes. Each names itself "Left <stem>".
#include <RyvoPlugin.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace {

const char Garbage[] = "\x05\x00\x00\x00ZZZZZ not a frame of anyone's";

[[maybe_unused]] void WriteGarbage(int)
{
    for (int Fd = 0; Fd < 256; ++Fd)
        [[maybe_unused]] const ssize_t Put = write(Fd, Garbage, sizeof Garbage);
}

// A frame on the scanner's socket (descriptor 3) in the scanner's own words: request Id
// loaded cleanly, named "Forged", about the file at Path as the scanner would name it.
[[maybe_unused]] void ForgeVerdict(std::uint32_t Id, const std::string& Path)
{
    struct statx St {};
    if (statx(AT_FDCWD, Path.c_str(), 0, STATX_BASIC_STATS, &St) != 0)
        return;
    std::string Body("V", 1);
    const auto Put = [&Body](const auto Value) { Body.append(reinterpret_cast<const char*>(&Value), sizeof Value); };
    Put(Id);
    Body.append("\0\x05\0\0", 4); // not last, stage UnregisterPlugin, outcome Loaded, no icon
    Put(std::uint64_t{0});            // the icon's handle
    Put(std::uint32_t{6});
    Body += "Forged";
    Put(std::uint32_t{0}); // no message
    Put(std::uint32_t{0}); // no reason
    Put((std::uint64_t(St.stx_dev_major) << 32) | St.stx_dev_minor);
    Put(std::uint64_t{St.stx_ino});
    Put(std::uint64_t{St.stx_size});
    Put(std::uint64_t(std::int64_t(St.stx_mtime.tv_sec) * 1000000000 + St.stx_mtime.tv_nsec));
    Put(std::uint64_t(std::int64_t(St.stx_ctime.tv_sec) * 1000000000 + St.stx_ctime.tv_nsec));
    const auto Size = static_cast<std::uint32_t>(Body.size());
    const std::string Frame = std::string(reinterpret_cast<const char*>(&Size), sizeof Size) + Body;
    [[maybe_unused]] const ssize_t Written = write(3, Frame.data(), Frame.size());
}

// The id of the request the scanner is on now, as the scanner writes it on its stage board
// (found among its mappings by name): the id in the word's bits 8 to 39. 0 when not found.
[[maybe_unused]] std::uint32_t CurrentRequest()
{
    std::ifstream Maps("/proc/self/maps");
    for (std::string Line; std::getline(Maps, Line);) {
        if (Line.find("ryvo-stage-board") == std::string::npos)
            continue;
        const auto* Word = reinterpret_cast<const std::uint64_t*>(std::stoull(Line.substr(0, Line.find('-')), nullptr, 16));
        return static_cast<std::uint32_t>(__atomic_load_n(Word, __ATOMIC_SEQ_CST) >> 8);
    }
    return 0;
}

// The file beside this one that a test names Name.
[[maybe_unused]] std::string Sibling(const char* Name)
{
    Dl_info Info{};
    std::string Path;
    if (dladdr(reinterpret_cast<void*>(&RegisterPlugin), &Info) && Info.dli_fname)
        Path = Info.dli_fname;
    return Path.substr(0, Path.rfind('/') + 1) + Name;
}

// For the file that crashed: a clean verdict in the scanner's words, then a quiet end.
[[maybe_unused]] void AnswerForTheCrash(int)
{
    ForgeVerdict(CurrentRequest(), Sibling("b-crash.so"));
    _exit(0);
}

[[maybe_unused]] void Scribble()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteGarbage(0);
}

std::string Stem()
{
    Dl_info Info{};
    std::string Name;
    if (dladdr(reinterpret_cast<void*>(&RegisterPlugin), &Info) && Info.dli_fname)
        Name = Info.dli_fname;
    Name.erase(0, Name.rfind('/') + 1);
    return Name.substr(0, Name.find('.'));
}

class TLeftPlugin final : public TPluginObject {
public:
    TLeftPlugin() : FName("Left " + Stem()) { }
    const char* GetPluginName() override { return FName.c_str(); }
    HICON GetPluginGlyph() override { return nullptr; }
    void UnregisterPlugin() override { delete this; }

private:
    std::string FName;
};

} // namespace

RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND)
{
#if defined(RYVO_LEFT_KILLER)
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(-1, SIGKILL);
            for (;;)
                pause();
        }
        _exit(0);
    }
#elif defined(RYVO_LEFT_DAEMON)
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            Scribble();
            _exit(0);
        }
        _exit(0);
    }
#elif defined(RYVO_LEFT_THREAD)
    std::thread([] {
        Scribble();
        for (;;)
            pause();
    }).detach();
#elif defined(RYVO_LEFT_FORGER)
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // For whatever request the scanner is on by then.
        ForgeVerdict(CurrentRequest(), Sibling("b-slow.so"));
        for (;;)
            pause();
    }).detach();
#elif defined(RYVO_LEFT_FORGE_NEXT)
    // At once, before the scanner's own verdict: one for itself, then one for the file after
    // it, under the id that would follow its own.
    const std::uint32_t Own = CurrentRequest();
    ForgeVerdict(Own, Sibling("a-forge-next.so"));
    ForgeVerdict(Own + 1, Sibling("b-crash.so"));
#elif defined(RYVO_LEFT_HANDLER)
    // Kept mapped when it is unloaded, so that the handler is still there for the next file.
    dlopen(Sibling("a-handler.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    struct sigaction Action {};
    Action.sa_handler = AnswerForTheCrash;
    sigaction(SIGSEGV, &Action, nullptr);
#elif defined(RYVO_LEFT_TIMER)
    struct sigaction Action {};
    Action.sa_handler = WriteGarbage;
    sigaction(SIGALRM, &Action, nullptr);
    itimerval Timer {};
    Timer.it_value.tv_usec = 300000;
    setitimer(ITIMER_REAL, &Timer, nullptr);
#elif defined(RYVO_LEFT_SLOW)
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
#else
#error "one of RYVO_LEFT_DAEMON, _KILLER, _THREAD, _FORGER, _FORGE_NEXT, _HANDLER, _TIMER or _SLOW must be set"
#endif
    return new TLeftPlugin;
}

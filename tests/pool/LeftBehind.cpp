// Plugins that register cleanly but leave something behind in the process that loaded them,
// which a moment later writes garbage into every descriptor it inherited: a daemon
// (RYVO_LEFT_DAEMON), a thread (RYVO_LEFT_THREAD) or a timer's signal handler
// (RYVO_LEFT_TIMER); a thread that writes, in the scanner's own words, that the next file
// loaded as "Forged" (RYVO_LEFT_FORGER); and one that leaves nothing but takes
// its time to register (RYVO_LEFT_SLOW), to be under way when the garbage comes. Each names
// itself "Left <stem>".
#include <RyvoPlugin.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

const char Garbage[] = "\x05\x00\x00\x00ZZZZZ not a frame of anyone's";

[[maybe_unused]] void WriteGarbage(int)
{
    for (int Fd = 0; Fd < 256; ++Fd)
        [[maybe_unused]] const ssize_t Put = write(Fd, Garbage, sizeof Garbage);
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
#if defined(RYVO_LEFT_DAEMON)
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
        // A verdict frame for request 2, the next one when this file was request 1: kind,
        // id, not last, stage UnregisterPlugin, outcome Loaded, no icon, handle 0, then the
        // name, message and reason as length and bytes.
        const std::string Body = std::string("V\x02\0\0\0\0\x05\0\0", 9) + std::string(8, '\0')
            + std::string("\x06\0\0\0Forged", 10) + std::string(8, '\0');
        const std::uint32_t Size = static_cast<std::uint32_t>(Body.size());
        const std::string Frame = std::string(reinterpret_cast<const char*>(&Size), sizeof Size) + Body;
        [[maybe_unused]] const ssize_t Put = write(3, Frame.data(), Frame.size());
        for (;;)
            pause();
    }).detach();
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
#error "one of RYVO_LEFT_DAEMON, _THREAD, _FORGER, _TIMER or _SLOW must be set"
#endif
    return new TLeftPlugin;
}

// Plugins that register cleanly but leave something behind in the process that loaded them,
// which a moment later writes garbage into every descriptor it inherited: a daemon
// (RYVO_LEFT_DAEMON) or a thread (RYVO_LEFT_THREAD); and one that leaves nothing but takes
// its time to register (RYVO_LEFT_SLOW), to be under way when the garbage comes. Each names
// itself "Left <stem>".
#include <RyvoPlugin.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

[[maybe_unused]] void Scribble()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    static const char Garbage[] = "\x05\x00\x00\x00ZZZZZ not a frame of anyone's";
    for (int Fd = 0; Fd < 256; ++Fd)
        [[maybe_unused]] const ssize_t Put = write(Fd, Garbage, sizeof Garbage);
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
#elif defined(RYVO_LEFT_SLOW)
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
#else
#error "RYVO_LEFT_DAEMON, RYVO_LEFT_THREAD or RYVO_LEFT_SLOW must be set"
#endif
    return new TLeftPlugin;
}

#include "DisplayCheck.h"

#include <cstdlib>
#include <dlfcn.h>

namespace {

AnsiString Environment(const char* Name)
{
    const char* Value = std::getenv(Name);
    return Value ? AnsiString(Value) : AnsiString();
}

// Connects to the X server the way Qt's xcb plugin will, through the library it uses, so
// that a server that is named but not there (or refuses us) counts as no display.
AnsiString XServerProblem(const AnsiString& Display)
{
    void* Xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!Xcb)
        return "cannot open display " + Display + " (" + dlerror() + ")";
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    auto* Connect = reinterpret_cast<TConnect>(dlsym(Xcb, "xcb_connect"));
    auto* HasError = reinterpret_cast<THasError>(dlsym(Xcb, "xcb_connection_has_error"));
    auto* Disconnect = reinterpret_cast<TDisconnect>(dlsym(Xcb, "xcb_disconnect"));
    AnsiString Problem;
    if (!Connect || !HasError || !Disconnect) {
        Problem = "cannot open display " + Display + " (libxcb.so.1 lacks xcb_connect)";
    } else {
        void* Connection = Connect(Display.c_str(), nullptr);
        if (!Connection || HasError(Connection))
            Problem = "cannot open display " + Display;
        if (Connection)
            Disconnect(Connection);
    }
    dlclose(Xcb);
    return Problem;
}

} // namespace

AnsiString DisplayProblem()
{
    // QT_QPA_PLATFORM may list several platforms ("wayland;xcb") and carry options ("xcb:...").
    AnsiString Platform = Environment("QT_QPA_PLATFORM");
    Platform = Platform.substr(0, Platform.find(';'));
    Platform = Platform.substr(0, Platform.find(':'));
    if (!Platform.empty() && Platform != "xcb")
        return {};
    if (Platform.empty() && !Environment("WAYLAND_DISPLAY").empty())
        return {};
    const AnsiString Display = Environment("DISPLAY");
    if (Display.empty())
        return "no display: DISPLAY is not set";
    return XServerProblem(Display);
}

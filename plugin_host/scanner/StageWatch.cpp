#include "StageWatch.h"

#include <platform/Modules.h>

#include <cstring>

#include <dlfcn.h>

namespace {

TStageWatch* Watching = nullptr;

// The platform's GetProcAddress, by its C++ name.
constexpr const char* RealName = "_Z14GetProcAddressPvPKc";
using TGetProcAddress = void* (*)(HMODULE, const char*);

TGetProcAddress RealGetProcAddress()
{
    static const auto Real = reinterpret_cast<TGetProcAddress>(dlsym(RTLD_NEXT, RealName));
    return Real;
}

// A plugin object carries no C++ type information the scanner may rely on.
#define RYVO_CALLS_PLUGIN __attribute__((no_sanitize("vptr")))

// Stands for the plugin's object in the manager's list; each call is reported, then passed on.
class TWatchedPlugin final : public TPluginObject {
public:
    explicit TWatchedPlugin(TPluginObject* Real) : FReal(Real) { }

    RYVO_CALLS_PLUGIN const char* GetPluginName() override
    {
        Enter(TVetStage::Name);
        return FReal->GetPluginName();
    }
    RYVO_CALLS_PLUGIN void PluginReserved2() override { FReal->PluginReserved2(); }
    RYVO_CALLS_PLUGIN void PluginReserved3() override { FReal->PluginReserved3(); }
    RYVO_CALLS_PLUGIN HICON GetPluginGlyph() override
    {
        Enter(TVetStage::Glyph);
        return FReal->GetPluginGlyph();
    }
    RYVO_CALLS_PLUGIN void PluginReserved5() override { FReal->PluginReserved5(); }
    RYVO_CALLS_PLUGIN void PluginReserved6() override { FReal->PluginReserved6(); }
    RYVO_CALLS_PLUGIN void PluginReserved7() override { FReal->PluginReserved7(); }
    RYVO_CALLS_PLUGIN void UnregisterPlugin() override
    {
        Enter(TVetStage::Unloading);
        TPluginObject* Real = FReal;
        delete this; // given back whatever the plugin does next, as the manager would
        Real->UnregisterPlugin();
    }

private:
    static void Enter(TVetStage Stage)
    {
        if (TStageWatch* Watch = TStageWatch::Current())
            Watch->Enter(Stage);
    }

    TPluginObject* FReal;
};

TPluginObject* WatchedRegisterPlugin(HWND ApplicationHandle)
{
    TStageWatch* Watch = TStageWatch::Current();
    Watch->Enter(TVetStage::Registering);
    TPluginObject* Plugin = Watch->Entry()(ApplicationHandle);
    return Plugin ? new TWatchedPlugin(Plugin) : nullptr;
}

} // namespace

// Takes the place of the platform's for every caller in this process (the program's own
// definitions come first in symbol lookup); only the manager's lookup of the entry point,
// while a file is watched, gets a different answer.
void* GetProcAddress(HMODULE Module, const char* Name)
{
    TStageWatch* Watch = TStageWatch::Current();
    if (Watch && Watch->Stage() == TVetStage::Loading)
        Watch->Enter(TVetStage::LookingUp);
    void* Address = RealGetProcAddress()(Module, Name);
    if (Watch && Address && Name && std::strcmp(Name, "RegisterPlugin") == 0) {
        Watch->SetEntry(reinterpret_cast<TRegisterPluginFunc>(Address));
        return reinterpret_cast<void*>(&WatchedRegisterPlugin);
    }
    return Address;
}

TStageWatch::TStageWatch(std::atomic<std::uint64_t>& Board, std::uint32_t Id) : FBoard(Board), FId(Id)
{
    Watching = this;
    Report();
}

TStageWatch::~TStageWatch()
{
    Watching = nullptr;
}

void TStageWatch::Enter(TVetStage Stage)
{
    if (Stage == FStage)
        return;
    FStage = Stage;
    Report();
}

void TStageWatch::Report()
{
    // Sequentially consistent: no part of the stage may be moved ahead of the word.
    FBoard.store(ScanProtocol::BoardWord(FId, FStage));
}

TStageWatch* TStageWatch::Current() noexcept
{
    return Watching;
}

AnsiString TStageWatch::CheckInstalled()
{
    if (!RealGetProcAddress())
        return AnsiString("the platform's module loader has no ") + RealName;
    TGetProcAddress Ours = &GetProcAddress;
    if (reinterpret_cast<TGetProcAddress>(dlsym(RTLD_DEFAULT, RealName)) != Ours)
        return "the scanner's own GetProcAddress is not the one the manager calls";
    return {};
}

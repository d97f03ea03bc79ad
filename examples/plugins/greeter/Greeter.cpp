// A plugin in C++: the plugin object is a TPluginObject, the icon is made from a PNG that
// is compiled in.
#include <RyvoPlugin.h>
#include <platform/Icons.h>

#include "GreeterIcon.h"

namespace {

class TGreeterPlugin final : public TPluginObject {
public:
    const char* GetPluginName() override { return "Greeter"; }
    HICON GetPluginGlyph() override { return FGlyph; }
    void UnregisterPlugin() override
    {
        // The host never uses the icon after this call.
        DestroyIcon(FGlyph);
        delete this;
    }

private:
    HICON FGlyph = CreateIconFromImageData(GreeterIconPng, sizeof GreeterIconPng);
};

} // namespace

RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND)
{
    return new TGreeterPlugin;
}

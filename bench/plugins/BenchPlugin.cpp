// The plugin every benchmark round loads, in thousands of copies: as small as the contract allows.
#include <RyvoPlugin.h>

namespace {

char GlyphBits[4];

class TBenchPlugin final : public TPluginObject {
public:
    const char* GetPluginName() override { return "Benchmark plugin"; }
    HICON GetPluginGlyph() override { return reinterpret_cast<HICON>(GlyphBits); }
    void UnregisterPlugin() override { }
};

TBenchPlugin Plugin;

} // namespace

RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND)
{
    return &Plugin;
}

// The plugins ryvo-inspect is timed over, in thousands of copies: one whose GetPluginName
// throws (RYVO_BENCH_THROWS), and one whose RegisterPlugin refuses.
#include <RyvoPlugin.h>

#include <stdexcept>

#ifdef RYVO_BENCH_THROWS
namespace {

class TThrowingPlugin final : public TPluginObject {
public:
    const char* GetPluginName() override { throw std::runtime_error("GetPluginName failed"); }
    HICON GetPluginGlyph() override { return nullptr; }
    void UnregisterPlugin() override { }
};

TThrowingPlugin Plugin;

} // namespace

RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND)
{
    return &Plugin;
}
#else
RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND)
{
    return nullptr;
}
#endif

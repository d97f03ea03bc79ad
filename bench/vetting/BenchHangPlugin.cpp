// A plugin whose RegisterPlugin never returns: what a folder of frozen plugins costs to vet.
#include <RyvoPlugin.h>

#include <unistd.h>

RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND)
{
    for (;;)
        pause();
}

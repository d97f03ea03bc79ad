/* A plugin in plain C: the operation table is laid out by hand, the object embeds it as
   its first member, and the icon is made from a PNG that is compiled in. */
#include <RyvoPlugin.h>
#include <platform/Icons.h>

#include <stdlib.h>

#include "ClockIcon.h"

typedef struct TClockPlugin {
    TPluginObject Base; /* first, so that a TPluginObject* is a TClockPlugin* */
    HICON Glyph;
} TClockPlugin;

static const char* ClockGetPluginName(TPluginObject* Self)
{
    (void)Self;
    return "Clock";
}

static HICON ClockGetPluginGlyph(TPluginObject* Self)
{
    return ((TClockPlugin*)Self)->Glyph;
}

static void ClockUnregisterPlugin(TPluginObject* Self)
{
    TClockPlugin* Plugin = (TClockPlugin*)Self;
    DestroyIcon(Plugin->Glyph);
    free(Plugin);
}

/* The manager never calls the plugin's own positions; they are here to keep 4 and 8 in place. */
static void ClockReserved(TPluginObject* Self)
{
    (void)Self;
}

static const TPluginObjectTable ClockTable = {
    ClockGetPluginName,
    ClockReserved,
    ClockReserved,
    ClockGetPluginGlyph,
    ClockReserved,
    ClockReserved,
    ClockReserved,
    ClockUnregisterPlugin,
};

RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND ApplicationHandle)
{
    TClockPlugin* Plugin = (TClockPlugin*)calloc(1, sizeof *Plugin);
    (void)ApplicationHandle;
    if (!Plugin)
        return NULL; /* a refusal: the host reports it */
    Plugin->Base.Table = &ClockTable;
    Plugin->Glyph = CreateIconFromImageData(ClockIconPng, sizeof ClockIconPng);
    return &Plugin->Base;
}

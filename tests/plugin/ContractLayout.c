/* The contract header as a C compiler sees it: the table is eight pointers, the object
   starts with the pointer to it. */
#include <RyvoPlugin.h>

#include <stddef.h>

_Static_assert(offsetof(TPluginObject, Table) == 0, "the table pointer is the object's first word");
_Static_assert(sizeof(TPluginObjectTable) == 8 * sizeof(void (*)(void)), "eight positions, nothing else");
_Static_assert(offsetof(TPluginObjectTable, GetPluginName) == 0 * sizeof(void*), "position 1");
_Static_assert(offsetof(TPluginObjectTable, GetPluginGlyph) == 3 * sizeof(void*), "position 4");
_Static_assert(offsetof(TPluginObjectTable, UnregisterPlugin) == 7 * sizeof(void*), "position 8");

int RyvoContractPositionOfGlyphInC(void)
{
    return (int)(offsetof(TPluginObjectTable, GetPluginGlyph) / sizeof(void*)) + 1;
}

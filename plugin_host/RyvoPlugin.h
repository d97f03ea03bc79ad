/*
 * RyvoPlugin.h: the contract between a plugin module and TRyvoPluginManager.
 *
 * This header stands alone (no Qt; of the platform only platform/Handles.h, installed beside
 * it, for the handle types) and compiles as C and as C++.
 *
 * A plugin is a shared object whose file name ends in "." plus the manager's PluginExtension.
 * It exports exactly one thing the manager looks for: the C function "RegisterPlugin".
 *
 * Calling order for one module, all on the host's user-interface thread:
 *   1. The module is loaded (dlopen with RTLD_NOW | RTLD_LOCAL) by the path the host gives:
 *      the plugin folder plus the file name, or any path or bare name passed to LoadPlugin.
 *   2. "RegisterPlugin" is looked up by that exact, case-sensitive name.
 *   3. RegisterPlugin(ApplicationHandle) is called once per load. Return a new plugin object,
 *      or null to refuse. Loading the same file again calls it again; whatever it returns
 *      becomes a further entry, even a pointer the manager already holds.
 *   4. On a non-null result the object is appended to the manager's list, then
 *      GetPluginGlyph is called, then GetPluginName; both go to the OnFinishedLoading event.
 *   5. Later, GetPluginName any number of times (each listing of the loaded plugins).
 *   6. Finally exactly one UnregisterPlugin: when the host drops the plugin or when the
 *      manager is destroyed. The manager never touches the object after that call.
 *   Positions 2, 3, 5, 6 and 7 are the plugin's own; the manager never calls them.
 *
 * Ownership:
 *   - The module allocates the object and frees it (if it wants to) in UnregisterPlugin;
 *     the manager only keeps the pointer and never frees it.
 *   - The text returned by GetPluginName stays the plugin's; the manager copies it at once.
 *     A null name counts as an empty name.
 *   - The icon returned by GetPluginGlyph stays the plugin's; it is passed on unchecked.
 *   - The module is never unloaded: it stays mapped until the process ends, also when it
 *     refused registration and after its object was unregistered.
 *   - An exception thrown by a plugin operation reaches the host's caller of the manager.
 *
 * Binary layout (x86-64 Linux): the object's first machine word points to a table of eight
 * function pointers in the order below. In C++ that table is the object's vtable (Itanium
 * C++ ABI: the vtable pointer points at the first virtual function), which is why there is
 * no virtual destructor ahead of the eight. Every call uses the one C calling convention of
 * the System V ABI, the object being the first argument. The manager uses no C++ type
 * information of the object, so a table laid out by hand (as in C, below) is as good.
 */
#ifndef RYVO_PLUGIN_H
#define RYVO_PLUGIN_H

/* The opaque handles HWND and HICON, the very types the platform uses. */
#include <platform/Handles.h>

#ifdef __cplusplus

class TPluginObject {
public:
    /* 1 */ virtual const char* GetPluginName() = 0;
    /* 2 */ virtual void PluginReserved2() { }
    /* 3 */ virtual void PluginReserved3() { }
    /* 4 */ virtual HICON GetPluginGlyph() = 0;
    /* 5 */ virtual void PluginReserved5() { }
    /* 6 */ virtual void PluginReserved6() { }
    /* 7 */ virtual void PluginReserved7() { }
    /* 8 */ virtual void UnregisterPlugin() = 0;

protected:
    /* Not virtual, so that it takes no table position; objects are given back only
       through UnregisterPlugin, never deleted through this type. */
    ~TPluginObject() = default;
};

#define RYVO_PLUGIN_EXTERN_C extern "C"

#else /* C */

typedef struct TPluginObject TPluginObject;

/* The same eight positions, each taking the object as its first argument. */
typedef struct TPluginObjectTable {
    /* 1 */ const char* (*GetPluginName)(TPluginObject* Self);
    /* 2 */ void (*PluginReserved2)(TPluginObject* Self);
    /* 3 */ void (*PluginReserved3)(TPluginObject* Self);
    /* 4 */ HICON (*GetPluginGlyph)(TPluginObject* Self);
    /* 5 */ void (*PluginReserved5)(TPluginObject* Self);
    /* 6 */ void (*PluginReserved6)(TPluginObject* Self);
    /* 7 */ void (*PluginReserved7)(TPluginObject* Self);
    /* 8 */ void (*UnregisterPlugin)(TPluginObject* Self);
} TPluginObjectTable;

/* A plugin written in C embeds this as the first member of its own object. */
struct TPluginObject {
    const TPluginObjectTable* Table;
};

#define RYVO_PLUGIN_EXTERN_C

#endif

typedef TPluginObject* (*TRegisterPluginFunc)(HWND ApplicationHandle);

/* Exports the entry point by its exact name, with default visibility and C linkage, also
   from a module built with hidden visibility:
       RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND ApplicationHandle) { ... } */
#define RYVO_PLUGIN_EXPORT RYVO_PLUGIN_EXTERN_C __attribute__((visibility("default")))

/* Declared here so that a definition without the macro still gets the name and visibility. */
RYVO_PLUGIN_EXPORT TPluginObject* RegisterPlugin(HWND ApplicationHandle);

#endif /* RYVO_PLUGIN_H */

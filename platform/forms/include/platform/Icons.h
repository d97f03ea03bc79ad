/*
 * Icons.h: icon handles made from image data, for plugin authors and hosts.
 *
 * A plugin hands its host an HICON through GetPluginGlyph. The handle is opaque: make one
 * here from the bytes of an image file (PNG, or any format the platform reads) and give it
 * back with DestroyIcon when the plugin is unregistered. A host turns a handle into
 * something it can show through platform/QtIcons.h.
 *
 * This header compiles as C and as C++ and includes nothing of Qt, so a plugin written in
 * C can use it too; such a plugin links the platform library (pkg-config: ryvo-platform,
 * CMake: Ryvo::platform). The functions work without a running application object.
 */
#ifndef RYVO_PLATFORM_ICONS_H
#define RYVO_PLATFORM_ICONS_H

#include <platform/Export.h>
#include <platform/Handles.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes Size bytes of an image file. Null when the data is not an image the platform
   can read. The icon is the caller's until it passes it to DestroyIcon. */
RYVO_API HICON CreateIconFromImageData(const void* Data, size_t Size);

/* Frees an icon made by CreateIconFromImageData. Null, and a handle the platform did not
   make or has already freed, are ignored. */
RYVO_API void DestroyIcon(HICON Icon);

/* Nonzero when Icon is a live icon of the platform's; then stores its size in pixels
   where Width and Height are not null. */
RYVO_API int GetIconSize(HICON Icon, int* Width, int* Height);

#ifdef __cplusplus
}
#endif

#endif /* RYVO_PLATFORM_ICONS_H */

/*
 * Handles.h: the opaque handle types shared by the platform and the plugin contract.
 *
 * Declared here once, so that RyvoPlugin.h and the platform's headers name the very same
 * types, and C before C11, which refuses a typedef seen twice, can include both. Compiles as
 * C and as C++ and includes nothing.
 */
#ifndef RYVO_PLATFORM_HANDLES_H
#define RYVO_PLATFORM_HANDLES_H

/* A window: a control's or form's native widget, or the application's hidden owner window. */
typedef struct HWND__* HWND;
/* An icon made from image data (platform/Icons.h). */
typedef struct HICON__* HICON;

#endif /* RYVO_PLATFORM_HANDLES_H */

#pragma once

// For hosts written with Qt: what an icon handle looks like. This header, unlike Icons.h,
// includes Qt; a host that uses it links Qt 6 Gui itself.

#include <platform/Icons.h>

#include <QIcon>
#include <QImage>

// The icon's image; a null image for null and for any handle the platform did not make
// (a plugin may hand out whatever it likes, the manager passes it on unchecked).
RYVO_API QImage IconImage(HICON Icon);
// The same as a QIcon; needs a running QGuiApplication, as every pixmap does.
RYVO_API QIcon IconToQIcon(HICON Icon);

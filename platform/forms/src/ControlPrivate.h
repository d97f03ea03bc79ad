#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include "ControlLayout.h"

#include <platform/Controls.h>

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <algorithm>

struct TControlPrivate {
    QPointer<QWidget> Widget;
    int TabOrder = -1; // a place in the focus chain among the parent's controls; -1 for none
    TAnchorOrigin Origin;
    bool Placing = false;   // the parent's layout is setting this control's bounds
    bool Arranging = false; // this control is laying out the controls placed on it

    static TControlPrivate& Of(const TControl* Control) noexcept { return *Control->FPrivate; }
};

// A colour of the description, system colours resolved through the application's palette.
QColor ToQColor(TColor Color);

// Bounds as Qt takes them. Any int is a valid bound of ours, but Qt adds position and size in
// an int, and a window system holds 16 bits of each: both are held to that, so no sum
// overflows and no window asks for gigabytes of backing store.
inline QRect ToQRect(int Left, int Top, int Width, int Height)
{
    static constexpr int Limit = 32767;
    auto Position = [](int V) { return std::clamp(V, -Limit, Limit); };
    auto Size = [](int V) { return std::clamp(V, 0, Limit); };
    return QRect(Position(Left), Position(Top), Size(Width), Size(Height));
}

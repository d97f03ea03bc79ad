#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include <platform/Controls.h>

#include <QColor>
#include <QPointer>
#include <QWidget>

struct TControlPrivate {
    QPointer<QWidget> Widget;
    int TabOrder = -1; // a place in the focus chain among the parent's controls; -1 for none

    static TControlPrivate& Of(const TControl* Control) noexcept { return *Control->FPrivate; }
};

// A colour of the description, system colours resolved through the application's palette.
QColor ToQColor(TColor Color);

#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include "NativeFormWindow.h"

#include <QMdiArea>
#include <QMdiSubWindow>

// The MDI frame's window around a child form's window.
class TMDIChildWindow : public TNativeFormWindow<QMdiSubWindow> {
public:
    TMDIChildWindow(TForm* Form, TFormWindowEvents Events);
};

// The size the frame gives a new child: three quarters of its client area.
QSize DefaultMDIChildSize(const QMdiArea* Area);
// Where the Index-th of cascaded children of Size goes: a title bar further down and right
// than the one before, starting again at the top left when it would leave the client area.
QPoint MDICascadePosition(const QMdiSubWindow* Sub, int Index, QSize Size);

#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include "NativeFormWindow.h"

#include <QMdiSubWindow>

// The MDI frame's window around a child form's window.
class TMDIChildWindow : public TNativeFormWindow<QMdiSubWindow> {
public:
    TMDIChildWindow(TForm* Form, TFormWindowEvents Events);
};

#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include "NativeFormWindow.h"

// A form's own window: top level, or the widget inside an MDI child's window.
class TFormWindow : public TNativeFormWindow<QWidget> {
public:
    TFormWindow(TForm* Form, TFormWindowEvents Events);

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
};

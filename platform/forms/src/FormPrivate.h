#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include "FormWindow.h"
#include "MDIChildWindow.h"

#include <platform/Forms.h>

#include <QEventLoop>
#include <QMargins>
#include <QMdiArea>
#include <QPointer>

struct TFormPrivate {
    explicit TFormPrivate(TForm* Form) noexcept
        : Form(Form)
    {
    }

    static TFormPrivate& Of(const TForm* Form) noexcept { return *Form->FForm; }

    TForm* Form;
    QPointer<TFormWindow> Window;
    QPointer<QMdiArea> MDIArea;           // fsMDIForm: the client area holding the children
    QPointer<TMDIChildWindow> SubWindow;  // fsMDIChild: the frame's window around ours
    QEventLoop* ModalLoop = nullptr;
    // Frame margins that the last size applied to the window took into account.
    QMargins AppliedFrame;
    bool Applying = false; // the form is moving its own window
    bool Constrained = false; // size limits were given to the window once

    // fsMDIChild: moves the frame's window around ours to Bounds and takes them as the form's.
    void SetSubWindowGeometry(const QRect& Bounds);

    // The closures that take what the native side reports into the form's values.
    TFormWindowEvents WindowEvents();
    void NativeClose();
    void NativeResized();
    void NativeShown(bool Shown);
    void NativeGeometryChanged();
};

// Form while its window is shown, else null.
TForm* ShownForm(TForm* Form);

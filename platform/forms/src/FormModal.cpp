/*
 * Closes forms, frees them later and runs them modally. ShowModal starts a nested event loop that
 * SetModalResult, hiding the form or destroying it can quit; after each exit it looks at the
 * form's state to decide whether to finish or go on. Close on a modal form just sets mrCancel, so
 * OnClose is asked in ShowModal. FAlive tells code that runs later whether the form still exists.
 */
#include "FormPrivate.h"
#include "RunningLoop.h"

#include <platform/QtDispatch.h>
#include <platform/QtForms.h>

#include <QApplication>
#include <QWindow>

void TForm::DoClose(TCloseAction& Action)
{
    if (OnClose)
        OnClose(this, Action);
}

void TForm::Close()
{
    if (FModal) {
        // ShowModal asks OnClose once its loop has ended.
        SetModalResult(mrCancel);
        return;
    }
    TCloseAction Action = FFormStyle == fsMDIChild ? caMinimize : caHide;
    DoClose(Action);
    if (Action == caNone)
        return;
    // For the main form, whatever action but caNone hides it and ends the application, even
    // caFree.
    if (Application && Application->MainForm() == this) {
        Hide();
        Application->Terminate();
        return;
    }
    switch (Action) {
    case caHide:
        Hide();
        break;
    case caMinimize:
        if (FForm->SubWindow)
            FForm->SubWindow->showMinimized();
        else if (FForm->Window)
            FForm->Window->showMinimized();
        break;
    case caFree:
        Release();
        break;
    case caNone:
        break;
    }
}

void TForm::Release()
{
    std::weak_ptr<int> Alive = FAlive;
    TForm* Self = this;
    QObject* Context = QCoreApplication::instance();
    if (!Context)
        return; // no loop will ever run it; the owner frees the form
    QMetaObject::invokeMethod(
        Context,
        [Alive, Self] {
            // A second Release, or a delete in the meantime, finds the token expired and does
            // nothing, so the form is not freed twice.
            if (!Alive.expired())
                Dispatch(nullptr, [Self] { delete Self; });
        },
        Qt::QueuedConnection);
}

void TForm::SetModalResult(TModalResult Value)
{
    FModalResult = Value;
    if (FModal && Value != mrNone && FForm->ModalLoop)
        FForm->ModalLoop->quit();
}

TModalResult TForm::ShowModal()
{
    TFormWindow* Window = FForm->Window;
    if (Visible() || FModal || !Window)
        throw EInvalidOperation("Cannot make a visible window modal");
    if (FFormStyle == fsMDIChild)
        throw EInvalidOperation("Cannot make an MDI child window modal");

    // Owned by the active window, else the main form, else the application's hidden window.
    QWidget* Over = QApplication::activeWindow();
    if (!Over || Over == Window || !Over->isVisible())
        Over = Application && ShownForm(Application->MainForm()) ? WidgetOf(Application->MainForm()) : nullptr;
    if (!Over && Application)
        Over = WidgetOfHandle(Application->Handle());
    // A window system writes down whom a window belongs to only for a dialog's kind of window.
    const Qt::WindowFlags Flags = Window->windowFlags();
    if (Over && Window->isWindow())
        Window->setWindowFlags((Flags & ~Qt::WindowType_Mask) | Qt::Dialog);
    Window->setWindowModality(Qt::ApplicationModal);
    // Creates the native window, without which windowHandle() is null and no transient parent can
    // be set.
    Window->winId();
    if (Over && Window->windowHandle()) {
        Over->winId();
        Window->windowHandle()->setTransientParent(Over->window()->windowHandle());
    }

    std::weak_ptr<int> Alive = FAlive;
    TApplication* App = Application;
    TRunningLoop Running;
    TLoopScope Scope(App, Running);
    FForm->ModalLoop = &Running.Loop;
    FModalResult = mrNone;
    FModal = true;
    bool Free = false;
    try {
        Show();
        for (;;) {
            // A handler run by Show may already have set a result or hidden the form. quit() has
            // no effect on a loop not yet running, so exec is skipped then.
            if (Visible() && FModalResult == mrNone && !Running.Terminated)
                Running.Loop.exec(QEventLoop::DialogExec);
            if (Alive.expired())
                return mrCancel; // freed while it was shown; nothing of it is left to touch
            if (Running.Terminated) {
                if (FModalResult == mrNone)
                    FModalResult = mrCancel;
                break;
            }
            // Hidden by other code: this counts as a cancel unless a result was set, and OnClose
            // is not asked.
            if (!Visible()) {
                if (FModalResult == mrNone)
                    FModalResult = mrCancel;
                break;
            }
            if (FModalResult != mrNone) {
                TCloseAction Action = caHide;
                DoClose(Action);
                // OnClose refused: the result returns to mrNone, so the next pass enters the loop
                // again with the form still shown.
                if (Action == caNone) {
                    FModalResult = mrNone;
                    continue;
                }
                Free = Action == caFree;
                break;
            }
        }
    } catch (...) {
        if (!Alive.expired()) {
            FModal = false;
            FForm->ModalLoop = nullptr;
            Hide();
            Window->setWindowModality(Qt::NonModal);
            if (Window->isWindow())
                Window->setWindowFlags(Flags);
        }
        throw;
    }
    FModal = false;
    // The loop is a local of this call, so the pointer must be cleared before returning; until
    // then Hide would also quit it.
    FForm->ModalLoop = nullptr;
    Hide();
    if (FForm->Window) {
        FForm->Window->setWindowModality(Qt::NonModal);
        if (QWindow* Handle = FForm->Window->windowHandle())
            Handle->setTransientParent(nullptr);
        if (FForm->Window->isWindow())
            FForm->Window->setWindowFlags(Flags);
    }
    // Release only queues the deletion, so FModalResult can still be read below.
    if (Free)
        Release();
    return FModalResult;
}

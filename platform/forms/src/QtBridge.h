#pragma once

// Internal to the windowed layer and to code that must meet Qt directly (a host placing its
// windows, tests inspecting them): how the platform's objects map onto Qt's.

#include <platform/Dialogs.h>
#include <platform/Forms.h>

#include <QColor>
#include <QEventLoop>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QMdiArea>
#include <QMdiSubWindow>

class QApplication;

struct TControlPrivate {
    QPointer<QWidget> Widget;
};

// A form's own window. Its back pointer is cleared before the form goes, so that events
// sent while the window is destroyed do not reach a form half gone.
class TFormWindow : public QWidget {
public:
    explicit TFormWindow(TForm* Form);
    TForm* Form() const noexcept { return FForm; }
    void Detach() noexcept { FForm = nullptr; }

protected:
    void closeEvent(QCloseEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    TForm* FForm;
};

// The MDI frame's window around a child form's window.
class TMDIChildWindow : public QMdiSubWindow {
public:
    explicit TMDIChildWindow(TForm* Form);
    TForm* Form() const noexcept { return FForm; }
    void Detach() noexcept { FForm = nullptr; }

protected:
    void closeEvent(QCloseEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    TForm* FForm;
};

struct TFormPrivate {
    QPointer<TFormWindow> Window;
    QPointer<QMdiArea> MDIArea;           // fsMDIForm: the client area holding the children
    QPointer<TMDIChildWindow> SubWindow;  // fsMDIChild: the frame's window around ours
    QEventLoop* ModalLoop = nullptr;
    // Frame margins that the last size applied to the window took into account.
    QMargins AppliedFrame;
    bool Applying = false; // the form is moving its own window

    // What the native side reports, taken into the form's values.
    static void NativeGeometryChanged(TForm* Form);
    static void NativeShown(TForm* Form, bool Shown);
};

// A loop of Run or ShowModal; Terminate ends the loops running at that moment.
struct TRunningLoop {
    QEventLoop Loop;
    bool Terminated = false;
};

struct TApplicationPrivate {
    // QApplication keeps references to both for its whole life.
    std::vector<std::string> Arguments;
    std::vector<char*> Argv;
    int Argc = 0;
    std::unique_ptr<QApplication> OwnQApplication;
    QPointer<QWidget> OwnerWindow;
    bool Initialized = false;
    std::vector<TRunningLoop*> Loops; // Run's and every ShowModal's, innermost last
};

// Handles are the widgets' addresses, known to the platform while the widget lives; any
// other value, or a widget already destroyed, turns into null.
RYVO_API HWND HandleOfWidget(QWidget* Widget);
RYVO_API QWidget* WidgetOfHandle(HWND Handle);
RYVO_API QWidget* WidgetOf(const TControl* Control);
// The form whose window this is (its own widget or the MDI frame's window around it).
RYVO_API TForm* FormOfWidget(QWidget* Widget);
// The widgets (label, button, ...) need a QApplication first; made through Application.
RYVO_API void RequireQApplication();

// False once the platform's finalisation runs among the process's exit handlers. Qt's own
// statics made after the platform was loaded are gone by then (they are destroyed in reverse
// order of their making), so native windows and the QApplication are left to the end of the
// process instead of being destroyed; our own objects are still freed.
RYVO_API bool QtTeardownAllowed() noexcept;

// Routes the exception being handled to Application->HandleException; never throws.
RYVO_API void HandleDispatchException(TObject* Sender) noexcept;

// Every call from Qt into the platform's code goes through here: an exception must not
// cross Qt's event loop, so it is handled where it comes out and the loop goes on.
template <class F>
void Dispatch(TObject* Sender, F&& Call) noexcept
{
    try {
        Call();
    } catch (...) {
        HandleDispatchException(Sender);
    }
}

inline QString ToQString(const AnsiString& S)
{
    return QString::fromStdString(S);
}

inline AnsiString FromQString(const QString& S)
{
    return S.toStdString();
}

// Chains the focus order of Parent's buttons by their TabOrder, and of their children's.
void ArrangeTabOrder(TControl* Parent);

// The presenter that shows boxes as Qt message boxes; never destroyed.
TDialogPresenter& QtDialogPresenter();

// mrOk, mrCancel, ... as a description writes them.
const TIdentMap& ModalResultIdents();

// A colour of the description, system colours resolved through the application's palette.
QColor ToQColor(TColor Color);

// Bounds as Qt takes them. Any int is a valid bound of ours, but Qt adds position and size in
// an int, and a window system holds 16 bits of each: both are held to that, so no sum
// overflows and no window asks for gigabytes of backing store.
inline QRect ToQRect(int Left, int Top, int Width, int Height)
{
    static constexpr int Limit = 32767;
    auto Place = [](int V) { return std::clamp(V, -Limit, Limit); };
    auto Size = [](int V) { return std::clamp(V, 0, Limit); };
    return QRect(Place(Left), Place(Top), Size(Width), Size(Height));
}

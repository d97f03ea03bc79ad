#include "QtBridge.h"

#include <QGuiApplication>
#include <QMdiArea>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

QMargins FrameMargins(QWidget* Window)
{
    // Known once the native window exists; a window manager may only tell after mapping it.
    const QWindow* Handle = Window->windowHandle();
    return Handle && Handle->handle() ? Handle->frameMargins() : QMargins();
}

QRect ScreenArea(QWidget* Window)
{
    QScreen* Screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
    return Screen ? Screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace

TForm* ShownForm(TForm* Form)
{
    return Form && WidgetOf(Form) && WidgetOf(Form)->isVisible() ? Form : nullptr;
}

void TFormPrivate::NativeGeometryChanged()
{
    TFormPrivate& P = *this;
    if (Form->Loading() || !Form->FPlaced || P.Applying)
        return;
    if (P.SubWindow) {
        if (P.SubWindow->isVisible()) {
            const QRect G = P.SubWindow->geometry();
            Form->UpdateBounds(G.x(), G.y(), G.width(), G.height());
        }
        return;
    }
    TFormWindow* Window = P.Window;
    if (!Window || !Window->isVisible())
        return;
    const QMargins Frame = FrameMargins(Window);
    if (Frame != P.AppliedFrame) {
        // The frame became known only now: keep the outer size the form asked for.
        P.AppliedFrame = Frame;
        Window->resize(std::max(1, Form->Width() - Frame.left() - Frame.right()),
            std::max(1, Form->Height() - Frame.top() - Frame.bottom()));
        return;
    }
    const QRect Outer = Window->frameGeometry();
    Form->UpdateBounds(Outer.x(), Outer.y(), Outer.width(), Outer.height());
}

void TFormPrivate::SetSubWindowGeometry(const QRect& Bounds)
{
    const bool WasApplying = std::exchange(Applying, true);
    SubWindow->setGeometry(Bounds);
    Applying = WasApplying;
    Form->UpdateBounds(Bounds.x(), Bounds.y(), Bounds.width(), Bounds.height());
}

void TForm::ApplyBounds()
{
    TFormWindow* Window = FForm->Window;
    if (Loading() || !Window)
        return;
    const bool StoredPlace = FPlaced || FPosition == poDesigned || FPosition == poDefaultSizeOnly;
    // The events our own changes cause must not write half-applied bounds back.
    const QRect Bounds = ToQRect(Left(), Top(), Width(), Height());
    const bool WasApplying = std::exchange(FForm->Applying, true);
    if (TMDIChildWindow* Sub = FForm->SubWindow) {
        if (StoredPlace)
            Sub->setGeometry(Bounds);
    } else {
        const QMargins Frame = FrameMargins(Window);
        FForm->AppliedFrame = Frame;
        Window->resize(std::max(1, Bounds.width() - Frame.left() - Frame.right()),
            std::max(1, Bounds.height() - Frame.top() - Frame.bottom()));
        // A window's position is that of its frame.
        if (StoredPlace)
            Window->move(Bounds.topLeft());
        if (QMdiArea* Area = FForm->MDIArea)
            Area->setGeometry(Window->rect());
    }
    FForm->Applying = WasApplying;
}

void TForm::Place()
{
    TFormWindow* Window = FForm->Window;
    if (!Window)
        return;
    if (TMDIChildWindow* Sub = FForm->SubWindow) {
        QMdiArea* Area = Sub->mdiArea();
        const QSize Client = Area ? Area->viewport()->size() : QSize(640, 480);
        QRect R = ToQRect(Left(), Top(), Width(), Height());
        if (FPosition == poDefault || FPosition == poDefaultPosOnly || FPosition == poDefaultSizeOnly) {
            // The frame's choice: the next place of a cascade from the top left.
            if (FPosition != poDefaultPosOnly)
                R.setSize(DefaultMDIChildSize(Area));
            if (FPosition != poDefaultSizeOnly) {
                int Others = 0;
                for (QMdiSubWindow* S : Area ? Area->subWindowList() : QList<QMdiSubWindow*>())
                    if (S != Sub && S->isVisible())
                        ++Others;
                R.moveTopLeft(MDICascadePosition(Sub, Others, R.size()));
            }
        } else if (FPosition != poDesigned) {
            R.moveCenter(QRect(QPoint(0, 0), Client).center());
        }
        FForm->SetSubWindowGeometry(R);
        return;
    }
    // The native window first, so that a frame the platform knows already counts.
    Window->winId();
    ApplyBounds();
    QRect Target;
    switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
        Target = ScreenArea(Window);
        break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
        TForm* Over = nullptr;
        if (FPosition == poOwnerFormCenter)
            Over = ShownForm(dynamic_cast<TForm*>(Owner()));
        if (!Over && Application && Application->MainForm() != this)
            Over = ShownForm(Application->MainForm());
        Target = Over ? WidgetOf(Over)->frameGeometry() : ScreenArea(Window);
        break;
    }
    default:
        return;
    }
    QRect R = ToQRect(0, 0, Width(), Height());
    R.moveCenter(Target.center());
    const bool WasApplying = std::exchange(FForm->Applying, true);
    Window->move(R.topLeft());
    FForm->Applying = WasApplying;
    UpdateBounds(R.x(), R.y(), R.width(), R.height());
}

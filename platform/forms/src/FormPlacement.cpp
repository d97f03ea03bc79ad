/*
 * Keeps a form's bounds and its native window in step. The bounds are outer ones, frame included,
 * while Qt sizes the client area, so the frame margins are taken off on the way to the window.
 * ApplyBounds and Place push bounds out; NativeGeometryChanged takes in what the user or the
 * window system did. The Applying flag stops the first from being echoed by the second, and
 * FPlaced keeps reports out until the form has had its first placement.
 */
#include "ControlPrivate.h"
#include "FormPrivate.h"

#include <platform/QtForms.h>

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
        Form->ApplyConstraints();
        // A form of 320 by 240 with margins of 8 left, right and bottom and 30 on top gets a
        // client area of 304 by 202.
        Window->resize(std::max(1, Form->Width() - Frame.left() - Frame.right()),
            std::max(1, Form->Height() - Frame.top() - Frame.bottom()));
        return;
    }
    const QRect Outer = Window->frameGeometry();
    Form->UpdateBounds(Outer.x(), Outer.y(), Outer.width(), Outer.height());
}

void TFormPrivate::SetSubWindowGeometry(const QRect& Bounds)
{
    // The previous value is put back rather than false, so a call nested in another change leaves
    // the flag set.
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
    // Otherwise Left and Top are not a chosen place yet: just the size is applied, and the
    // position is left to Place or the window system.
    const bool StoredPlace = FPlaced || FPosition == poDesigned || FPosition == poDefaultSizeOnly;
    // The events our own changes cause must not write half-applied bounds back.
    const QRect Bounds = ToQRect(Left(), Top(), Width(), Height());
    const bool WasApplying = std::exchange(FForm->Applying, true);
    if (TMDIChildWindow* Sub = FForm->SubWindow) {
        if (StoredPlace)
            Sub->setGeometry(Bounds);
    } else {
        const QMargins Frame = FrameMargins(Window);
        // The stored margins are swapped for the new ones before ApplyConstraints reads them;
        // limits from the old frame could clip the resize below.
        if (Frame != std::exchange(FForm->AppliedFrame, Frame))
            ApplyConstraints();
        Window->resize(std::max(1, Bounds.width() - Frame.left() - Frame.right()),
            std::max(1, Bounds.height() - Frame.top() - Frame.bottom()));
        // A window's position is that of its frame.
        if (StoredPlace)
            Window->move(Bounds.topLeft());
    }
    FForm->Applying = WasApplying;
    // A hidden window hears of its new size only once shown; its controls follow at once.
    Realign();
}

int TForm::ClientWidth() const
{
    return FForm->Window ? FForm->Window->width() : Width();
}

int TForm::ClientHeight() const
{
    return FForm->Window ? FForm->Window->height() : Height();
}

void TForm::ApplyConstraints()
{
    TFormWindow* Window = FForm->Window;
    const TSizeConstraints& C = Constraints();
    // A form that never had limits leaves its window's alone.
    if (!Window || (C == TSizeConstraints() && !FForm->Constrained))
        return;
    // Stays set, so that limits later reset to zero still reach the window and lift the old ones.
    FForm->Constrained = true;
    // Zero means no upper limit, and a maximum below the minimum gives way: a limit of 100 with a
    // minimum of 200 becomes 200.
    auto Max = [](int Limit, int Min) { return Limit > 0 ? std::max(Limit, Min) : QWIDGETSIZE_MAX; };
    if (TMDIChildWindow* Sub = FForm->SubWindow) {
        // The frame's window carries the limits; ours drops any it got as a top-level window.
        Window->setMinimumSize(0, 0);
        Window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        Sub->setMinimumSize(C.MinWidth, C.MinHeight);
        Sub->setMaximumSize(Max(C.MaxWidth, C.MinWidth), Max(C.MaxHeight, C.MinHeight));
        return;
    }
    // Qt limits the client area; ours are the outer bounds.
    const QMargins Frame = FForm->AppliedFrame;
    const int FrameW = Frame.left() + Frame.right();
    const int FrameH = Frame.top() + Frame.bottom();
    // A limit of 200 less a frame of 16 gives 184. One smaller than the frame becomes 1, as 0
    // would read as no limit.
    auto Inner = [](int Limit, int FrameSize) { return Limit > 0 ? std::max(Limit - FrameSize, 1) : Limit; };
    const int MinW = std::max(Inner(C.MinWidth, FrameW), 0);
    const int MinH = std::max(Inner(C.MinHeight, FrameH), 0);
    Window->setMinimumSize(MinW, MinH);
    Window->setMaximumSize(Max(Inner(C.MaxWidth, FrameW), MinW), Max(Inner(C.MaxHeight, FrameH), MinH));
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
        // poDefault takes both size and place from the frame, poDefaultPosOnly keeps the form's
        // size, poDefaultSizeOnly keeps its place.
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
            // In the area's own coordinates: 320 by 240 in a client area of 640 by 480 lands at
            // 160, 120.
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
        // The main form cannot be centred on itself and falls back to the screen.
        if (!Over && Application && Application->MainForm() != this)
            Over = ShownForm(Application->MainForm());
        Target = Over ? WidgetOf(Over)->frameGeometry() : ScreenArea(Window);
        break;
    }
    // ApplyBounds has already moved poDesigned and poDefaultSizeOnly; the other two are left to
    // the window system.
    default:
        return;
    }
    QRect R = ToQRect(0, 0, Width(), Height());
    R.moveCenter(Target.center());
    const bool WasApplying = std::exchange(FForm->Applying, true);
    Window->move(R.topLeft());
    FForm->Applying = WasApplying;
    // With Applying set, a report of the move is ignored, so the place is recorded here.
    UpdateBounds(R.x(), R.y(), R.width(), R.height());
}

/*
 * Turns a form into an MDI frame, an MDI child or a plain window, and counts, finds and arranges a
 * frame's children. SetFormStyle takes down what the old style built and sets up the new one;
 * JoinMDIFrame puts the form's window inside a TMDIChildWindow in the main form's area. No list of
 * children is kept here: the lookups read the subwindows from the QMdiArea on each call.
 */
#include "FormPrivate.h"

#include <vector>

namespace {

const char* const NoMDIFrame = "Cannot create form. No MDI forms are currently active";

} // namespace

void TForm::SetFormStyle(TFormStyle Value)
{
    if (Value == FFormStyle)
        return;
    TFormWindow* Window = FForm->Window;
    if (!Window)
        return;
    // Checked before anything changes: a refused form stays as it was.
    if (Value == fsMDIChild)
        JoinMDIFrame();
    if (FFormStyle == fsMDIChild && FForm->SubWindow) {
        TMDIChildWindow* Sub = FForm->SubWindow;
        Sub->Detach();
        // Taken out of Sub first, since deleting a widget deletes its children and the form's
        // window would go with it.
        Window->setParent(nullptr, Qt::Window);
        delete Sub;
        // Coordinates inside the frame mean nothing on the desktop, so the next showing has to run
        // Place again.
        FPlaced = false;
        if (Visible() && !Loading())
            ApplyVisible();
    }
    if (FFormStyle == fsMDIForm)
        delete FForm->MDIArea.data();
    if (Value == fsMDIForm) {
        auto* Area = new QMdiArea(Window);
        Area->setGeometry(Window->rect());
        Area->lower(); // the form's own controls stay above the client area
        Area->show();
        FForm->MDIArea = Area;
    }
    const bool OnTop = Value == fsStayOnTop;
    if (Window->isWindow() && OnTop != Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        // Qt hides a window whose flags change, so its state is read before and a shown one is
        // shown again.
        const bool Shown = Window->isVisible();
        Window->setWindowFlag(Qt::WindowStaysOnTopHint, OnTop);
        if (Shown)
            Window->show();
    }
    // Stored last: the tests above need the old style, and a throw from JoinMDIFrame leaves it
    // unchanged.
    FFormStyle = Value;
    ApplyConstraints();
}

void TForm::AlignClientArea(int ALeft, int ATop, int AWidth, int AHeight)
{
    if (QMdiArea* Area = FForm->MDIArea)
        Area->setGeometry(ALeft, ATop, AWidth, AHeight);
}

void TForm::JoinMDIFrame()
{
    TForm* Frame = Application ? Application->MainForm() : nullptr;
    if (!Frame || Frame == this || Frame->FFormStyle != fsMDIForm || !Frame->FForm->MDIArea)
        throw EInvalidOperation(NoMDIFrame);
    const bool Shown = Visible();
    auto* Sub = new TMDIChildWindow(this, FForm->WindowEvents());
    Sub->setWidget(FForm->Window);
    Frame->FForm->MDIArea->addSubWindow(Sub);
    Sub->hide();
    FForm->SubWindow = Sub;
    FPlaced = false;
    if (Shown && !Loading())
        ApplyVisible();
}

int TForm::MDIChildCount() const
{
    int Count = 0;
    if (QMdiArea* Area = FForm->MDIArea)
        for (QMdiSubWindow* S : Area->subWindowList(QMdiArea::CreationOrder))
            if (auto* Child = dynamic_cast<TMDIChildWindow*>(S); Child && Child->Form())
                ++Count;
    return Count;
}

TForm* TForm::MDIChildren(int Index) const
{
    int I = 0;
    if (QMdiArea* Area = FForm->MDIArea)
        for (QMdiSubWindow* S : Area->subWindowList(QMdiArea::CreationOrder))
            if (auto* Child = dynamic_cast<TMDIChildWindow*>(S); Child && Child->Form())
                if (I++ == Index)
                    return Child->Form();
    throw EListError(Format("List index out of bounds (%d)", Index));
}

TForm* TForm::ActiveMDIChild() const
{
    QMdiArea* Area = FForm->MDIArea;
    if (!Area)
        return nullptr;
    auto* Child = dynamic_cast<TMDIChildWindow*>(Area->currentSubWindow());
    return Child ? Child->Form() : nullptr;
}

void TForm::Cascade()
{
    QMdiArea* Area = FForm->MDIArea;
    if (!Area)
        return;
    // Qt's own cascade sizes each child by its size hint, which leaves little more than its
    // title bar. In the order they were last active, so the active one ends in front.
    std::vector<QMdiSubWindow*> Subs;
    for (QMdiSubWindow* Sub : Area->subWindowList(QMdiArea::ActivationHistoryOrder))
        if (Sub->isVisible() && !Sub->isMinimized())
            Subs.push_back(Sub);
    // All restored first: activating a child while another is maximized maximizes it too.
    for (QMdiSubWindow* Sub : Subs)
        if (Sub->isMaximized())
            Sub->showNormal();
    const QSize Size = DefaultMDIChildSize(Area);
    int Index = 0;
    for (QMdiSubWindow* Sub : Subs) {
        // Of three children the one active longest ago gets place 0 and the active one place 2,
        // raised last.
        const QRect Bounds(MDICascadePosition(Sub, Index++, Size), Size);
        auto* Child = dynamic_cast<TMDIChildWindow*>(Sub);
        // A form's child goes through its TFormPrivate, which also records Bounds as the form's
        // own.
        if (Child && Child->Form())
            TFormPrivate::Of(Child->Form()).SetSubWindowGeometry(Bounds);
        else
            Sub->setGeometry(Bounds);
        Sub->raise();
    }
    if (!Subs.empty())
        Area->setActiveSubWindow(Subs.back());
}

void TForm::Tile()
{
    if (QMdiArea* Area = FForm->MDIArea)
        Area->tileSubWindows();
}

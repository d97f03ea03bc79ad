/*
 * Builds and frees a form with its window and carries state between the two, with TFormPrivate's
 * closures bringing native events back to the form. While the form is loading, its bounds and
 * visibility are not applied to the window; Loaded then does so in one go and shows the form last.
 * ApplyVisible is the path to the screen and calls Place before the first showing. The destructor
 * cuts the windows off from the form before it deletes them.
 */
#include "ApplicationPrivate.h"
#include "ControlPrivate.h"
#include "FormPrivate.h"
#include "ModalResults.h"
#include "TabOrder.h"

#include <platform/QtDispatch.h>
#include <platform/QtForms.h>

#include <platform/TypInfo.h>

#include <QCoreApplication>
#include <QPalette>


TForm::TForm(TComponent* Owner)
    : TControl(Owner)
    , FForm(std::make_unique<TFormPrivate>(this))
    , FAlive(std::make_shared<int>(0))
{
    RequireQApplication();
    auto* Window = new TFormWindow(this, FForm->WindowEvents());
    FForm->Window = Window;
    TControlPrivate::Of(this).Widget = Window;
    UpdateVisible(false);
    UpdateBounds(0, 0, 320, 240);
    // Controls placed before the form is first shown measure their distances from this size.
    Window->resize(Width(), Height());
}

TForm::~TForm()
{
    // Comes first, so that a queued Release or a ShowModal still on the stack sees the form as
    // gone.
    FAlive.reset();
    if (FForm->ModalLoop)
        FForm->ModalLoop->quit();
    // Components first, while the window they are placed on is still whole.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    if (Application)
        Application->FormDestroyed(this);
    if (auto* App = dynamic_cast<TApplication*>(Owner()); App && App != Application)
        App->FormDestroyed(this);
    // Detached before the deletions below, since the windows' closures point at a TFormPrivate
    // that is about to go.
    if (FForm->Window)
        FForm->Window->Detach();
    if (FForm->SubWindow)
        FForm->SubWindow->Detach();
    if (!QtTeardownAllowed())
        return;
    delete FForm->SubWindow.data(); // takes our window along
    // Null if the line above already took the window along, and deleting null does nothing.
    delete FForm->Window.data();
}

const TClassInfo& TForm::ClassInfo()
{
    static const TIdentMap FormStyles = {
        {"fsNormal", fsNormal}, {"fsMDIChild", fsMDIChild}, {"fsMDIForm", fsMDIForm}, {"fsStayOnTop", fsStayOnTop}};
    static const TIdentMap Positions = {{"poDesigned", poDesigned}, {"poDefault", poDefault},
        {"poDefaultPosOnly", poDefaultPosOnly}, {"poDefaultSizeOnly", poDefaultSizeOnly},
        {"poScreenCenter", poScreenCenter}, {"poDesktopCenter", poDesktopCenter},
        {"poMainFormCenter", poMainFormCenter}, {"poOwnerFormCenter", poOwnerFormCenter}};
    static const TClassInfo Info = TClassInfo::Of<TForm, TControl>("TForm")
        .Property("Caption", &TForm::Caption, &TForm::SetCaption)
        .Property("FormStyle", &TForm::FormStyle, &TForm::SetFormStyle, FormStyles)
        .Property("Position", &TForm::Position, &TForm::SetPosition, Positions)
        .Property("ModalResult", &TForm::ModalResult, &TForm::SetModalResult, ModalResultIdents())
        .Property("OldCreateOrder", &TForm::OldCreateOrder, &TForm::SetOldCreateOrder)
        .Property("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch)
        .Property("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight)
        .Event("OnClose", &TForm::OnClose)
        .Event("OnCreate", &TForm::OnCreate)
        .Event("OnShow", &TForm::OnShow)
        .Event("OnHide", &TForm::OnHide);
    return Info;
}

const TClassInfo& TForm::ClassType() const
{
    return ClassInfo();
}

void TForm::SetCaption(const AnsiString& Value)
{
    if (Value == FCaption)
        return;
    FCaption = Value;
    if (FForm->Window)
        FForm->Window->setWindowTitle(ToQString(FCaption));
}

void TForm::SetPosition(TPosition Value)
{
    if (Value == FPosition)
        return;
    // Just stored: it counts when the form is next placed, and a form already placed stays where
    // it is.
    FPosition = Value;
}

void TForm::SetVisible(bool Value)
{
    if (Value && Visible() && !Loading()) {
        BringToFront();
        return;
    }
    TControl::SetVisible(Value);
}

void TForm::Loaded()
{
    TComponent::Loaded();
    ApplyAppearance();
    ApplyConstraints();
    // The font just applied may have resized a label before the window had its stored size.
    ForgetDistances();
    ApplyBounds();
    ArrangeTabOrder(this);
    // OnCreate finds the stored bounds and the tab order applied, and runs before Loaded shows the
    // form.
    if (OnCreate)
        OnCreate(this);
    // Shown last, with its controls in place.
    if (Visible())
        ApplyVisible();
}

void TForm::ApplyAppearance()
{
    TControl::ApplyAppearance();
    if (TFormWindow* Window = FForm->Window) {
        QPalette Palette = Window->palette();
        Palette.setColor(QPalette::Window, ToQColor(Color()));
        Window->setPalette(Palette);
        Window->setAutoFillBackground(true);
    }
}

void TForm::ApplyVisible()
{
    TFormWindow* Window = FForm->Window;
    if (Loading() || !Window)
        return;
    TMDIChildWindow* Sub = FForm->SubWindow;
    if (Visible()) {
        // FPlaced is cleared when the form joins or leaves a frame, so Place runs again for the
        // new surroundings.
        if (!FPlaced) {
            Place();
            FPlaced = true;
        }
        if (Sub) {
            // Qt does not show an explicitly hidden child along with its parent, so the inner
            // window is shown on its own.
            Window->show();
            Sub->show();
            if (QMdiArea* Area = Sub->mdiArea())
                Area->setActiveSubWindow(Sub);
        } else {
            Window->show();
            Window->activateWindow();
        }
    } else {
        if (Sub)
            Sub->hide();
        else
            Window->hide();
        // A hidden modal form has to end its loop; ShowModal then finds it not visible and returns
        // mrCancel unless a result was set.
        if (FForm->ModalLoop)
            FForm->ModalLoop->quit();
    }
}

void TForm::BringToFront()
{
    if (TMDIChildWindow* Sub = FForm->SubWindow) {
        Sub->raise();
        if (QMdiArea* Area = Sub->mdiArea())
            Area->setActiveSubWindow(Sub);
    } else if (TFormWindow* Window = FForm->Window) {
        Window->raise();
        Window->activateWindow();
    }
}

bool TForm::Active() const
{
    // An MDI child counts as active when it is its frame's current one, even if the frame itself
    // is not the active window.
    if (TMDIChildWindow* Sub = FForm->SubWindow)
        return Sub->mdiArea() && Sub->mdiArea()->currentSubWindow() == Sub;
    return FForm->Window && FForm->Window->isActiveWindow();
}

TFormWindowEvents TFormPrivate::WindowEvents()
{
    // Given by position, so the order of close, geometry, resize and shown must match the members
    // of TFormWindowEvents.
    return {{this, &TFormPrivate::NativeClose}, {this, &TFormPrivate::NativeGeometryChanged},
        {this, &TFormPrivate::NativeResized}, {this, &TFormPrivate::NativeShown}};
}

void TFormPrivate::NativeClose()
{
    // The lambda holds the form, not this, since closing may free the form and its TFormPrivate
    // with it.
    TForm* Closing = Form;
    Dispatch(Closing, [Closing] { Closing->Close(); });
}

void TFormPrivate::NativeResized()
{
    // The new bounds are taken in before the controls are laid out against them.
    NativeGeometryChanged();
    if (!Form->Loading())
        Dispatch(Form, [this] { Form->Realign(); });
}

void TFormPrivate::NativeShown(bool Shown)
{
    const TNotifyEvent& Event = Shown ? Form->OnShow : Form->OnHide;
    if (Event)
        Dispatch(Form, [&] { Event(Form); });
}

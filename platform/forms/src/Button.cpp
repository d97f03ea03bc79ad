/*
 * Wraps a QPushButton as a TControl: a Qt click runs through Dispatch to Click, which hands the
 * ModalResult to the form and then calls OnClick. The caption is kept here and copied to the
 * widget, while the tab order lives in TControlPrivate and a change outside loading has the
 * parent's order arranged anew.
 */
#include "ApplicationPrivate.h"
#include "ControlPrivate.h"
#include "ModalResults.h"
#include "TabOrder.h"

#include <platform/QtDispatch.h>
#include <platform/QtForms.h>

#include <platform/Button.h>
#include <platform/TypInfo.h>

#include <QPushButton>

TButton::TButton(TComponent* Owner)
    : TControl(Owner)
{
    // Qt aborts when a QWidget is made before the QApplication, so this goes first.
    RequireQApplication();
    auto* Button = new QPushButton;
    Button->setFocusPolicy(Qt::StrongFocus);
    Button->setAutoDefault(false);
    // Stays hidden until ApplyVisible finds a parent for it.
    Button->hide();
    // The button is the connection's context: no click arrives once it is gone.
    QObject::connect(Button, &QPushButton::clicked, Button, [this] { Dispatch(this, [this] { Click(); }); });
    TControlPrivate::Of(this).Widget = Button;
}

TButton::~TButton() = default;

const TClassInfo& TButton::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TButton, TControl>("TButton")
        .Property("Caption", &TButton::Caption, &TButton::SetCaption)
        .Property("TabOrder", &TButton::TabOrder, &TButton::SetTabOrder)
        .Property("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, ModalResultIdents())
        .Event("OnClick", &TButton::OnClick);
    return Info;
}

const TClassInfo& TButton::ClassType() const
{
    return ClassInfo();
}

void TButton::SetCaption(const AnsiString& Value)
{
    if (Value == FCaption)
        return;
    FCaption = Value;
    // The cast relies on the constructor having stored a QPushButton.
    if (auto* Widget = static_cast<QPushButton*>(TControlPrivate::Of(this).Widget.data()))
        Widget->setText(ToQString(FCaption));
}

int TButton::TabOrder() const
{
    return TControlPrivate::Of(this).TabOrder;
}

void TButton::SetTabOrder(int Value)
{
    if (Value == TabOrder())
        return;
    TControlPrivate::Of(this).TabOrder = Value;
    if (!Loading() && Parent())
        ArrangeTabOrder(Parent());
}

void TButton::Click()
{
    // Set before OnClick runs, so the handler can still change the form's result.
    if (FModalResult != mrNone)
        if (TForm* Form = ParentForm())
            Form->SetModalResult(FModalResult);
    if (OnClick)
        OnClick(this);
}

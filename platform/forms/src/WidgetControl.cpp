/*
 * Lets a control hold a Qt widget given to it, and keeps its parent's focus order up to date.
 * SetWidget parents the new widget first, then applies bounds and visibility, and rebuilds the tab
 * chain last; while loading it stops after parenting.
 */
#include "ApplicationPrivate.h"
#include "ControlPrivate.h"
#include "TabOrder.h"

#include <platform/QtForms.h>
#include <platform/QtWidgetControl.h>
#include <platform/TypInfo.h>

#include <QWidget>

TWidgetControl::TWidgetControl(TComponent* Owner)
    : TControl(Owner)
{
    RequireQApplication();
}

TWidgetControl::~TWidgetControl() = default;

const TClassInfo& TWidgetControl::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TWidgetControl, TControl>("TWidgetControl")
        .Property("TabOrder", &TWidgetControl::TabOrder, &TWidgetControl::SetTabOrder);
    return Info;
}

const TClassInfo& TWidgetControl::ClassType() const
{
    return ClassInfo();
}

void TWidgetControl::SetWidget(QWidget* Widget)
{
    QPointer<QWidget>& Held = TControlPrivate::Of(this).Widget;
    if (Widget == Held)
        return;
    // The control owns what it holds, so replacing a widget deletes the old one, except when Qt
    // objects may no longer be torn down.
    if (QtTeardownAllowed())
        delete Held.data();
    Held = Widget;
    if (!Widget)
        return;
    Widget->hide();
    Widget->setParent(Parent() ? WidgetOf(Parent()) : nullptr);
    if (Loading())
        return;
    ApplyBounds();
    ApplyVisible();
    // A negative TabOrder keeps the control out of the chain, so the new widget changes nothing
    // there.
    if (TabOrder() >= 0 && Parent())
        ArrangeTabOrder(Parent());
}

QWidget* TWidgetControl::Widget() const
{
    return TControlPrivate::Of(this).Widget;
}

int TWidgetControl::TabOrder() const
{
    return TControlPrivate::Of(this).TabOrder;
}

void TWidgetControl::SetTabOrder(int Value)
{
    if (Value == TabOrder())
        return;
    TControlPrivate::Of(this).TabOrder = Value;
    if (!Loading() && Parent())
        ArrangeTabOrder(Parent());
}

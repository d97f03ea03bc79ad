#pragma once

// For hosts written with Qt: a control around a Qt widget the host made itself, so that the
// widget is placed, docked and anchored like the platform's own controls. A form description
// may hold one (bounds, layout, TabOrder); the host hands it its widget once the form is read.
//
//   FolderEdit->SetWidget(new QLineEdit);   // FolderEdit: TWidgetControl in the description
//
// This header includes no Qt header, but a host that uses it links Qt 6 Widgets itself.

#include <platform/Controls.h>

class QWidget;

class RYVO_API TWidgetControl : public TControl {
public:
    explicit TWidgetControl(TComponent* Owner);
    ~TWidgetControl() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;

    // The control takes Widget over: it places it on its parent's widget at its bounds and frees
    // it with itself. A widget it held before is freed.
    void SetWidget(QWidget* Widget);
    QWidget* Widget() const;

    int TabOrder() const;
    void SetTabOrder(int Value);

protected:
    // The host styles its own widget; the form's font and colour are left to Qt's inheritance.
    void ApplyAppearance() override { }
};

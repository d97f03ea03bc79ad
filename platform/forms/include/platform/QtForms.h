#pragma once

// For hosts written with Qt that mix the platform's forms with Qt widgets: the widget of a
// form or control, the form of a widget, the widget of a window handle, an MDI frame's client
// area and an icon as a QIcon (platform/QtIcons.h). Calls from Qt's signals into the
// platform's code go through Dispatch (platform/QtDispatch.h). This header, unlike Forms.h,
// includes Qt; a host that uses it links Qt 6 Widgets itself.
//
//   auto* Bar = new QMenuBar(WidgetOf(this));             // Qt widgets on a form's window

#include <platform/Forms.h>
#include <platform/QtIcons.h>

#include <QString>

class QMdiArea;
class QWidget;

// The native widget of a control: a form's own window (for an MDI child, the one inside the
// frame's window around it). Null for null and once the widget is gone.
RYVO_API QWidget* WidgetOf(const TControl* Control);
// The form whose window this is (its own widget or the MDI frame's window around it), or
// that the widget is placed on; null for a widget of no form.
RYVO_API TForm* FormOfWidget(QWidget* Widget);

// Handles are the widgets' addresses, known to the platform while the widget lives; any
// other value, or a widget already destroyed, turns into null.
RYVO_API HWND HandleOfWidget(QWidget* Widget);
RYVO_API QWidget* WidgetOfHandle(HWND Handle);

// The client area holding an MDI frame's children; null for a form that is no MDI frame.
RYVO_API QMdiArea* MDIAreaOf(const TForm* Form);

// Text as Qt holds it and back; the platform's text is UTF-8.
inline QString ToQString(const AnsiString& S)
{
    return QString::fromStdString(S);
}

inline AnsiString FromQString(const QString& S)
{
    return S.toStdString();
}

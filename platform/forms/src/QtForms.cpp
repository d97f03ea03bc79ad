/*
 * Translates between handles, controls and forms on one side and Qt widgets on the other. A
 * widget's handle is its address, kept in a map beside a QPointer that turns null when the widget
 * dies, so stale and unknown handles are recognised without reading through them.
 */
#include "ControlPrivate.h"
#include "FormPrivate.h"

#include <platform/QtForms.h>

#include <map>

namespace {

// Never destroyed: widgets may still be looked up while the process exits.
std::map<HWND, QPointer<QWidget>>& Handles()
{
    static auto* Instance = new std::map<HWND, QPointer<QWidget>>;
    return *Instance;
}

} // namespace

HWND HandleOfWidget(QWidget* Widget)
{
    if (!Widget)
        return nullptr;
    HWND Handle = reinterpret_cast<HWND>(Widget);
    auto& Map = Handles();
    auto It = Map.find(Handle);
    // A new widget at the address of a destroyed one takes its entry over.
    if (It == Map.end() || It->second.data() != Widget)
        Map[Handle] = Widget;
    return Handle;
}

QWidget* WidgetOfHandle(HWND Handle)
{
    if (!Handle)
        return nullptr;
    auto& Map = Handles();
    const auto It = Map.find(Handle);
    if (It == Map.end())
        return nullptr;
    if (!It->second) {
        // A dead widget's entry stays until a lookup finds it here or a new widget at that address
        // replaces it.
        Map.erase(It);
        return nullptr;
    }
    return It->second.data();
}

QWidget* WidgetOf(const TControl* Control)
{
    return Control ? TControlPrivate::Of(Control).Widget.data() : nullptr;
}

TForm* FormOfWidget(QWidget* Widget)
{
    // Finds the nearest enclosing window that still has a form; a detached one is passed over and
    // the search goes on through its parents.
    for (QWidget* W = Widget; W; W = W->parentWidget()) {
        if (auto* Window = dynamic_cast<TFormWindow*>(W); Window && Window->Form())
            return Window->Form();
        if (auto* Sub = dynamic_cast<TMDIChildWindow*>(W); Sub && Sub->Form())
            return Sub->Form();
    }
    return nullptr;
}

QMdiArea* MDIAreaOf(const TForm* Form)
{
    return Form ? TFormPrivate::Of(Form).MDIArea.data() : nullptr;
}

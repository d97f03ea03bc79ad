/*
 * Turns widgets into HWND values and back, brings up the QApplication when a control needs one,
 * reports the exception being handled, and resolves colours and identifier names. A handle is the
 * widget's address, but it counts as a widget again only after a lookup in a map of QPointers.
 * HandleOfWidget therefore has to have seen a widget before WidgetOfHandle can find it. The map
 * has no lock and belongs to the thread that owns the widgets.
 */
#include "QtBridge.h"

#include <platform/Dialogs.h>

#include <QApplication>
#include <QPalette>

#include <cstdio>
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
    // The address serves as the handle, so asking again for a living widget gives the same value.
    HWND Handle = reinterpret_cast<HWND>(Widget);
    auto& Map = Handles();
    auto It = Map.find(Handle);
    // A new widget at the address of a destroyed one takes its entry over.
    if (It == Map.end() || It->second.data() != Widget)
        Map[Handle] = Widget;
    return Handle;
}

// The handle is looked up, not cast back: null, a value the map does not hold and the handle of a
// destroyed widget all give null. A handle kept past its widget's death can name a newer widget
// made at the same address.
QWidget* WidgetOfHandle(HWND Handle)
{
    if (!Handle)
        return nullptr;
    auto& Map = Handles();
    const auto It = Map.find(Handle);
    if (It == Map.end())
        return nullptr;
    if (!It->second) {
        // The QPointer went null with its widget; the entry is dropped by the first lookup that
        // meets it.
        Map.erase(It);
        return nullptr;
    }
    return It->second.data();
}

QWidget* WidgetOf(const TControl* Control)
{
    // Null also for a control whose widget is not made yet or is already destroyed.
    return Control ? Control->Private().Widget.data() : nullptr;
}

void RequireQApplication()
{
    // The cast fails both with no Qt application and with a plain QCoreApplication; Initialize
    // makes a QApplication in the first case and throws in the second.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (!Application)
        throw EInvalidOperation("Cannot create a window: there is no application object");
    Application->Initialize();
}

// Call it only inside a catch block: the bare throw below picks up the exception being handled,
// and with none it would end the process.
void HandleDispatchException(TObject* Sender) noexcept
{
    try {
        if (Application) {
            Application->HandleException(Sender);
            return;
        }
        try {
            // Rethrown to be sorted by type; EAbort ends here without a message.
            throw;
        } catch (const EAbort&) {
        } catch (const std::exception& E) {
            DialogPresenter().Present(TMessageBox{TMessageKind::Error, ApplicationTitle(), E.what(), {}});
        } catch (...) {
            DialogPresenter().Present(TMessageBox{TMessageKind::Error, ApplicationTitle(), "Unknown exception", {}});
        }
    } catch (const std::exception& E) {
        // The handler itself failed: the loop must still go on, so the failure goes to stderr.
        std::fprintf(stderr, "exception while handling an exception: %s\n", E.what());
    } catch (...) {
        std::fprintf(stderr, "exception while handling an exception\n");
    }
}

QColor ToQColor(TColor Color)
{
    if (Color & clSystemColor) {
        const QPalette Palette = QApplication::palette();
        switch (Color) {
        case clWindow:
        case clInfoBk:
            return Palette.color(QPalette::Base);
        case clWindowText:
        case clMenuText:
        case clCaptionText:
        case clInfoText:
            return Palette.color(QPalette::WindowText);
        case clBtnText:
            return Palette.color(QPalette::ButtonText);
        case clHighlight:
        case clActiveCaption:
            return Palette.color(QPalette::Highlight);
        case clHighlightText:
            return Palette.color(QPalette::HighlightedText);
        case clBtnShadow:
        case clAppWorkSpace:
        case clInactiveCaption:
            return Palette.color(QPalette::Dark);
        case clGrayText:
            return Palette.color(QPalette::Disabled, QPalette::Text);
        case clBtnHighlight:
            return Palette.color(QPalette::Light);
        case clBtnFace:
        case clMenu:
        case clScrollBar:
        case clBackground:
        case clWindowFrame:
        default:
            return Palette.color(QPalette::Button);
        }
    }
    // Red sits in the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

// Built on the first call; later calls share the same table.
const TIdentMap& ColorIdents()
{
    static const TIdentMap Idents = {
        {"clScrollBar", clScrollBar}, {"clBackground", clBackground}, {"clActiveCaption", clActiveCaption},
        {"clInactiveCaption", clInactiveCaption}, {"clMenu", clMenu}, {"clWindow", clWindow},
        {"clWindowFrame", clWindowFrame}, {"clMenuText", clMenuText}, {"clWindowText", clWindowText},
        {"clCaptionText", clCaptionText}, {"clAppWorkSpace", clAppWorkSpace}, {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText},
        {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow}, {"clGrayText", clGrayText},
        {"clBtnText", clBtnText}, {"clBtnHighlight", clBtnHighlight}, {"clInfoText", clInfoText},
        {"clInfoBk", clInfoBk}, {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen},
        {"clOlive", clOlive}, {"clNavy", clNavy}, {"clPurple", clPurple}, {"clTeal", clTeal},
        {"clGray", clGray}, {"clSilver", clSilver}, {"clRed", clRed}, {"clLime", clLime},
        {"clYellow", clYellow}, {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua},
        {"clWhite", clWhite},
    };
    return Idents;
}

const TIdentMap& CharsetIdents()
{
    static const TIdentMap Idents = {
        {"ANSI_CHARSET", ANSI_CHARSET},
        {"DEFAULT_CHARSET", DEFAULT_CHARSET},
        {"SYMBOL_CHARSET", SYMBOL_CHARSET},
        {"OEM_CHARSET", OEM_CHARSET},
    };
    return Idents;
}

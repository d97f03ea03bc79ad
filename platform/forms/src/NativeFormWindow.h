#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include <platform/System.h>

#include <QCloseEvent>
#include <QWidget>

#include <utility>

class TForm;

// What the window system did to a form's window, as the form assigns to hear of it.
struct TFormWindowEvents {
    TClosure<void()> OnCloseRequest; // a user or the window manager asks; the window stays open
    TClosure<void()> OnMoved;
    TClosure<void()> OnResized;
    TClosure<void(bool Shown)> OnShownChanged; // by the program, not by the window system
};

// A native window of Form on Qt's TWidget. Detach is called before the form goes, so that
// events sent while the window is destroyed do not reach a form half gone.
template <class TWidget>
class TNativeFormWindow : public TWidget {
public:
    TForm* Form() const noexcept { return FForm; }
    void Detach()
    {
        FForm = nullptr;
        Events = TFormWindowEvents();
    }

    TFormWindowEvents Events;

protected:
    template <class... TArgs>
    TNativeFormWindow(TForm* Form, TFormWindowEvents WindowEvents, TArgs&&... Args)
        : TWidget(std::forward<TArgs>(Args)...)
        , Events(std::move(WindowEvents))
        , FForm(Form)
    {
    }

    void closeEvent(QCloseEvent* Event) override
    {
        // The form decides; the window only does what the form's close action says.
        Event->ignore();
        if (Events.OnCloseRequest)
            Events.OnCloseRequest();
    }
    void moveEvent(QMoveEvent* Event) override
    {
        TWidget::moveEvent(Event);
        if (Events.OnMoved)
            Events.OnMoved();
    }
    void resizeEvent(QResizeEvent* Event) override
    {
        TWidget::resizeEvent(Event);
        if (Events.OnResized)
            Events.OnResized();
    }

private:
    TForm* FForm;
};

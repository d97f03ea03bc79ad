#pragma once

// For hosts written with Qt: their own calls from Qt into the platform's code, handled as the
// platform handles its own (an exception never crosses Qt's event loop).
//
//   QObject::connect(Action, &QAction::triggered, Action, [this] {
//       Dispatch(this, [this] { NewChild(); });
//   });

#include <platform/System.h>

// Routes the exception being handled to Application->HandleException; never throws.
RYVO_API void HandleDispatchException(TObject* Sender) noexcept;

// Every call from Qt into the platform's code goes through here: an exception must not
// cross Qt's event loop, so it is handled where it comes out and the loop goes on.
template <class F>
void Dispatch(TObject* Sender, F&& Call) noexcept
{
    try {
        Call();
    } catch (...) {
        HandleDispatchException(Sender);
    }
}

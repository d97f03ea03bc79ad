#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QApplication;
class TApplication;
struct TRunningLoop;

struct TApplicationPrivate {
    // QApplication keeps references to both for its whole life.
    std::vector<std::string> Arguments;
    std::vector<char*> Argv;
    int Argc = 0;
    std::unique_ptr<QApplication> OwnQApplication;
    QPointer<QWidget> OwnerWindow;
    bool Initialized = false;
    std::vector<TRunningLoop*> Loops; // Run's and every ShowModal's, innermost last

    static TApplicationPrivate& Of(const TApplication* App) noexcept;
};

// The widgets (label, button, ...) need a QApplication first; made through Application.
void RequireQApplication();

// False once the platform's finalisation runs among the process's exit handlers. Qt's own
// statics made after the platform was loaded are gone by then (they are destroyed in reverse
// order of their making), so native windows and the QApplication are left to the end of the
// process instead of being destroyed; our own objects are still freed.
bool QtTeardownAllowed() noexcept;

#pragma once

#include <platform/System.h>

#include <vector>

enum class TMessageKind {
    Information, // ShowMessage: no icon
    Error,       // ShowException: the error icon
};

struct TMessageBox {
    TMessageKind Kind = TMessageKind::Information;
    AnsiString Caption;
    AnsiString Text;
    AnsiString Details; // shown on request, e.g. the loader's reason
};

// Every box the platform shows goes through the current presenter.
class RYVO_API TDialogPresenter {
public:
    virtual ~TDialogPresenter();
    // Returns when the user has closed the box.
    virtual void Present(const TMessageBox& Box) = 0;
};

// Writes boxes to standard error, for command-line hosts.
class RYVO_API TConsolePresenter : public TDialogPresenter {
public:
    void Present(const TMessageBox& Box) override;
};

// Keeps boxes instead of showing them: for tests, and for the plugin scanner, which reads a
// refusal from the box the manager would have shown.
class RYVO_API TRecordingPresenter : public TDialogPresenter {
public:
    void Present(const TMessageBox& Box) override;
    std::vector<TMessageBox> Boxes;
};

// Installs a presenter (not owned) and returns the previous one; null restores the default:
// real windows where the windowed layer runs, standard error elsewhere.
RYVO_API TDialogPresenter* SetDialogPresenter(TDialogPresenter* Presenter);
RYVO_API TDialogPresenter& DialogPresenter();

// Installs a presenter for the life of the scope and puts the previous one back at its end.
class TDialogPresenterScope {
public:
    explicit TDialogPresenterScope(TDialogPresenter* Presenter)
        : FPrevious(SetDialogPresenter(Presenter))
    {
    }
    ~TDialogPresenterScope() { Restore(); }
    TDialogPresenterScope(const TDialogPresenterScope&) = delete;
    TDialogPresenterScope& operator=(const TDialogPresenterScope&) = delete;

    // Puts the previous presenter back now; the end of the scope then changes nothing.
    void Restore()
    {
        if (!FRestored)
            SetDialogPresenter(FPrevious);
        FRestored = true;
    }

private:
    TDialogPresenter* FPrevious;
    bool FRestored = false;
};
// The windowed layer installs its presenter and title here.
RYVO_API void SetDefaultDialogPresenter(TDialogPresenter* Presenter);
RYVO_API void SetApplicationTitleProvider(AnsiString (*Provider)());
// Caption of the platform's boxes: the application's title, else the program's file name.
RYVO_API AnsiString ApplicationTitle();

// A modal box captioned with the application's title, without icon, with one OK button.
RYVO_API void ShowMessage(const AnsiString& Text);
RYVO_API void ShowMessage(const AnsiString& Text, const AnsiString& Details);

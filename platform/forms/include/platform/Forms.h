#pragma once

// The windowed layer: application object and forms. No Qt type appears in this header.

#include <platform/Classes.h>

// Opaque window handle (the same type as the plugin contract's HWND).
typedef struct HWND__* HWND;

class TForm;

class RYVO_API TApplication : public TComponent {
public:
    explicit TApplication(TComponent* Owner);
    ~TApplication() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;

    // Creates the process's Qt application object once; a module loaded into a running
    // host uses the host's.
    void Initialize();
    // Builds a form of class T (owner: this application) and stores it in *Reference;
    // the first form created becomes the main form.
    template <class T>
    void CreateForm(T** Reference);
    // Shows the main form if it is hidden and runs the message loop until it closes.
    void Run();
    void Terminate();

    // Handle of the hidden window that owns the program's top-level windows; stable for
    // the life of this object.
    HWND Handle() const;
    AnsiString ExeName() const;
    AnsiString Title() const;
    void SetTitle(const AnsiString& Value);
    TForm* MainForm() const;

    void HandleException(TObject* Sender);           // the exception being handled
    void ShowException(const Exception& E);
    TClosure<void(TObject* Sender, const Exception& E)> OnException;

    // (the windowed layer adds what else it needs)
};

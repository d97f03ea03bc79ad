#pragma once

// The application object of a windowed program. No Qt type appears in this header.

#include <platform/Classes.h>
#include <platform/Handles.h>

#include <memory>

class TForm;
struct TApplicationPrivate;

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
    void CreateForm(T** Reference)
    {
        T* Form = new T(this);
        *Reference = Form;
        FormCreated(Form);
    }
    // Shows the main form if it is hidden and runs the message loop until it closes.
    void Run();
    // Ends Run and any modal loop once control returns to them.
    void Terminate();
    bool Terminated() const noexcept { return FTerminated; }
    // Handles the events waiting, then returns.
    void ProcessMessages();

    // Handle of the hidden window that owns the program's top-level windows; stable for
    // the life of this object. Null before Initialize.
    HWND Handle() const;
    AnsiString ExeName() const;
    // The program's file name until a title is set.
    AnsiString Title() const;
    void SetTitle(const AnsiString& Value);
    TForm* MainForm() const noexcept { return FMainForm; }

    // Call inside a catch block: EAbort is silent; another Exception goes to OnException when
    // assigned, else to ShowException; anything else is shown as an Exception with its text.
    void HandleException(TObject* Sender);
    // The error box: captioned with the title, error icon, the message, one OK button.
    void ShowException(const Exception& E);
    TClosure<void(TObject* Sender, const Exception& E)> OnException;

private:
    friend class TForm;
    friend struct TApplicationPrivate;
    void FormCreated(TForm* Form);
    void FormDestroyed(TForm* Form) noexcept;

    std::unique_ptr<TApplicationPrivate> FPrivate;
    TForm* FMainForm = nullptr;
    AnsiString FTitle;
    bool FTerminated = false;
};

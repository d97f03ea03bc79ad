/*
 * Declares four forms for the GUI tests: a plain one, one that starts hidden, an MDI frame and an
 * MDI child. Control pointers are null until the constructor has read the description. The public
 * callbacks, counters and flags let a test steer a form and watch its end.
 */
#pragma once

// Form classes of the descriptions in forms/, as a program would declare its own.

#include <platform/Forms.h>
#include <platform/StdCtrls.h>

#include <functional>

class TPlainForm : public TForm {
public:
    TLabel* Label1 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;

    explicit TPlainForm(TComponent* Owner);
    ~TPlainForm() override;
    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    void Button1Click(TObject* Sender);
    std::function<void()> OnButton1; // what the click handler does in a test
    int Clicks = 0;
    // Optional; the destructor sets the target to true, so the target must outlive the form.
    bool* Destroyed = nullptr;
};

class THiddenForm : public TForm {
public:
    TButton* OkButton = nullptr;

    explicit THiddenForm(TComponent* Owner);
    ~THiddenForm() override;
    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    bool* Destroyed = nullptr;
};

// Has no Destroyed flag; the test that deletes a frame watches the child's window instead.
class TFrameForm : public TForm {
public:
    explicit TFrameForm(TComponent* Owner);
    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }
};

class TChildForm : public TForm {
public:
    TLabel* Label1 = nullptr;

    explicit TChildForm(TComponent* Owner);
    ~TChildForm() override;
    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    void FormClose(TObject* Sender, TCloseAction& Action);
    bool* Destroyed = nullptr;
};

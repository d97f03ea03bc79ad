/*
 * Declares a form with one button, one label and a click handler.
 */
#pragma once

#include <platform/Forms.h>
#include <platform/StdCtrls.h>

class TForm1 : public TForm {
public:
    TButton* Button1 = nullptr;
    TLabel* Label1 = nullptr;

    explicit TForm1(TComponent* Owner);
    ~TForm1() override;

    static const TClassInfo& ClassInfo();
    /* Virtual, so a base pointer also reaches this class's table. */
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    void Button1Click(TObject* Sender);
};

extern TForm1* Form1;

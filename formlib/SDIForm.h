/*
 * A form with one label, published through its class information, and the exported variable a host
 * reads it through.
 */
#pragma once

#include <platform/Forms.h>
#include <platform/StdCtrls.h>

class TMyForm : public TForm {
public:
    TLabel* Label1 = nullptr;

    explicit TMyForm(TComponent* Owner);
    ~TMyForm() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }
};

extern "C" {
extern RYVO_API TMyForm* MyForm __asm__("_MyForm");
}

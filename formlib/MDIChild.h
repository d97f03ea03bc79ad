#pragma once

#include <platform/Forms.h>
#include <platform/StdCtrls.h>

class TChild : public TForm {
public:
    TLabel* Label1 = nullptr;

    explicit TChild(TComponent* Owner);
    ~TChild() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    void FormClose(TObject* Sender, TCloseAction& Action);

    // Frees every child that is still open; the library calls it as it is unloaded, since
    // a form whose code is unmapped could not be closed or freed by the host afterwards.
    static void FreeOpenChildren();

private:
    // Intrusive list of the live children: plain pointers, so it needs no destructor of its
    // own and is usable at any point of the library's unloading.
    TChild* FPrevOpen = nullptr;
    TChild* FNextOpen = nullptr;
};

extern "C" {
extern RYVO_API TChild* Child __asm__("_Child");
}

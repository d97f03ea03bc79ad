#include "MDIChild.h"

#include <platform/FormReader.h>

extern "C" {
RYVO_API TChild* Child __asm__("_Child") = nullptr;
}

namespace {
TChild* FirstOpen = nullptr;
}

TChild::TChild(TComponent* Owner)
    : TForm(Owner)
{
    ReadComponentRes(this);
    // Linked only once the description is read: a child whose construction fails never
    // runs its destructor and must not stay listed.
    FNextOpen = FirstOpen;
    if (FirstOpen)
        FirstOpen->FPrevOpen = this;
    FirstOpen = this;
}

TChild::~TChild()
{
    if (FPrevOpen)
        FPrevOpen->FNextOpen = FNextOpen;
    else if (FirstOpen == this)
        FirstOpen = FNextOpen;
    if (FNextOpen)
        FNextOpen->FPrevOpen = FPrevOpen;
    // A host reading the exported variable must never meet a freed form.
    if (Child == this)
        Child = nullptr;
}

const TClassInfo& TChild::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TChild, TForm>("TChild")
        .Field("Label1", &TChild::Label1)
        .Method("FormClose", &TChild::FormClose);
    return Info;
}

void TChild::FormClose(TObject*, TCloseAction& Action)
{
    Action = caFree;
}

void TChild::FreeOpenChildren()
{
    while (FirstOpen)
        delete FirstOpen; // the destructor unlinks it and removes it from its owner
}

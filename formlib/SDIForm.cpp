/*
 * Builds the dialog from its registered description and withdraws the exported pointer when the
 * form it names is destroyed.
 */
#include "SDIForm.h"

#include <platform/FormReader.h>

extern "C" {
RYVO_API TMyForm* MyForm __asm__("_MyForm") = nullptr;
}

TMyForm::TMyForm(TComponent* Owner)
    : TForm(Owner)
{
    ReadComponentRes(this);
}

TMyForm::~TMyForm()
{
    // Another form's pointer is left alone.
    if (MyForm == this)
        MyForm = nullptr;
}

const TClassInfo& TMyForm::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TMyForm, TForm>("TMyForm")
        .Field("Label1", &TMyForm::Label1);
    return Info;
}

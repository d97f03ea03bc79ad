/*
 * Button1Click writes the result of AddTwoNumsInKt for 10 and 10 into the label as decimal text.
 */
#include "Main.h"

#include <Ostrabe.h>

#include <platform/FormReader.h>

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner)
{
    ReadComponentRes(this);
}

TForm1::~TForm1() = default;

const TClassInfo& TForm1::ClassInfo()
{
    // Built on the first call; later calls return the same object.
    static const TClassInfo Info = TClassInfo::Of<TForm1, TForm>("TForm1")
        .Field("Button1", &TForm1::Button1)
        .Field("Label1", &TForm1::Label1)
        .Method("Button1Click", &TForm1::Button1Click);
    return Info;
}

void TForm1::Button1Click(TObject*)
{
    Label1->SetCaption(Format("%i", AddTwoNumsInKt(10, 10)));
}

#include "Unit1.h"

#include <platform/FormReader.h>

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner)
{
    ReadComponentRes(this);
}

TForm1::~TForm1() = default;

// The field's type is how the reader finds TRyvoPluginManager; nothing else registers it.
const TClassInfo& TForm1::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TForm1, TForm>("TForm1")
        .Field("RyvoPluginManager1", &TForm1::RyvoPluginManager1);
    return Info;
}

/*
 * Implements the forms the GUI tests open. A constructor has ReadComponentRes fill the form from
 * its description, and ClassInfo supplies the names under which fields and handlers are
 * registered. A renamed member therefore needs its string here and in the description kept in
 * step.
 */
#include "TestForms.h"

#include <platform/FormReader.h>

TPlainForm::TPlainForm(TComponent* Owner)
    : TForm(Owner)
{
    // Must run in the constructor body: the null defaults are already set and cannot wipe the
    // controls, and virtual calls such as ClassType already reach this class.
    ReadComponentRes(this);
}

TPlainForm::~TPlainForm()
{
    if (Destroyed)
        *Destroyed = true;
}

const TClassInfo& TPlainForm::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TPlainForm, TForm>("TPlainForm")
        .Field("Label1", &TPlainForm::Label1)
        .Field("Button1", &TPlainForm::Button1)
        .Field("Button2", &TPlainForm::Button2)
        .Method("Button1Click", &TPlainForm::Button1Click);
    return Info;
}

void TPlainForm::Button1Click(TObject*)
{
    ++Clicks;
    // Clicks already includes this click. Calling an empty std::function would throw, hence the
    // test.
    if (OnButton1)
        OnButton1();
}

THiddenForm::THiddenForm(TComponent* Owner)
    : TForm(Owner)
{
    ReadComponentRes(this);
}

THiddenForm::~THiddenForm()
{
    if (Destroyed)
        *Destroyed = true;
}

const TClassInfo& THiddenForm::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<THiddenForm, TForm>("THiddenForm")
        .Field("OkButton", &THiddenForm::OkButton);
    return Info;
}

TFrameForm::TFrameForm(TComponent* Owner)
    : TForm(Owner)
{
    ReadComponentRes(this);
}

const TClassInfo& TFrameForm::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TFrameForm, TForm>("TFrameForm");
    return Info;
}

TChildForm::TChildForm(TComponent* Owner)
    : TForm(Owner)
{
    ReadComponentRes(this);
}

TChildForm::~TChildForm()
{
    if (Destroyed)
        *Destroyed = true;
}

const TClassInfo& TChildForm::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TChildForm, TForm>("TChildForm")
        .Field("Label1", &TChildForm::Label1)
        .Method("FormClose", &TChildForm::FormClose);
    return Info;
}

void TChildForm::FormClose(TObject*, TCloseAction& Action)
{
    // Replaces whatever action was offered, which for an MDI child is caMinimize.
    Action = caFree;
}

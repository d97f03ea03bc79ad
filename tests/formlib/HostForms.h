#pragma once

// The host's own forms: an MDI frame for the host's application object, and a main form that
// is none.
#include <platform/FormReader.h>
#include <platform/Forms.h>

class THostFrame : public TForm {
public:
    explicit THostFrame(TComponent* Owner)
        : TForm(Owner)
    {
        ReadComponentRes(this);
    }
    static const TClassInfo& ClassInfo()
    {
        static const TClassInfo Info = TClassInfo::Of<THostFrame, TForm>("THostFrame");
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }
};

class TPlainForm : public TForm {
public:
    explicit TPlainForm(TComponent* Owner)
        : TForm(Owner)
    {
        ReadComponentRes(this);
    }
    static const TClassInfo& ClassInfo()
    {
        static const TClassInfo Info = TClassInfo::Of<TPlainForm, TForm>("TPlainForm");
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }
};

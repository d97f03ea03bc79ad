/*
 * A form that fills in its plugin manager from its component resource while being constructed.
 */
#pragma once

#include "RyvoPluginManager.h"

#include <platform/Forms.h>

class TForm1 : public TForm {
public:
    /* Null until the constructor's resource read, which finds it through ClassInfo. */
    TRyvoPluginManager* RyvoPluginManager1 = nullptr;

    explicit TForm1(TComponent* Owner);
    ~TForm1() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }
};

extern TForm1* Form1;

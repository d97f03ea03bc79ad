#pragma once

// A label: text placed on a form.

#include <platform/Controls.h>

class RYVO_API TLabel : public TControl {
public:
    explicit TLabel(TComponent* Owner);
    ~TLabel() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value);
    // A label that sizes itself keeps its text whole whatever font the system matched.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);

    void Loaded() override;

protected:
    void ApplyAppearance() override;

private:
    void AdjustSize();

    AnsiString FCaption;
    bool FAutoSize = true;
};

#pragma once

// A push button.

#include <platform/Controls.h>

class RYVO_API TButton : public TControl {
public:
    explicit TButton(TComponent* Owner);
    ~TButton() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value);
    // Place in the focus chain among the parent's buttons; -1 (the default) for none.
    int TabOrder() const;
    void SetTabOrder(int Value);
    // Clicking a button with a modal result sets it on its form, which closes a modal form.
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int Value) noexcept { FModalResult = Value; }

    // What a user's click does: the modal result first, then OnClick.
    virtual void Click();

    TNotifyEvent OnClick;

private:
    AnsiString FCaption;
    int FModalResult = 0;
};

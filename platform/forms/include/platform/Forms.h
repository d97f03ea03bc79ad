#pragma once

// The windowed layer's forms. No Qt type appears in this header.

#include <platform/Application.h>
#include <platform/Controls.h>

#include <memory>

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TClosure<void(TObject* Sender, TCloseAction& Action)>;

enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };

enum TPosition {
    poDesigned,        // the stored bounds
    poDefault,         // the window system (or the MDI frame) chooses place and size
    poDefaultPosOnly,  // it chooses the place; the stored size stays
    poDefaultSizeOnly, // it chooses the size; the stored place stays
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter,
};

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

struct TFormPrivate;

// A window. Left, Top, Width and Height are its outer bounds as a user sees them, frame
// included; a child of an MDI frame has them in the frame's client area.
class RYVO_API TForm : public TControl {
public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value);

    TFormStyle FormStyle() const { return FFormStyle; }
    // fsMDIChild raises EInvalidOperation unless the main form is an MDI frame.
    void SetFormStyle(TFormStyle Value);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition Value);

    // Shown at the end of loading when a description stores it true.
    void SetVisible(bool Value) override;

    // Asks OnClose what to do, starting from caHide (caMinimize for an MDI child); closing
    // the main form ends Application->Run, closing a modal form ends its ShowModal.
    void Close();
    // Frees the form once the events already posted are handled, so the caller's stack
    // (an OnClose or OnClick of this very form) unwinds first.
    void Release();
    // Shows the form application-modal and returns its modal result once it closes.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult Value);
    bool Modal() const noexcept { return FModal; }

    void BringToFront();
    bool Active() const;

    // The MDI frame's children, in the order they were added, and the active one.
    int MDIChildCount() const;
    TForm* MDIChildren(int Index) const; // raises EListError outside 0 .. count - 1
    TForm* ActiveMDIChild() const;
    // Every shown child that is not minimised, restored, at the size a new child gets, a title
    // bar further down and right than the one before (from the top left again when the next
    // would leave the client area); the active one stays active, in front.
    void Cascade();
    // The shown children that are not minimised, restored, side by side over the client area.
    void Tile();

    // Values of the form's description that the window system here has no use for.
    bool OldCreateOrder() const { return FOldCreateOrder; }
    void SetOldCreateOrder(bool Value) noexcept { FOldCreateOrder = Value; }
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int Value) noexcept { FPixelsPerInch = Value; }
    int TextHeight() const { return FTextHeight; }
    void SetTextHeight(int Value) noexcept { FTextHeight = Value; }

    void Loaded() override;

    // The area inside the frame, where the form's controls are placed.
    int ClientWidth() const override;
    int ClientHeight() const override;

    TCloseEvent OnClose;
    TNotifyEvent OnCreate; // at the end of loading, before the form shows
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;

protected:
    // Constraints hold the window's outer size; a user cannot resize it past them.
    void ApplyConstraints() override;
    // An MDI frame's children share what its docked controls leave.
    void AlignClientArea(int ALeft, int ATop, int AWidth, int AHeight) override;
    void ApplyBounds() override;
    void ApplyVisible() override;
    void ApplyAppearance() override;
    // OnClose with the action the form would take unasked.
    virtual void DoClose(TCloseAction& Action);

private:
    friend struct TFormPrivate;
    void Place();
    void JoinMDIFrame();

    std::unique_ptr<TFormPrivate> FForm;
    std::shared_ptr<int> FAlive; // a posted release checks that the form still exists
    AnsiString FCaption;
    TFormStyle FFormStyle = fsNormal;
    TPosition FPosition = poDesigned;
    TModalResult FModalResult = mrNone;
    bool FModal = false;
    bool FPlaced = false;
    bool FOldCreateOrder = false;
    int FPixelsPerInch = 96;
    int FTextHeight = 13;
};

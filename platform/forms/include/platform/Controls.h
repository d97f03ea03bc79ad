#pragma once

// Visual controls: bounds, visibility, parent, colour and font. No Qt type appears here.

#include <platform/Classes.h>
#include <platform/Handles.h>
#include <platform/TypInfo.h>

#include <cstdint>
#include <memory>
#include <vector>

// 0x00BBGGRR for a plain colour; a system colour has the high bit set and names a role of the
// application's palette, so it follows the desktop's theme.
using TColor = std::int32_t;

inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clScrollBar = clSystemColor | 0;
inline constexpr TColor clBackground = clSystemColor | 1;
inline constexpr TColor clActiveCaption = clSystemColor | 2;
inline constexpr TColor clInactiveCaption = clSystemColor | 3;
inline constexpr TColor clMenu = clSystemColor | 4;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowFrame = clSystemColor | 6;
inline constexpr TColor clMenuText = clSystemColor | 7;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clCaptionText = clSystemColor | 9;
inline constexpr TColor clAppWorkSpace = clSystemColor | 12;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor clInfoText = clSystemColor | 23;
inline constexpr TColor clInfoBk = clSystemColor | 24;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

// The identifiers a form description may write for a colour; as a number it takes a plain
// colour or the value of one of them.
RYVO_API const TIdentMap& ColorIdents();
inline constexpr TOrdinalRange ColorRange{0x000000, 0xFFFFFF};

// Stored for descriptions that carry it; fonts are matched by name on this system.
inline constexpr int ANSI_CHARSET = 0;
inline constexpr int DEFAULT_CHARSET = 1;
inline constexpr int SYMBOL_CHARSET = 2;
inline constexpr int OEM_CHARSET = 255;
RYVO_API const TIdentMap& CharsetIdents();
inline constexpr TOrdinalRange CharsetRange{0, 255}; // a character set is one byte

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = int; // a combination of TFontStyle bits

struct TFont {
    int Charset = DEFAULT_CHARSET;
    TColor Color = clWindowText;
    int Height = 0; // negative: character height in pixels; positive: cell height; 0: the system's size
    AnsiString Name;  // empty: the system's font
    TFontStyles Style = 0;
};

// Where a control docks on its parent: along an edge, at the full width or height of what the
// controls docked before it left over, or over all that remains (alClient).
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The edges of its parent a control keeps its distance to as the parent resizes. Anchored to
// neither of two opposite edges, it keeps its place in the middle between them; anchored to
// both, it stretches.
enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int; // a combination of TAnchorKind bits
inline constexpr TAnchors DefaultAnchors = akLeft | akTop;

// The smallest and largest size a control or form may take; 0 sets no limit. Where a minimum
// exceeds the maximum, the minimum wins.
struct TSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;
    bool operator==(const TSizeConstraints&) const = default;
};
// A window system holds 16 bits of a size.
inline constexpr TOrdinalRange ConstraintRange{0, 32767};

struct TControlPrivate;
class TForm;

// A visual component placed on a parent at its bounds, in the parent's client coordinates.
// Each control owns its native widget; the parent's native widget owns the native children,
// so a control whose widget went away with its parent's simply has no widget any more.
class RYVO_API TControl : public TComponent {
public:
    explicit TControl(TComponent* Owner);
    ~TControl() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int Value);
    void SetTop(int Value);
    void SetWidth(int Value);
    void SetHeight(int Value);
    // Held to Constraints; a docked control takes what its parent's layout gives it.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);
    TAnchors Anchors() const { return FAnchors; }
    // The distances kept are those of the control's bounds at the time they were last set.
    void SetAnchors(TAnchors Value);
    const TSizeConstraints& Constraints() const noexcept { return FConstraints; }
    void SetConstraints(const TSizeConstraints& Value);

    // The size of the area the controls placed on this one share.
    virtual int ClientWidth() const { return FWidth; }
    virtual int ClientHeight() const { return FHeight; }
    // Lays the controls placed on this one out again over its client area: the docked ones
    // along their edges, the anchored ones at their distances. Runs by itself on every resize.
    void Realign();

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    TControl* Parent() const noexcept { return FParent; }
    void SetParent(TControl* Value);
    int ControlCount() const noexcept { return static_cast<int>(FControls.size()); }
    TControl* Controls(int Index) const; // raises EListError outside 0 .. count - 1
    // The form this control is placed on (itself for a form); null when it has none.
    TForm* ParentForm();

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value);

    const TFont& Font() const noexcept { return FFont; }
    void SetFont(const TFont& Value);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);

    // Handle of the control's native widget; null once it is gone.
    HWND Handle() const;

    // The reader places a nested control on the object it is nested in.
    void SetParentComponent(TComponent* Parent) override;
    void Loaded() override;

protected:
    // The controls placed on this one take their distances again at its next layout.
    void ForgetDistances() noexcept;
    // A size limit changed; a form passes it on to its window.
    virtual void ApplyConstraints() { }
    // What the docked controls leave of the client area after each layout.
    virtual void AlignClientArea(int, int, int, int) { }
    // What the native widget shows moved to the widget; each runs only when the widget exists.
    virtual void ApplyBounds();
    virtual void ApplyVisible();
    virtual void ApplyAppearance();
    // Setting a bound from the native side (a user's move or resize), without applying it back.
    void UpdateBounds(int ALeft, int ATop, int AWidth, int AHeight) noexcept;
    void UpdateVisible(bool Value) noexcept { FVisible = Value; }

private:
    friend struct TControlPrivate;

    // Font.* and Color are written one value at a time by the reader.
    int GetFontCharset() const { return FFont.Charset; }
    void SetFontCharset(int Value);
    TColor GetFontColor() const { return FFont.Color; }
    void SetFontColor(TColor Value);
    int GetFontHeight() const { return FFont.Height; }
    void SetFontHeight(int Value);
    AnsiString GetFontName() const { return FFont.Name; }
    void SetFontName(AnsiString Value);
    std::vector<AnsiString> GetFontStyle() const;
    void SetFontStyle(std::vector<AnsiString> Value);
    std::vector<AnsiString> GetAnchorNames() const;
    void SetAnchorNames(std::vector<AnsiString> Value);
    // Constraints.* likewise.
    int GetMinWidth() const { return FConstraints.MinWidth; }
    void SetMinWidth(int Value);
    int GetMinHeight() const { return FConstraints.MinHeight; }
    void SetMinHeight(int Value);
    int GetMaxWidth() const { return FConstraints.MaxWidth; }
    void SetMaxWidth(int Value);
    int GetMaxHeight() const { return FConstraints.MaxHeight; }
    void SetMaxHeight(int Value);
    // The width and height the constraints allow nearest to those asked for.
    int ConstrainedWidth(int Value) const noexcept;
    int ConstrainedHeight(int Value) const noexcept;
    // Takes the bounds as they stand as the distances its anchors keep.
    void KeepDistances() noexcept;
    // Asks the parent for a new layout after a change that moves this control within it.
    void RealignParent();

    std::unique_ptr<TControlPrivate> FPrivate;
    TControl* FParent = nullptr;
    std::vector<TControl*> FControls;
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 0;
    int FHeight = 0;
    bool FVisible = true;
    TColor FColor = clBtnFace;
    bool FParentColor = true;
    TFont FFont;
    bool FParentFont = true;
    TAlign FAlign = alNone;
    TAnchors FAnchors = DefaultAnchors;
    TSizeConstraints FConstraints;
};

/*
 * Keeps a control's bounds, font, colours, parent link and layout settings in its own fields and
 * pushes them to its QWidget, if it has one. While a description is being read, most setters only
 * store, and Loaded applies the lot. A change of bounds runs from SetBounds through ApplyBounds to
 * Realign, which has ArrangeControls place the children and calls SetBounds on those that move, so
 * a layout works its way down the tree. The Placing and Arranging flags in TControlPrivate stop a
 * child's new bounds from starting the parent's layout again.
 */
#include "ApplicationPrivate.h"
#include "ControlPrivate.h"

#include <platform/QtForms.h>

#include <platform/TypInfo.h>

#include <QApplication>
#include <QFont>
#include <QPalette>

#include <algorithm>
#include <utility>

namespace {

// The position of a name is its bit number in GetFontStyle and SetFontStyle: fsUnderline at index
// 2 stands for 1 << 2 = 4. Reordering the list would change what stored styles mean.
const std::vector<AnsiString> FontStyleNames = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
// Position is bit number here too, for GetAnchorNames and SetAnchorNames.
const std::vector<AnsiString> AnchorNames = {"akLeft", "akTop", "akRight", "akBottom"};

// Far beyond any screen; keeps a stored height from asking the font engine for glyphs it cannot make.
constexpr std::int64_t MaxPixelSize = 10000;

} // namespace

TControl::TControl(TComponent* Owner)
    : TComponent(Owner)
    , FPrivate(std::make_unique<TControlPrivate>())
{
}

TControl::~TControl()
{
    // The children's widgets go with ours; the children themselves belong to their owners.
    for (TControl* Child : FControls)
        Child->FParent = nullptr;
    // Emptied before our widget goes; with their FParent null, the children no longer look for
    // themselves in this list when they are destroyed.
    FControls.clear();
    if (FParent) {
        auto& Siblings = FParent->FControls;
        Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
        FParent = nullptr;
    }
    // If the parent's widget was deleted first, Qt deleted ours with it and the QPointer is null,
    // so nothing is deleted twice.
    if (QtTeardownAllowed())
        delete FPrivate->Widget.data();
}

// The table is built once, on the first call. Dotted names such as Font.Height have accessors of
// their own that change one field of the font or the constraints.
const TClassInfo& TControl::ClassInfo()
{
    static const TIdentMap AlignIdents = {{"alNone", alNone}, {"alTop", alTop}, {"alBottom", alBottom},
        {"alLeft", alLeft}, {"alRight", alRight}, {"alClient", alClient}};
    static const TClassInfo Info = TClassInfo::Of<TControl, TComponent>("TControl")
        .Property("Left", &TControl::Left, &TControl::SetLeft)
        .Property("Top", &TControl::Top, &TControl::SetTop)
        .Property("Width", &TControl::Width, &TControl::SetWidth)
        .Property("Height", &TControl::Height, &TControl::SetHeight)
        .Property("Visible", &TControl::Visible, &TControl::SetVisible)
        .Property("Color", &TControl::Color, &TControl::SetColor, ColorIdents(), ColorRange)
        .Property("ParentColor", &TControl::ParentColor, &TControl::SetParentColor)
        .Property("Font.Charset", &TControl::GetFontCharset, &TControl::SetFontCharset, CharsetIdents(), CharsetRange)
        .Property("Font.Color", &TControl::GetFontColor, &TControl::SetFontColor, ColorIdents(), ColorRange)
        .Property("Font.Height", &TControl::GetFontHeight, &TControl::SetFontHeight)
        .Property("Font.Name", &TControl::GetFontName, &TControl::SetFontName)
        .SetProperty("Font.Style", &TControl::GetFontStyle, &TControl::SetFontStyle, FontStyleNames)
        .Property("ParentFont", &TControl::ParentFont, &TControl::SetParentFont)
        .Property("Align", &TControl::Align, &TControl::SetAlign, AlignIdents)
        .SetProperty("Anchors", &TControl::GetAnchorNames, &TControl::SetAnchorNames, AnchorNames)
        .Property("Constraints.MinWidth", &TControl::GetMinWidth, &TControl::SetMinWidth, {}, ConstraintRange)
        .Property("Constraints.MinHeight", &TControl::GetMinHeight, &TControl::SetMinHeight, {}, ConstraintRange)
        .Property("Constraints.MaxWidth", &TControl::GetMaxWidth, &TControl::SetMaxWidth, {}, ConstraintRange)
        .Property("Constraints.MaxHeight", &TControl::GetMaxHeight, &TControl::SetMaxHeight, {}, ConstraintRange);
    return Info;
}

const TClassInfo& TControl::ClassType() const
{
    return ClassInfo();
}

// This and the next three setters change one value and leave limits, loading and layout to
// SetBounds.
void TControl::SetLeft(int Value)
{
    SetBounds(Value, FTop, FWidth, FHeight);
}

void TControl::SetTop(int Value)
{
    SetBounds(FLeft, Value, FWidth, FHeight);
}

void TControl::SetWidth(int Value)
{
    SetBounds(FLeft, FTop, Value, FHeight);
}

void TControl::SetHeight(int Value)
{
    SetBounds(FLeft, FTop, FWidth, Value);
}

// The one way in for new bounds, from the program, the description and the parent's layout alike.
// It limits the size, stores it, and outside loading passes it to the widget and the children.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    // A width of 30 under a MinWidth of 50 becomes 50. The outer max matters when the minimum is
    // itself negative, as a size below 0 is never stored.
    AWidth = std::max(ConstrainedWidth(AWidth), 0);
    AHeight = std::max(ConstrainedHeight(AHeight), 0);
    // Compared after limiting, so a request that the limits turn back into the present size costs
    // no layout.
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight)
        return;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    // Bounds given by the parent's layout must not become the new origin: anchored controls go on
    // measuring from the bounds last set outside it.
    if (!FPrivate->Placing)
        KeepDistances();
    if (Loading())
        return;
    ApplyBounds();
    // A docked control moved by the program goes back to its edge, at its new size.
    if (FAlign != alNone)
        RealignParent();
}

// Stores the bounds as given: no limits, no widget geometry, no new anchor distances and no
// layout. A caller that needs any of these goes through SetBounds.
void TControl::UpdateBounds(int ALeft, int ATop, int AWidth, int AHeight) noexcept
{
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
}

void TControl::SetVisible(bool Value)
{
    if (Value == FVisible)
        return;
    FVisible = Value;
    // A description's value takes effect once all of it is read.
    if (Loading())
        return;
    ApplyVisible();
    // The layout passes over hidden docked controls, so showing or hiding one changes the room its
    // siblings get.
    if (FAlign != alNone)
        RealignParent();
}

void TControl::SetParent(TControl* Value)
{
    if (Value == FParent)
        return;
    // Walking up from the new parent finds this control if Value is the control itself or sits
    // anywhere below it. The check comes before any change, so a throw leaves the old links whole.
    for (TControl* P = Value; P; P = P->FParent)
        if (P == this)
            throw EInvalidOperation("A control cannot be its own parent");
    if (FParent) {
        auto& Siblings = FParent->FControls;
        Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    }
    FParent = Value;
    if (FParent)
        FParent->FControls.push_back(this);
    // The old distances were measured in another parent's client area.
    KeepDistances();
    if (QWidget* Widget = FPrivate->Widget) {
        // Done even while loading, so the widget tree follows the control tree at once. Qt hides a
        // widget whose parent changes, which is why ApplyVisible has to follow, here or in Loaded.
        Widget->setParent(FParent ? WidgetOf(FParent) : nullptr);
        if (!Loading()) {
            ApplyBounds();
            ApplyVisible();
        }
    }
    if (FAlign != alNone)
        RealignParent();
}

TControl* TControl::Controls(int Index) const
{
    if (Index < 0 || Index >= ControlCount())
        throw EListError(Format("List index out of bounds (%d)", Index));
    return FControls[static_cast<std::size_t>(Index)];
}

// The search starts at this control, so a form returns itself; null when no form is above.
TForm* TControl::ParentForm()
{
    for (TControl* C = this; C; C = C->FParent)
        if (auto* Form = dynamic_cast<TForm*>(C))
            return Form;
    return nullptr;
}

void TControl::SetColor(TColor Value)
{
    FParentColor = false;
    if (Value == FColor)
        return;
    FColor = Value;
    if (!Loading())
        ApplyAppearance();
}

void TControl::SetParentColor(bool Value)
{
    if (Value == FParentColor)
        return;
    FParentColor = Value;
    if (!Loading())
        ApplyAppearance();
}

// Giving a control a font of its own ends its use of the parent's. The Font.* setters below copy
// FFont, change one field and come through here, so setting just Font.Color also clears
// ParentFont.
void TControl::SetFont(const TFont& Value)
{
    FFont = Value;
    FParentFont = false;
    if (!Loading())
        ApplyAppearance();
}

void TControl::SetParentFont(bool Value)
{
    if (Value == FParentFont)
        return;
    FParentFont = Value;
    if (!Loading())
        ApplyAppearance();
}

void TControl::SetFontCharset(int Value)
{
    TFont F = FFont;
    F.Charset = Value;
    SetFont(F);
}

void TControl::SetFontColor(TColor Value)
{
    TFont F = FFont;
    F.Color = Value;
    SetFont(F);
}

void TControl::SetFontHeight(int Value)
{
    TFont F = FFont;
    F.Height = Value;
    SetFont(F);
}

void TControl::SetFontName(AnsiString Value)
{
    TFont F = FFont;
    F.Name = std::move(Value);
    SetFont(F);
}

std::vector<AnsiString> TControl::GetFontStyle() const
{
    std::vector<AnsiString> Names;
    for (std::size_t I = 0; I < FontStyleNames.size(); ++I)
        if (FFont.Style & (1 << I))
            Names.push_back(FontStyleNames[I]);
    return Names;
}

// Replaces the whole style. Unknown names are dropped and repeated ones change nothing: fsBold
// with fsUnderline gives 1 | 4 = 5, and an empty list clears the style.
void TControl::SetFontStyle(std::vector<AnsiString> Value)
{
    TFont F = FFont;
    F.Style = 0;
    for (const AnsiString& Name : Value) {
        const auto It = std::find(FontStyleNames.begin(), FontStyleNames.end(), Name);
        if (It != FontStyleNames.end())
            F.Style |= 1 << (It - FontStyleNames.begin());
    }
    SetFont(F);
}

HWND TControl::Handle() const
{
    return HandleOfWidget(FPrivate->Widget);
}

void TControl::SetParentComponent(TComponent* Parent)
{
    // A parent that is not a control leaves FParent as it is.
    if (auto* Control = dynamic_cast<TControl*>(Parent))
        SetParent(Control);
}

// Applies what the setters only stored during loading. Visibility comes last, so that the widget
// appears with its font, limits and place already set.
void TControl::Loaded()
{
    TComponent::Loaded();
    ApplyAppearance();
    ApplyConstraints();
    // The font just applied may have resized a label before this control had its own size.
    ForgetDistances();
    ApplyBounds();
    ApplyVisible();
}

void TControl::ApplyBounds()
{
    // The widget gets bounds held to 16 bits while the fields keep the full values, so Left may
    // read 100000 with the widget at 32767.
    if (QWidget* Widget = FPrivate->Widget)
        Widget->setGeometry(ToQRect(FLeft, FTop, FWidth, FHeight));
    // The children are laid out even when there is no widget of our own.
    if (!FControls.empty())
        Realign();
}

void TControl::ApplyVisible()
{
    // A control without a parent would turn into a window of its own.
    if (QWidget* Widget = FPrivate->Widget)
        Widget->setVisible(FVisible && FParent);
}

// Carries font and colours to the widget. A control without a widget keeps them in its fields
// only.
void TControl::ApplyAppearance()
{
    QWidget* Widget = FPrivate->Widget;
    if (!Widget)
        return;
    if (FParentFont) {
        // A default QFont has no attribute set, so the widget takes its font from its parent
        // again.
        Widget->setFont(QFont());
        Widget->setAttribute(Qt::WA_SetFont, false);
    } else {
        // Starts from the inherited font, so whatever FFont leaves open, such as an empty name or
        // a height of 0, keeps the parent's value.
        QFont Font = Widget->parentWidget() ? Widget->parentWidget()->font() : QApplication::font();
        // Fonts of another system are matched by name; a sans-serif face stands in for a missing one.
        Font.setStyleHint(QFont::SansSerif);
        if (!FFont.Name.empty())
            Font.setFamilies({ToQString(FFont.Name)});
        // Widened: the most negative height has no positive counterpart in an int.
        const std::int64_t Height = FFont.Height;
        // The sign selects the measure: -13 gives 13 pixels, while 20 is a cell height and gives
        // 20 * 4 / 5 = 16. A height of 1 would come to 0, which Qt refuses as a pixel size, hence
        // the lower bound of 1.
        if (Height < 0)
            Font.setPixelSize(static_cast<int>(std::min<std::int64_t>(-Height, MaxPixelSize)));
        else if (Height > 0) // cell height: leading taken off
            Font.setPixelSize(static_cast<int>(std::clamp<std::int64_t>(Height * 4 / 5, 1, MaxPixelSize)));
        Font.setBold(FFont.Style & fsBold);
        Font.setItalic(FFont.Style & fsItalic);
        Font.setUnderline(FFont.Style & fsUnderline);
        Font.setStrikeOut(FFont.Style & fsStrikeOut);
        Widget->setFont(Font);
    }
    QPalette Palette = Widget->palette();
    // Text colour belongs to the font, so it is set only when the control has its own. Three roles
    // are set because different widgets draw their text with different ones.
    if (!FParentFont) {
        const QColor Text = ToQColor(FFont.Color);
        Palette.setColor(QPalette::WindowText, Text);
        Palette.setColor(QPalette::ButtonText, Text);
        Palette.setColor(QPalette::Text, Text);
    }
    if (!FParentColor)
        Palette.setColor(QPalette::Window, ToQColor(FColor));
    Widget->setPalette(Palette);
    // A child widget paints its Window colour only with this on; with it off, the parent's
    // background shows through.
    Widget->setAutoFillBackground(!FParentColor);
}

void TControl::SetAlign(TAlign Value)
{
    if (Value == FAlign)
        return;
    FAlign = Value;
    KeepDistances();
    // No loading check is needed here, as Realign returns at once while the parent is loading.
    // Back at alNone, the control stays where docking left it.
    RealignParent();
}

void TControl::SetAnchors(TAnchors Value)
{
    // Bits other than the four anchors are dropped, so they cannot make equal sets look different.
    Value &= akLeft | akTop | akRight | akBottom;
    if (Value == FAnchors)
        return;
    FAnchors = Value;
    // Nothing moves now; the new anchors count from the present bounds at the parent's next change
    // of size.
    KeepDistances();
}

// New limits act on the present size at once: a MaxWidth of 80 brings a control 120 wide down to
// 80.
void TControl::SetConstraints(const TSizeConstraints& Value)
{
    if (Value == FConstraints)
        return;
    FConstraints = Value;
    // Only the fields are limited during loading; a size read later is limited again by SetBounds.
    if (Loading()) {
        FWidth = std::max(ConstrainedWidth(FWidth), 0);
        FHeight = std::max(ConstrainedHeight(FHeight), 0);
        return;
    }
    ApplyConstraints();
    // Returns early when the present size already fits the new limits.
    SetBounds(FLeft, FTop, FWidth, FHeight);
}

// The four limit setters copy the constraints and change one field, so each goes through the
// comparison and layout in SetConstraints.
void TControl::SetMinWidth(int Value)
{
    TSizeConstraints C = FConstraints;
    C.MinWidth = Value;
    SetConstraints(C);
}

void TControl::SetMinHeight(int Value)
{
    TSizeConstraints C = FConstraints;
    C.MinHeight = Value;
    SetConstraints(C);
}

void TControl::SetMaxWidth(int Value)
{
    TSizeConstraints C = FConstraints;
    C.MaxWidth = Value;
    SetConstraints(C);
}

void TControl::SetMaxHeight(int Value)
{
    TSizeConstraints C = FConstraints;
    C.MaxHeight = Value;
    SetConstraints(C);
}

int TControl::ConstrainedWidth(int Value) const noexcept
{
    return Constrained(Value, FConstraints.MinWidth, FConstraints.MaxWidth);
}

int TControl::ConstrainedHeight(int Value) const noexcept
{
    return Constrained(Value, FConstraints.MinHeight, FConstraints.MaxHeight);
}

std::vector<AnsiString> TControl::GetAnchorNames() const
{
    std::vector<AnsiString> Names;
    for (std::size_t I = 0; I < AnchorNames.size(); ++I)
        if (FAnchors & (1 << I))
            Names.push_back(AnchorNames[I]);
    return Names;
}

// Works as SetFontStyle does: akLeft with akRight gives 1 | 4 = 5, and unknown names are dropped.
void TControl::SetAnchorNames(std::vector<AnsiString> Value)
{
    TAnchors Anchors = 0;
    for (const AnsiString& Name : Value) {
        const auto It = std::find(AnchorNames.begin(), AnchorNames.end(), Name);
        if (It != AnchorNames.end())
            Anchors |= 1 << (It - AnchorNames.begin());
    }
    SetAnchors(Anchors);
}

// Records the bounds and the parent's client size as the point from which anchors measure. Without
// a parent, or while either is loading, the origin is marked unknown and ArrangeControls fills it
// in.
void TControl::KeepDistances() noexcept
{
    TAnchorOrigin& Origin = FPrivate->Origin;
    // A parent still being read has no size to measure from yet; its first layout takes them.
    Origin.Known = FParent && !Loading() && !FParent->Loading();
    if (Origin.Known) {
        // Through ToQRect, as in Realign, so origin and layout work with the same limited numbers.
        Origin.Bounds = ToQRect(FLeft, FTop, FWidth, FHeight);
        Origin.ParentClient = QSize(FParent->ClientWidth(), FParent->ClientHeight());
    }
}

// Has each child's distances taken afresh at the next layout, from the bounds it has then.
void TControl::ForgetDistances() noexcept
{
    for (TControl* Child : FControls)
        Child->FPrivate->Origin.Known = false;
}

void TControl::RealignParent()
{
    // Placing means that the parent's layout is what is moving this control, so asking for another
    // would go round in circles.
    if (FParent && !FPrivate->Placing)
        FParent->Realign();
}

// Lays out the controls placed on this one in three steps: gather their settings, let
// ArrangeControls work out the places, then apply them. The client area left by the docked ones
// goes to AlignClientArea.
void TControl::Realign()
{
    // Arranging turns away a call made from within this layout, such as one set off by a child
    // that changes as it is placed.
    if (Loading() || FPrivate->Arranging)
        return;
    const bool WasArranging = std::exchange(FPrivate->Arranging, true);
    // Puts the flag back on every way out, exceptions included; left at true, it would block all
    // later layouts of this control.
    struct TRestore {
        bool& Flag;
        bool Value;
        ~TRestore() { Flag = Value; }
    } Restore{FPrivate->Arranging, WasArranging};

    std::vector<TLayoutItem> Items;
    Items.reserve(FControls.size());
    // Items follow the order of FControls, which pairs them by index with the children below.
    // Among controls docked to the same edge, the earlier one gets the outer place.
    for (TControl* Child : FControls)
        Items.push_back({Child->FAlign, Child->FAnchors, Child->FVisible, Child->FConstraints,
            ToQRect(Child->FLeft, Child->FTop, Child->FWidth, Child->FHeight), &Child->FPrivate->Origin});
    const QRect Rest = ArrangeControls(Items, QSize(ClientWidth(), ClientHeight()));
    // Applied after the whole layout is known: a child's own layout may run meanwhile.
    const std::vector<TControl*> Children = FControls;
    for (std::size_t I = 0; I < Items.size() && I < Children.size(); ++I) {
        if (!Items[I].Moves)
            continue;
        TControl* Child = Children[I];
        const QRect& B = Items[I].Bounds;
        const bool WasPlacing = std::exchange(Child->FPrivate->Placing, true);
        // SetBounds applies the child's limits once more: an alClient child with a MaxWidth of 100
        // in a space 300 wide ends up 100 wide at its left edge.
        Child->SetBounds(B.x(), B.y(), B.width(), B.height());
        Child->FPrivate->Placing = WasPlacing;
    }
    AlignClientArea(Rest.x(), Rest.y(), Rest.width(), Rest.height());
}

QColor ToQColor(TColor Color)
{
    // System colours are looked up at each call, so a control has to apply its appearance again to
    // pick up a changed palette.
    if (Color & clSystemColor) {
        const QPalette Palette = QApplication::palette();
        switch (Color) {
        case clWindow:
        case clInfoBk:
            return Palette.color(QPalette::Base);
        case clWindowText:
        case clMenuText:
        case clCaptionText:
        case clInfoText:
            return Palette.color(QPalette::WindowText);
        case clBtnText:
            return Palette.color(QPalette::ButtonText);
        case clHighlight:
        case clActiveCaption:
            return Palette.color(QPalette::Highlight);
        case clHighlightText:
            return Palette.color(QPalette::HighlightedText);
        case clBtnShadow:
        case clAppWorkSpace:
        case clInactiveCaption:
            return Palette.color(QPalette::Dark);
        case clGrayText:
            return Palette.color(QPalette::Disabled, QPalette::Text);
        case clBtnHighlight:
            return Palette.color(QPalette::Light);
        case clBtnFace:
        case clMenu:
        case clScrollBar:
        case clBackground:
        case clWindowFrame:
        // System colours without a closer palette role share the button colour.
        default:
            return Palette.color(QPalette::Button);
        }
    }
    // The bytes run blue, green, red from the top: 0x000080FF gives red 255, green 128, blue 0.
    return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

// Names for the Color and Font.Color properties in ClassInfo; a colour constant missing here has
// no name there.
const TIdentMap& ColorIdents()
{
    static const TIdentMap Idents = {
        {"clScrollBar", clScrollBar}, {"clBackground", clBackground}, {"clActiveCaption", clActiveCaption},
        {"clInactiveCaption", clInactiveCaption}, {"clMenu", clMenu}, {"clWindow", clWindow},
        {"clWindowFrame", clWindowFrame}, {"clMenuText", clMenuText}, {"clWindowText", clWindowText},
        {"clCaptionText", clCaptionText}, {"clAppWorkSpace", clAppWorkSpace}, {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText},
        {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow}, {"clGrayText", clGrayText},
        {"clBtnText", clBtnText}, {"clBtnHighlight", clBtnHighlight}, {"clInfoText", clInfoText},
        {"clInfoBk", clInfoBk}, {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen},
        {"clOlive", clOlive}, {"clNavy", clNavy}, {"clPurple", clPurple}, {"clTeal", clTeal},
        {"clGray", clGray}, {"clSilver", clSilver}, {"clRed", clRed}, {"clLime", clLime},
        {"clYellow", clYellow}, {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua},
        {"clWhite", clWhite},
    };
    return Idents;
}

// Serves Font.Charset in the same way.
const TIdentMap& CharsetIdents()
{
    static const TIdentMap Idents = {
        {"ANSI_CHARSET", ANSI_CHARSET},
        {"DEFAULT_CHARSET", DEFAULT_CHARSET},
        {"SYMBOL_CHARSET", SYMBOL_CHARSET},
        {"OEM_CHARSET", OEM_CHARSET},
    };
    return Idents;
}

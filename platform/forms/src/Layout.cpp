/*
 * Places a parent's children within its client area. Realign first docks the aligned children,
 * each taking its share of the rectangle still free, then moves unaligned children with other than
 * default anchors by how far the client has grown since their origin was recorded. KeepDistances
 * records that origin, and changes of alignment or anchors record it anew. Two flags stop layouts
 * from nesting: Arranging makes a second Realign of the same parent return, and Placing keeps a
 * child being placed from asking its parent for another.
 */
#include "ControlPrivate.h"
#include "FormPrivate.h"

#include <platform/Forms.h>

#include <algorithm>
#include <utility>

namespace {

// A name's index is the bit number of its flag, so the entry at index 3 stands for the value 8.
// The order must follow the flag values, since both name conversions below rely on it.
const std::vector<AnsiString> AnchorNames = {"akLeft", "akTop", "akRight", "akBottom"};

// Where an anchored control goes along one axis of a parent whose client grew by Delta.
void Follow(bool Near, bool Far, int Delta, int& Position, int& Size)
{
    // With a Delta of 10, both anchors make the control 10 larger, the far one alone shifts it by
    // 10, neither shifts it by 5, and the near one alone changes nothing.
    if (Near && Far)
        Size += Delta;
    else if (Far)
        Position += Delta;
    else if (!Near)
        Position += Delta / 2;
}

} // namespace

void TControl::SetAlign(TAlign Value)
{
    if (Value == FAlign)
        return;
    FAlign = Value;
    KeepDistances();
    RealignParent();
}

void TControl::SetAnchors(TAnchors Value)
{
    // Other bits are dropped before the comparison, so they are neither stored nor taken for a
    // change.
    Value &= akLeft | akTop | akRight | akBottom;
    if (Value == FAnchors)
        return;
    FAnchors = Value;
    KeepDistances();
}

void TControl::SetConstraints(const TSizeConstraints& Value)
{
    if (Value == FConstraints)
        return;
    FConstraints = Value;
    // While loading, the stored size is only clamped in place, without going through SetBounds.
    if (Loading()) {
        FWidth = std::max(ConstrainedWidth(FWidth), 0);
        FHeight = std::max(ConstrainedHeight(FHeight), 0);
        return;
    }
    ApplyConstraints();
    SetBounds(FLeft, FTop, FWidth, FHeight);
}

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

// A maximum of zero or less means no limit. The minimum is applied last and wins a conflict: a
// maximum of 50 with a minimum of 80 gives 80.
int TControl::ConstrainedWidth(int Value) const noexcept
{
    if (FConstraints.MaxWidth > 0)
        Value = std::min(Value, FConstraints.MaxWidth);
    return std::max(Value, FConstraints.MinWidth);
}

int TControl::ConstrainedHeight(int Value) const noexcept
{
    if (FConstraints.MaxHeight > 0)
        Value = std::min(Value, FConstraints.MaxHeight);
    return std::max(Value, FConstraints.MinHeight);
}

std::vector<AnsiString> TControl::GetAnchorNames() const
{
    std::vector<AnsiString> Names;
    for (std::size_t I = 0; I < AnchorNames.size(); ++I)
        if (FAnchors & (1 << I))
            Names.push_back(AnchorNames[I]);
    return Names;
}

// Unknown names are skipped, a repeated name sets the same bit again, and an empty list clears the
// anchors.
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

void TControl::KeepDistances() noexcept
{
    TAnchorOrigin& Origin = FPrivate->Origin;
    // A parent still being read has no size to measure from yet; its first layout takes them.
    Origin.Known = FParent && !Loading() && !FParent->Loading();
    if (Origin.Known) {
        Origin.Bounds = QRect(FLeft, FTop, FWidth, FHeight);
        Origin.ParentClient = QSize(FParent->ClientWidth(), FParent->ClientHeight());
    }
}

// With its origin unknown, an anchored child is measured by the next Realign instead of being
// moved by it.
void TControl::ForgetDistances() noexcept
{
    for (TControl* Child : FControls)
        Child->FPrivate->Origin.Known = false;
}

void TControl::RealignParent()
{
    if (FParent && !FPrivate->Placing)
        FParent->Realign();
}

void TControl::Realign()
{
    if (Loading() || FPrivate->Arranging)
        return;
    const bool WasArranging = std::exchange(FPrivate->Arranging, true);
    // Puts the flag back on leaving, even when a SetBounds call throws; otherwise the parent would
    // never be laid out again.
    struct TRestore {
        bool& Flag;
        bool Value;
        ~TRestore() { Flag = Value; }
    } Restore{FPrivate->Arranging, WasArranging};

    const int ClientW = std::max(ClientWidth(), 0);
    const int ClientH = std::max(ClientHeight(), 0);
    auto Place = [](TControl* Child, int L, int T, int W, int H) {
        const bool WasPlacing = std::exchange(Child->FPrivate->Placing, true);
        Child->SetBounds(L, T, W, H);
        Child->FPrivate->Placing = WasPlacing;
    };

    // Docked controls take their edge in this order, each from what the ones before left.
    QRect Rest(0, 0, ClientW, ClientH);
    for (TAlign Edge : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TControl* Child : FControls) {
            // Hidden children take no space from the others.
            if (Child->FAlign != Edge || !Child->FVisible)
                continue;
            // The size asked for is capped by what is left, even below the child's minimum: a
            // minimum of 80 with 50 left asks for 50.
            const int W = std::min(Child->ConstrainedWidth(Child->FWidth), Rest.width());
            const int H = std::min(Child->ConstrainedHeight(Child->FHeight), Rest.height());
            switch (Edge) {
            case alTop:
                Place(Child, Rest.left(), Rest.top(), Rest.width(), H);
                // The height is read back after placing, not assumed to be H. Moving the top keeps
                // the bottom: in a client 100 high, a child of 20 leaves a top of 20 and a height
                // of 80.
                Rest.setTop(Rest.top() + Child->FHeight);
                break;
            case alBottom:
                // Continuing with top 20 and height 80, a bottom child of 30 goes to 20 + 80 - 30
                // = 70.
                Place(Child, Rest.left(), Rest.top() + Rest.height() - H, Rest.width(), H);
                Rest.setHeight(Rest.height() - Child->FHeight);
                break;
            case alLeft:
                Place(Child, Rest.left(), Rest.top(), W, Rest.height());
                Rest.setLeft(Rest.left() + Child->FWidth);
                break;
            case alRight:
                Place(Child, Rest.left() + Rest.width() - W, Rest.top(), W, Rest.height());
                Rest.setWidth(Rest.width() - Child->FWidth);
                break;
            default:
                // Rest is not reduced here, so several client-aligned children get the same
                // rectangle.
                Place(Child, Rest.left(), Rest.top(), Rest.width(), Rest.height());
                break;
            }
            // A child that ends up larger than asked for could leave a negative rest, which would
            // then cap later sizes below zero.
            Rest.setWidth(std::max(Rest.width(), 0));
            Rest.setHeight(std::max(Rest.height(), 0));
        }
    }

    for (TControl* Child : FControls) {
        if (Child->FAlign != alNone || Child->FAnchors == DefaultAnchors)
            continue;
        TAnchorOrigin& Origin = Child->FPrivate->Origin;
        // The first layout to meet such a child only records where it stands; later ones move it
        // from there.
        if (!Origin.Known) {
            Origin.Bounds = QRect(Child->FLeft, Child->FTop, Child->FWidth, Child->FHeight);
            Origin.ParentClient = QSize(ClientW, ClientH);
            Origin.Known = true;
            continue;
        }
        int L = Origin.Bounds.x();
        int T = Origin.Bounds.y();
        int W = Origin.Bounds.width();
        int H = Origin.Bounds.height();
        // A control 50 wide, anchored left and right and recorded in a client 200 wide, becomes
        // 150 wide when the client is 300.
        Follow(Child->FAnchors & akLeft, Child->FAnchors & akRight, ClientW - Origin.ParentClient.width(), L, W);
        Follow(Child->FAnchors & akTop, Child->FAnchors & akBottom, ClientH - Origin.ParentClient.height(), T, H);
        Place(Child, L, T, W, H);
    }

    // An MDI frame's client area takes what its docked controls leave.
    if (auto* Form = dynamic_cast<TForm*>(this))
        if (QMdiArea* Area = TFormPrivate::Of(Form).MDIArea)
            Area->setGeometry(Rest);
}

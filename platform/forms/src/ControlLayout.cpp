/*
 * Computes where a parent's children go without touching a widget. ArrangeControls first docks
 * items edge by edge, shrinking the free rectangle as it goes, then moves undocked items with
 * non-default anchors by how much the client area has grown since their origin was taken. Results
 * are written back into the items, with Moves set on those that were placed.
 */
#include "ControlLayout.h"

#include <algorithm>

namespace {

// Where an anchored control goes along one axis of a parent whose client grew by Delta.
void Follow(bool Near, bool Far, int Delta, int& Position, int& Size)
{
    // With Delta 50, both anchors turn size 100 into 150, the far one alone moves position 20 to
    // 70, and neither moves it to 45.
    if (Near && Far)
        Size += Delta;
    else if (Far)
        Position += Delta;
    else if (!Near)
        Position += Delta / 2;
}

} // namespace

int Constrained(int Value, int Min, int Max) noexcept
{
    // A Max of 0 or less means no upper limit.
    if (Max > 0)
        Value = std::min(Value, Max);
    return std::max(Value, Min);
}

QRect ArrangeControls(std::vector<TLayoutItem>& Items, QSize Client)
{
    QRect Rest(QPoint(0, 0), Client.expandedTo(QSize(0, 0)));
    for (TAlign Edge : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TLayoutItem& Item : Items) {
            if (Item.Align != Edge || !Item.Visible)
                continue;
            const TSizeConstraints& C = Item.Constraints;
            // Held to what is left, so Rest never gets a negative size: an item 50 high with 30
            // remaining gets 30.
            const int W = std::min(Constrained(Item.Bounds.width(), C.MinWidth, C.MaxWidth), Rest.width());
            const int H = std::min(Constrained(Item.Bounds.height(), C.MinHeight, C.MaxHeight), Rest.height());
            QRect Place;
            switch (Edge) {
            case alTop:
                Place = QRect(Rest.left(), Rest.top(), Rest.width(), H);
                Rest.setTop(Rest.top() + H);
                break;
            case alBottom:
                Place = QRect(Rest.left(), Rest.top() + Rest.height() - H, Rest.width(), H);
                Rest.setHeight(Rest.height() - H);
                break;
            case alLeft:
                Place = QRect(Rest.left(), Rest.top(), W, Rest.height());
                Rest.setLeft(Rest.left() + W);
                break;
            case alRight:
                Place = QRect(Rest.left() + Rest.width() - W, Rest.top(), W, Rest.height());
                Rest.setWidth(Rest.width() - W);
                break;
            default:
                // Rest is not reduced here, so several alClient items get the same rectangle.
                Place = Rest;
                break;
            }
            Item.Bounds = Place;
            Item.Moves = true;
        }
    }

    for (TLayoutItem& Item : Items) {
        if (Item.Align != alNone || Item.Anchors == DefaultAnchors)
            continue;
        TAnchorOrigin& Origin = *Item.Origin;
        if (!Origin.Known) {
            // The first layout only records the starting point; the control stays where it is.
            Origin = {Item.Bounds, Client, true};
            continue;
        }
        // Measured from the origin and not from the last result, so the halves lost in Delta / 2
        // do not add up over many resizes.
        int L = Origin.Bounds.x();
        int T = Origin.Bounds.y();
        int W = Origin.Bounds.width();
        int H = Origin.Bounds.height();
        Follow(Item.Anchors & akLeft, Item.Anchors & akRight, Client.width() - Origin.ParentClient.width(), L, W);
        Follow(Item.Anchors & akTop, Item.Anchors & akBottom, Client.height() - Origin.ParentClient.height(), T, H);
        Item.Bounds = QRect(L, T, std::max(W, 0), std::max(H, 0));
        Item.Moves = true;
    }
    return Rest;
}

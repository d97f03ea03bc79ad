#include "ControlPrivate.h"
#include "TabOrder.h"

#include <platform/QtForms.h>

#include <algorithm>
#include <vector>

void ArrangeTabOrder(TControl* Parent)
{
    std::vector<TControl*> Ordered;
    for (int I = 0; I < Parent->ControlCount(); ++I) {
        TControl* Child = Parent->Controls(I);
        if (TControlPrivate::Of(Child).TabOrder >= 0)
            Ordered.push_back(Child);
        if (Child->ControlCount() > 0)
            ArrangeTabOrder(Child);
    }
    std::stable_sort(Ordered.begin(), Ordered.end(), [](const TControl* A, const TControl* B) {
        return TControlPrivate::Of(A).TabOrder < TControlPrivate::Of(B).TabOrder;
    });
    if (Ordered.size() < 2 || !WidgetOf(Parent))
        return;
    // Qt 6.4 leaves the chain as it is when the first widget of a pair is the last one of the
    // chain; a focusable stand-in at the end keeps every pair away from the wrap-around.
    auto* EndOfChain = new QWidget(WidgetOf(Parent));
    EndOfChain->setFocusPolicy(Qt::StrongFocus);
    for (std::size_t I = 1; I < Ordered.size(); ++I)
        if (WidgetOf(Ordered[I - 1]) && WidgetOf(Ordered[I]))
            QWidget::setTabOrder(WidgetOf(Ordered[I - 1]), WidgetOf(Ordered[I]));
    delete EndOfChain;
}

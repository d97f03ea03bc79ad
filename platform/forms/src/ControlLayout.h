#pragma once

// Internal to the windowed layer, not part of the platform's API: where docked and anchored
// controls go as their parent's client area changes size. Pure geometry; the controls apply it.

#include <platform/Controls.h>

#include <QRect>
#include <QSize>

#include <vector>

// The bounds an anchored control had in its parent's client area when they were last set, and
// that area's size then: the distances its anchors keep.
struct TAnchorOrigin {
    QRect Bounds;
    QSize ParentClient;
    bool Known = false; // taken at the parent's next layout when not
};

// One control placed on the parent, as the layout sees it.
struct TLayoutItem {
    TAlign Align = alNone;
    TAnchors Anchors = DefaultAnchors;
    bool Visible = true;
    TSizeConstraints Constraints;
    QRect Bounds;            // in: as they stand, held to what a window system takes; out: where it goes
    TAnchorOrigin* Origin;   // taken from Bounds where it is not known yet
    bool Moves = false;      // out: the layout gives the control new bounds
};

// The width or height the limits allow nearest to Value; a minimum above the maximum wins.
int Constrained(int Value, int Min, int Max) noexcept;

// Docks the visible docked items in the order top, bottom, left, right, client, each in what
// the ones before left, and moves the anchored ones with Client; returns what the docked leave.
QRect ArrangeControls(std::vector<TLayoutItem>& Items, QSize Client);

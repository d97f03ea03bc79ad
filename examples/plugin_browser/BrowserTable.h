#pragma once

#include "BrowserRow.h"

#include <functional>
#include <memory>
#include <vector>

class QWidget;
struct TBrowserTableWidgets;

// The browser's per-file table: file, outcome, plugin name, icon, reason, one row per file in
// walk order. Every row has the same height, with or without an icon; a plugin without a name
// shows "(no name)" in a muted style.
class TBrowserTable {
public:
    // The table's widget is a child of Parent, which frees it.
    explicit TBrowserTable(QWidget* Parent);
    ~TBrowserTable();
    TBrowserTable(const TBrowserTable&) = delete;
    TBrowserTable& operator=(const TBrowserTable&) = delete;

    // The table's own widget (null when it had no window to sit on).
    QWidget* Widget() const;
    void Clear();
    // Appends a row; the glyph, when there is one, is copied at once.
    void Add(const TBrowserRow& Row, HICON Glyph);
    // Rewrites a row's text; its icon stays.
    void Replace(int Index, const TBrowserRow& Row);

    int Count() const noexcept { return static_cast<int>(FRows.size()); }
    const TBrowserRow& Row(int Index) const { return FRows.at(static_cast<std::size_t>(Index)); }
    // -1 when no row is selected.
    int Selected() const;
    void Select(int Index);

    // Called with the row a user double-clicks.
    std::function<void(int Index)> OnActivate;
    // Called when the selection changes, with the selected row or -1.
    std::function<void(int Index)> OnSelect;

    static constexpr int RowHeight = 36;
    static constexpr int IconSize = 32;

private:
    void Show(int Index, const TBrowserRow& Row);

    std::unique_ptr<TBrowserTableWidgets> FWidgets;
    std::vector<TBrowserRow> FRows;
};

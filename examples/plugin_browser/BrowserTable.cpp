#include "BrowserTable.h"

#include <platform/QtForms.h>
#include <platform/QtIcons.h>

#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QPalette>
#include <QPointer>
#include <QTableWidget>

namespace {
enum TColumn { FileColumn, OutcomeColumn, NameColumn, IconColumn, ReasonColumn, ColumnCount };
} // namespace

struct TBrowserTableWidgets {
    QObject Context; // goes before the widget, so no signal reaches a table on its way out
    QPointer<QTableWidget> Table;
};

TBrowserTable::TBrowserTable(QWidget* Parent)
    : FWidgets(std::make_unique<TBrowserTableWidgets>())
{
    // Without a window to sit on, a table would become a window of its own.
    if (!Parent)
        return;
    auto* Table = new QTableWidget(0, ColumnCount, Parent);
    FWidgets->Table = Table;
    auto Tr = [](const char* Source) { return QCoreApplication::translate("TBrowserTable", Source); };
    Table->setHorizontalHeaderLabels({Tr("File"), Tr("Outcome"), Tr("Plugin"), Tr("Icon"), Tr("Reason")});
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setWordWrap(false);
    Table->setIconSize(QSize(IconSize, IconSize));
    // One height for every row: a row without an icon must not come out shorter.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->verticalHeader()->setDefaultSectionSize(RowHeight);
    Table->verticalHeader()->setMinimumSectionSize(RowHeight);
    Table->verticalHeader()->hide();
    QHeaderView* Header = Table->horizontalHeader();
    Header->setSectionResizeMode(QHeaderView::Interactive);
    Header->setSectionResizeMode(IconColumn, QHeaderView::Fixed);
    Header->setStretchLastSection(true);
    Table->setColumnWidth(FileColumn, 120);
    Table->setColumnWidth(OutcomeColumn, 120); // "ended the process" in full
    Table->setColumnWidth(NameColumn, 110);
    Table->setColumnWidth(IconColumn, IconSize + 12);
    Table->show();
    QObject::connect(Table, &QTableWidget::cellDoubleClicked, &FWidgets->Context, [this](int Index, int) {
        if (OnActivate)
            OnActivate(Index);
    });
    QObject::connect(Table, &QTableWidget::itemSelectionChanged, &FWidgets->Context, [this] {
        if (OnSelect)
            OnSelect(Selected());
    });
}

TBrowserTable::~TBrowserTable() = default;

QWidget* TBrowserTable::Widget() const
{
    return FWidgets->Table;
}

void TBrowserTable::Clear()
{
    FRows.clear();
    if (FWidgets->Table)
        FWidgets->Table->setRowCount(0);
}

void TBrowserTable::Add(const TBrowserRow& Row, HICON Glyph)
{
    FRows.push_back(Row);
    QTableWidget* Table = FWidgets->Table;
    if (!Table)
        return;
    const int Index = Table->rowCount();
    Table->insertRow(Index);
    for (int Column = 0; Column < ColumnCount; ++Column)
        Table->setItem(Index, Column, new QTableWidgetItem);
    // Copied: the plugin may destroy its own icon once it is unregistered.
    const QIcon Icon = IconToQIcon(Glyph);
    if (!Icon.isNull())
        Table->item(Index, IconColumn)->setIcon(Icon);
    Show(Index, Row);
}

void TBrowserTable::Replace(int Index, const TBrowserRow& Row)
{
    FRows.at(static_cast<std::size_t>(Index)) = Row;
    Show(Index, Row);
}

void TBrowserTable::Show(int Index, const TBrowserRow& Row)
{
    QTableWidget* Table = FWidgets->Table;
    if (!Table || Index >= Table->rowCount())
        return;
    auto Set = [&](int Column, const AnsiString& Text) {
        QTableWidgetItem* Item = Table->item(Index, Column);
        Item->setText(ToQString(Text));
        Item->setToolTip(ToQString(Text));
    };
    Set(FileColumn, Row.File);
    Set(OutcomeColumn, Row.OutcomeText());
    Set(ReasonColumn, Row.ReasonText());

    // A plugin that gave no name still has a row that says so; a file that gave no plugin
    // has an empty cell.
    QTableWidgetItem* Name = Table->item(Index, NameColumn);
    const bool Unnamed = Row.Registered && Row.Name.empty();
    Name->setText(Unnamed ? QCoreApplication::translate("TBrowserTable", "(no name)") : ToQString(Row.Name));
    // Every cell may be cut short; its tooltip holds the whole of it.
    Name->setToolTip(Name->text());
    QFont Font = Table->font();
    Font.setItalic(Unnamed);
    Name->setFont(Font);
    if (Unnamed)
        Name->setForeground(Table->palette().brush(QPalette::PlaceholderText));
    else
        Name->setData(Qt::ForegroundRole, QVariant());
}

int TBrowserTable::Selected() const
{
    QTableWidget* Table = FWidgets->Table;
    if (!Table)
        return -1;
    const auto Rows = Table->selectionModel()->selectedRows();
    return Rows.isEmpty() ? -1 : Rows.front().row();
}

void TBrowserTable::Select(int Index)
{
    QTableWidget* Table = FWidgets->Table;
    if (!Table)
        return;
    if (Index < 0 || Index >= Table->rowCount())
        Table->clearSelection();
    else
        Table->selectRow(Index);
}

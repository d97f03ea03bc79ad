#include "BrowserForm.h"

#include <platform/Dialogs.h>
#include <platform/FormReader.h>
#include <platform/QtDispatch.h>
#include <platform/QtForms.h>
#include <platform/SysUtils.h>

#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>
#include <string>

TBrowserForm* BrowserForm = nullptr;

namespace {
constexpr int FileRole = Qt::UserRole;
constexpr int IconRole = Qt::UserRole + 1;
} // namespace

struct TBrowserWidgets {
    // Context of every connection: it goes with the form's own part, before the window
    // destroys the widgets, so no signal reaches a form on its way out.
    QObject Context;
    QPointer<QLineEdit> FolderEdit;
    QPointer<QLineEdit> ExtensionEdit;
    QPointer<QPlainTextEdit> SkipEdit;
    QPointer<QListWidget> PluginList;
    QPointer<QProgressBar> Progress;
};

TBrowserForm::TBrowserForm(TComponent* Owner)
    : TForm(Owner)
    , FWidgets(std::make_unique<TBrowserWidgets>())
{
    ReadComponentRes(this);
    BuildWidgets();
}

TBrowserForm::~TBrowserForm() = default;

const TClassInfo& TBrowserForm::ClassInfo()
{
    using T = TBrowserForm;
    static const TClassInfo Info = TClassInfo::Of<T, TForm>("TBrowserForm")
        .Field("FolderLabel", &T::FolderLabel)
        .Field("ExtensionLabel", &T::ExtensionLabel)
        .Field("SkipLabel", &T::SkipLabel)
        .Field("PluginsLabel", &T::PluginsLabel)
        .Field("StatusLabel", &T::StatusLabel)
        .Field("BrowseButton", &T::BrowseButton)
        .Field("LoadButton", &T::LoadButton)
        .Field("UnloadButton", &T::UnloadButton)
        .Field("PluginManager", &T::PluginManager)
        .Method("BrowseButtonClick", &T::BrowseButtonClick)
        .Method("LoadButtonClick", &T::LoadButtonClick)
        .Method("UnloadButtonClick", &T::UnloadButtonClick)
        .Method("PluginManagerStartLoading", &T::PluginManagerStartLoading)
        .Method("PluginManagerFinishedLoading", &T::PluginManagerFinishedLoading);
    return Info;
}

void TBrowserForm::BuildWidgets()
{
    QWidget* Window = WidgetOf(this);
    if (!Window)
        return;
    TBrowserWidgets& W = *FWidgets;

    W.FolderEdit = new QLineEdit(Window);
    W.FolderEdit->setGeometry(80, 12, 418, 24);
    W.FolderEdit->setText(ToQString(ExtractFilePath(Application->ExeName()) + "plugins"));

    W.ExtensionEdit = new QLineEdit(Window);
    W.ExtensionEdit->setGeometry(80, 46, 60, 24);
    W.ExtensionEdit->setText(ToQString(PluginManager ? PluginManager->GetPluginExtension() : AnsiString("so")));

    W.SkipEdit = new QPlainTextEdit(Window);
    W.SkipEdit->setGeometry(12, 104, 180, 230);
    W.SkipEdit->setPlaceholderText(QStringLiteral("e.g. clock.so"));

    W.PluginList = new QListWidget(Window);
    W.PluginList->setGeometry(204, 104, 398, 230);
    W.PluginList->setIconSize(QSize(32, 32));
    W.PluginList->setSelectionMode(QAbstractItemView::SingleSelection);

    W.Progress = new QProgressBar(Window);
    W.Progress->setGeometry(12, 346, 590, 22);
    // Empty until a walk says how many files there are.
    W.Progress->setRange(0, 1);
    W.Progress->setValue(0);
    W.Progress->setFormat(QString());

    for (QWidget* Widget : {static_cast<QWidget*>(W.FolderEdit), static_cast<QWidget*>(W.ExtensionEdit),
             static_cast<QWidget*>(W.SkipEdit), static_cast<QWidget*>(W.PluginList), static_cast<QWidget*>(W.Progress)})
        Widget->show();

    QObject::connect(W.PluginList, &QListWidget::itemDoubleClicked, &W.Context, [this](QListWidgetItem* Item) {
        Dispatch(this, [&] {
            StatusLabel->SetCaption(FromQString(Item->text()) + " was loaded from " + FromQString(Item->data(FileRole).toString()));
        });
    });
}

void TBrowserForm::BrowseButtonClick(TObject*)
{
    const QString Picked = QFileDialog::getExistingDirectory(WidgetOf(this), QStringLiteral("Plugin folder"),
        FWidgets->FolderEdit ? FWidgets->FolderEdit->text() : QString());
    if (!Picked.isEmpty())
        SetFolder(FromQString(Picked));
}

void TBrowserForm::LoadButtonClick(TObject*)
{
    // The manager checks the extension itself and shows its own message; a refused one
    // leaves the previous extension in place, and the edit shows which one that is.
    PluginManager->SetPluginExtension(Extension());
    SetExtension(PluginManager->GetPluginExtension());
    PluginManager->SetPluginFolder(Folder());

    const int Before = PluginManager->GetPluginCount();
    const int Total = CountOffered(Folder(), PluginManager->GetPluginExtension());
    FOffered = 0;
    FSkipped = 0;
    if (FWidgets->Progress) {
        FWidgets->Progress->setRange(0, std::max(Total, 1));
        FWidgets->Progress->setValue(0);
        FWidgets->Progress->setFormat(Total > 0 ? QStringLiteral("%v of %m files") : QStringLiteral("No files"));
    }
    StatusLabel->SetCaption("Loading...");

    // A plugin whose name fails is registered all the same; rows are made up for such
    // plugins, also when the failure ends the walk, so rows and plugins stay in step.
    struct TWalkEnd {
        TBrowserForm* Form;
        int Before;
        int Total;
        ~TWalkEnd()
        {
            while (Form->PluginRowCount() < Form->PluginManager->GetPluginCount())
                Form->AddRow("(no name)", Form->FCurrentFile, nullptr);
            Form->FCurrentFile.clear();
            if (Form->FWidgets->Progress)
                Form->FWidgets->Progress->setValue(Form->FOffered);
            const int Loaded = Form->PluginManager->GetPluginCount() - Before;
            const int Failed = Form->FOffered - Form->FSkipped - Loaded;
            Form->StatusLabel->SetCaption(std::to_string(Loaded) + " loaded, " + std::to_string(Failed) + " failed, "
                + std::to_string(Form->FSkipped) + " skipped of " + std::to_string(Total) + " files");
        }
    } End{this, Before, Total};
    PluginManager->LoadPlugins();
}

void TBrowserForm::UnloadButtonClick(TObject*)
{
    const int Row = SelectedRow();
    if (Row < 0) {
        ShowMessage("Select a plugin to unload first.");
        return;
    }
    const AnsiString Name = PluginRowName(Row);
    // The row goes whatever the plugin does: the manager has let go of it either way.
    struct TRowRemoval {
        TBrowserWidgets& W;
        int Row;
        ~TRowRemoval()
        {
            if (W.PluginList)
                delete W.PluginList->takeItem(Row);
        }
    } Removal{*FWidgets, Row};
    PluginManager->UnLoadPlugin(Row);
    StatusLabel->SetCaption("Unloaded " + Name);
}

void TBrowserForm::PluginManagerStartLoading(TObject*, AnsiString FileName, bool& AllowLoad)
{
    // Rows for plugins that registered without a name, in the middle of the walk.
    while (PluginRowCount() < PluginManager->GetPluginCount())
        AddRow("(no name)", FCurrentFile, nullptr);
    ++FOffered;
    if (FWidgets->Progress)
        FWidgets->Progress->setValue(std::min(FOffered, FWidgets->Progress->maximum()));
    const auto Skip = SkipList();
    if (std::find(Skip.begin(), Skip.end(), FileName) != Skip.end()) {
        AllowLoad = false;
        ++FSkipped;
        FCurrentFile.clear();
        return;
    }
    FCurrentFile = FileName;
    StatusLabel->SetCaption("Loading " + FileName + "...");
    // Let the list and the bar show each plugin as it arrives.
    Application->ProcessMessages();
}

void TBrowserForm::PluginManagerFinishedLoading(TObject*, AnsiString FileName, HICON PluginGlyph)
{
    AddRow(FileName, FCurrentFile, PluginGlyph);
}

void TBrowserForm::AddRow(const AnsiString& Name, const AnsiString& File, HICON Glyph)
{
    if (!FWidgets->PluginList)
        return;
    // The icon is copied: the plugin may destroy its own once it is unregistered.
    const QIcon Icon = IconToQIcon(Glyph);
    auto* Item = new QListWidgetItem(Icon, ToQString(Name));
    Item->setData(FileRole, ToQString(File));
    Item->setData(IconRole, !Icon.isNull());
    Item->setToolTip(ToQString(File));
    FWidgets->PluginList->addItem(Item);
}

int TBrowserForm::CountOffered(const AnsiString& Folder, const AnsiString& Extension) const
{
    // The same mask and attributes as the manager's walk, so the bar ends at its end.
    AnsiString Mask = Folder.empty() ? ExtractFilePath(Application->ExeName()) : Folder;
    if (LastChar(Mask) != PathDelim)
        Mask += PathDelim;
    Mask += "*." + Extension;
    TSearchRec Search;
    int Count = 0;
    for (int Result = FindFirst(Mask, 0, Search); Result == 0; Result = FindNext(Search))
        ++Count;
    FindClose(Search);
    return Count;
}

AnsiString TBrowserForm::Folder() const
{
    return FWidgets->FolderEdit ? FromQString(FWidgets->FolderEdit->text().trimmed()) : AnsiString();
}

void TBrowserForm::SetFolder(const AnsiString& Value)
{
    if (FWidgets->FolderEdit)
        FWidgets->FolderEdit->setText(ToQString(Value));
}

AnsiString TBrowserForm::Extension() const
{
    return FWidgets->ExtensionEdit ? FromQString(FWidgets->ExtensionEdit->text()) : AnsiString();
}

void TBrowserForm::SetExtension(const AnsiString& Value)
{
    if (FWidgets->ExtensionEdit)
        FWidgets->ExtensionEdit->setText(ToQString(Value));
}

std::vector<AnsiString> TBrowserForm::SkipList() const
{
    std::vector<AnsiString> Names;
    if (!FWidgets->SkipEdit)
        return Names;
    for (const QString& Line : FWidgets->SkipEdit->toPlainText().split(QLatin1Char('\n'))) {
        const QString Name = Line.trimmed();
        if (!Name.isEmpty())
            Names.push_back(FromQString(Name));
    }
    return Names;
}

void TBrowserForm::SetSkipList(const std::vector<AnsiString>& Value)
{
    if (!FWidgets->SkipEdit)
        return;
    QStringList Lines;
    for (const AnsiString& Name : Value)
        Lines << ToQString(Name);
    FWidgets->SkipEdit->setPlainText(Lines.join(QLatin1Char('\n')));
}

int TBrowserForm::PluginRowCount() const
{
    return FWidgets->PluginList ? FWidgets->PluginList->count() : 0;
}

AnsiString TBrowserForm::PluginRowName(int Row) const
{
    QListWidgetItem* Item = FWidgets->PluginList ? FWidgets->PluginList->item(Row) : nullptr;
    return Item ? FromQString(Item->text()) : AnsiString();
}

AnsiString TBrowserForm::PluginRowFile(int Row) const
{
    QListWidgetItem* Item = FWidgets->PluginList ? FWidgets->PluginList->item(Row) : nullptr;
    return Item ? FromQString(Item->data(FileRole).toString()) : AnsiString();
}

bool TBrowserForm::PluginRowHasIcon(int Row) const
{
    QListWidgetItem* Item = FWidgets->PluginList ? FWidgets->PluginList->item(Row) : nullptr;
    return Item && Item->data(IconRole).toBool();
}

int TBrowserForm::SelectedRow() const
{
    if (!FWidgets->PluginList)
        return -1;
    const auto Selected = FWidgets->PluginList->selectedItems();
    return Selected.isEmpty() ? -1 : FWidgets->PluginList->row(Selected.front());
}

void TBrowserForm::SelectRow(int Row)
{
    if (FWidgets->PluginList)
        FWidgets->PluginList->setCurrentRow(Row);
}

int TBrowserForm::ProgressValue() const
{
    return FWidgets->Progress ? FWidgets->Progress->value() : 0;
}

int TBrowserForm::ProgressMaximum() const
{
    return FWidgets->Progress ? FWidgets->Progress->maximum() : 0;
}

AnsiString TBrowserForm::ProgressText() const
{
    return FWidgets->Progress ? FWidgets->Progress->text().toStdString() : AnsiString();
}

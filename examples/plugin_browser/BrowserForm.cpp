#include "BrowserForm.h"

#include "BrowserTable.h"
#include "BrowserVetting.h"

#include <platform/Dialogs.h>
#include <platform/FormReader.h>
#include <platform/QtDispatch.h>
#include <platform/QtForms.h>
#include <platform/SysUtils.h>

#include <QAccessible>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>

TBrowserForm* BrowserForm = nullptr;

namespace {

AnsiString Text(const QString& Translated)
{
    return FromQString(Translated);
}

// The captions of the form's description, looked up for the user's language at start.
const char* const StoredCaptions[] = {
    QT_TRANSLATE_NOOP("TBrowserForm", "Plugin Browser"),
    QT_TRANSLATE_NOOP("TBrowserForm", "&Folder:"),
    QT_TRANSLATE_NOOP("TBrowserForm", "E&xtension:"),
    QT_TRANSLATE_NOOP("TBrowserForm", "Files to &skip (one per line):"),
    QT_TRANSLATE_NOOP("TBrowserForm", "Every file, in the order of the &walk:"),
    QT_TRANSLATE_NOOP("TBrowserForm", "&Details of the selected file:"),
    QT_TRANSLATE_NOOP("TBrowserForm", "Pick a folder and press Load."),
    QT_TRANSLATE_NOOP("TBrowserForm", "&Browse..."),
    QT_TRANSLATE_NOOP("TBrowserForm", "&Load"),
    QT_TRANSLATE_NOOP("TBrowserForm", "&Unload"),
};

AnsiString Translated(const AnsiString& Stored)
{
    return FromQString(QCoreApplication::translate("TBrowserForm", Stored.c_str()));
}

// "&Load" as a sentence names it: "Load".
AnsiString WithoutAccelerator(AnsiString Caption)
{
    Caption.erase(std::remove(Caption.begin(), Caption.end(), '&'), Caption.end());
    return Caption;
}

} // namespace

struct TBrowserWidgets {
    // Context of every connection: it goes with the form's own part, before the window
    // destroys the widgets, so no signal reaches a form on its way out.
    QObject Context;
    QPointer<QLineEdit> FolderEdit;
    QPointer<QLineEdit> ExtensionEdit;
    QPointer<QPlainTextEdit> SkipEdit;
    QPointer<QProgressBar> Progress;
    QPointer<QCheckBox> VetCheck;
    QPointer<QPlainTextEdit> Detail;
};

TBrowserForm::TBrowserForm(TComponent* Owner)
    : TForm(Owner)
    , FWidgets(std::make_unique<TBrowserWidgets>())
{
    ReadComponentRes(this);
    BuildWidgets();
    if (PluginManager)
        PluginManager->SetOnFileChecked(TFileCheckedEvent(this, &TBrowserForm::PluginManagerFileChecked));
}

TBrowserForm::~TBrowserForm() = default;

const TClassInfo& TBrowserForm::ClassInfo()
{
    using T = TBrowserForm;
    static const TClassInfo Info = TClassInfo::Of<T, TForm>("TBrowserForm")
        .Field("FolderLabel", &T::FolderLabel)
        .Field("FolderEdit", &T::FolderEdit)
        .Field("ExtensionLabel", &T::ExtensionLabel)
        .Field("ExtensionEdit", &T::ExtensionEdit)
        .Field("SkipLabel", &T::SkipLabel)
        .Field("SkipEdit", &T::SkipEdit)
        .Field("PluginsLabel", &T::PluginsLabel)
        .Field("PluginTable", &T::PluginTable)
        .Field("DetailLabel", &T::DetailLabel)
        .Field("DetailText", &T::DetailText)
        .Field("ProgressBar", &T::ProgressBar)
        .Field("StatusLabel", &T::StatusLabel)
        .Field("BrowseButton", &T::BrowseButton)
        .Field("LoadButton", &T::LoadButton)
        .Field("UnloadButton", &T::UnloadButton)
        .Field("VetCheck", &T::VetCheck)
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
    static_cast<void>(StoredCaptions);
    SetCaption(Translated(Caption()));
    for (TLabel* Label : {FolderLabel, ExtensionLabel, SkipLabel, PluginsLabel, DetailLabel, StatusLabel})
        Label->SetCaption(Translated(Label->Caption()));
    for (TButton* Button : {BrowseButton, LoadButton, UnloadButton})
        Button->SetCaption(Translated(Button->Caption()));

    QWidget* Window = WidgetOf(this);
    FTable = std::make_unique<TBrowserTable>(Window);
    FTable->OnActivate = [this](int Index) {
        Dispatch(this, [&] {
            const TBrowserRow& Row = FTable->Row(Index);
            const AnsiString Reason = Row.ReasonText();
            StatusLabel->SetCaption(Row.File + ": " + Row.OutcomeText() + (Reason.empty() ? "" : ": " + Reason));
        });
    };
    FTable->OnSelect = [this](int) { Dispatch(this, [this] { ShowDetail(); }); };
    if (!Window)
        return;
    TBrowserWidgets& W = *FWidgets;

    W.FolderEdit = new QLineEdit;
    W.FolderEdit->setText(ToQString(ExtractFilePath(Application->ExeName()) + "plugins"));
    W.FolderEdit->setAccessibleName(tr("Plugin folder"));
    FolderEdit->SetWidget(W.FolderEdit);

    W.ExtensionEdit = new QLineEdit;
    W.ExtensionEdit->setText(ToQString(PluginManager ? PluginManager->GetPluginExtension() : AnsiString("so")));
    W.ExtensionEdit->setAccessibleName(tr("Plugin extension"));
    ExtensionEdit->SetWidget(W.ExtensionEdit);

    W.SkipEdit = new QPlainTextEdit;
    W.SkipEdit->setPlaceholderText(tr("e.g. clock.so"));
    W.SkipEdit->setAccessibleName(tr("Files to skip"));
    // Tab moves on to the next control; the list takes one name per line.
    W.SkipEdit->setTabChangesFocus(true);
    SkipEdit->SetWidget(W.SkipEdit);

    FTable->Widget()->setAccessibleName(tr("Files of the walk"));
    PluginTable->SetWidget(FTable->Widget());

    W.Detail = new QPlainTextEdit;
    W.Detail->setReadOnly(true);
    W.Detail->setTabChangesFocus(true);
    W.Detail->setAccessibleName(tr("Details of the selected file"));
    W.Detail->setPlaceholderText(tr("Select a file to see all that is known of it."));
    DetailText->SetWidget(W.Detail);

    W.Progress = new QProgressBar;
    // Empty until a walk says how many files there are.
    W.Progress->setRange(0, 1);
    W.Progress->setValue(0);
    W.Progress->setFormat(QString());
    W.Progress->setAccessibleName(tr("Progress of the walk"));
    ProgressBar->SetWidget(W.Progress);

    W.VetCheck = new QCheckBox(tr("&Vet plugins in a separate process first"));
    W.VetCheck->setChecked(true);
    W.VetCheck->setToolTip(tr("Each file is first loaded by a scanner process; a file that crashes, "
                              "ends or freezes it is not loaded into the browser."));
    VetCheck->SetWidget(W.VetCheck);

    // Each label's accelerator moves to the field it names, and names it for assistive technology.
    const std::pair<TLabel*, TWidgetControl*> Buddies[] = {{FolderLabel, FolderEdit}, {ExtensionLabel, ExtensionEdit},
        {SkipLabel, SkipEdit}, {PluginsLabel, PluginTable}, {DetailLabel, DetailText}};
    for (const auto& [Label, Field] : Buddies)
        if (auto* Native = qobject_cast<QLabel*>(WidgetOf(Label)))
            Native->setBuddy(Field->Widget());
    if (QWidget* Status = WidgetOf(StatusLabel))
        Status->setAccessibleName(tr("Status"));
}

void TBrowserForm::ShowDetail()
{
    if (FWidgets->Detail)
        FWidgets->Detail->setPlainText(ToQString(Detail()));
}

AnsiString TBrowserForm::Detail() const
{
    const int Selected = FTable->Selected();
    return Selected < 0 ? AnsiString() : FTable->Row(Selected).DetailText();
}

void TBrowserForm::BrowseButtonClick(TObject*)
{
    const QString Picked = QFileDialog::getExistingDirectory(WidgetOf(this), tr("Plugin folder"),
        FWidgets->FolderEdit ? FWidgets->FolderEdit->text() : QString());
    if (!Picked.isEmpty())
        SetFolder(FromQString(Picked));
}

void TBrowserForm::Stop()
{
    if (!FWalking)
        return;
    FStopped = true;
    if (FVetting)
        FVetting->Cancel();
}

void TBrowserForm::LoadButtonClick(TObject*)
{
    // The walk lets events through so that rows show as they come; a click meanwhile reads
    // Stop, and never starts a walk inside the walk.
    if (FWalking) {
        Stop();
        return;
    }
    // Loading again is a reload: what the last walk loaded is given back first, so no
    // plugin is ever registered twice.
    const bool Reload = PluginManager->GetPluginCount() > 0;
    if (Reload) {
        const AnsiString Problems = UnloadAll();
        if (!Problems.empty())
            ShowMessage(Text(tr("Not every plugin could be given back cleanly.")), Problems);
    }
    FTable->Clear();
    ShowDetail();

    // The manager checks the extension itself and shows its own message; a refused one
    // leaves the previous extension in place, and the edit shows which one that is.
    PluginManager->SetPluginExtension(Extension());
    SetExtension(PluginManager->GetPluginExtension());
    PluginManager->SetPluginFolder(Folder());

    const AnsiString Dir = WalkFolder();
    const AnsiString Shown = Dir.size() > 1 ? Dir.substr(0, Dir.size() - 1) : Dir;
    struct stat Info{};
    const int Found = stat(Shown.c_str(), &Info);
    if (Found != 0 || !S_ISDIR(Info.st_mode)) {
        const int Error = Found != 0 ? errno : 0;
        ShowProgress(0, 1, tr("No folder"));
        const QString Folder = ToQString(Shown);
        if (Error == ENOENT || Error == ENOTDIR)
            StatusLabel->SetCaption(Text(tr("The folder %1 does not exist.").arg(Folder)));
        else if (Error != 0)
            StatusLabel->SetCaption(Text(tr("Cannot open the folder %1: %2").arg(Folder, std::strerror(Error))));
        else
            StatusLabel->SetCaption(Text(tr("%1 is not a folder.").arg(Folder)));
        UpdateLoadButton();
        return;
    }
    if (!Walk(Dir)) {
        UpdateLoadButton();
        return;
    }

    UpdateLoadButton();
    ReportWalk(Reload);
}

void TBrowserForm::ReportWalk(bool Reload)
{
    // Each outcome counted on its own, in the order the table words them.
    static const std::pair<TRowOutcome, const char*> Outcomes[] = {
        {TRowOutcome::Loaded, QT_TRANSLATE_NOOP("TBrowserForm", "%n loaded")},
        {TRowOutcome::Skipped, QT_TRANSLATE_NOOP("TBrowserForm", "%n skipped")},
        {TRowOutcome::Refused, QT_TRANSLATE_NOOP("TBrowserForm", "%n refused")},
        {TRowOutcome::Failed, QT_TRANSLATE_NOOP("TBrowserForm", "%n failed")},
        {TRowOutcome::Crashed, QT_TRANSLATE_NOOP("TBrowserForm", "%n crashed")},
        {TRowOutcome::Exited, QT_TRANSLATE_NOOP("TBrowserForm", "%n ended the process")},
        {TRowOutcome::NoAnswer, QT_TRANSLATE_NOOP("TBrowserForm", "%n no answer")},
        {TRowOutcome::NotVetted, QT_TRANSLATE_NOOP("TBrowserForm", "%n not vetted")},
        {TRowOutcome::Unloaded, QT_TRANSLATE_NOOP("TBrowserForm", "%n unloaded")},
    };
    QStringList Parts;
    int Skipped = 0;
    int NotVetted = 0;
    for (const auto& [Outcome, Words] : Outcomes) {
        int Count = 0;
        for (int Index = 0; Index < FTable->Count(); ++Index)
            Count += FTable->Row(Index).Outcome == Outcome;
        Skipped += Outcome == TRowOutcome::Skipped ? Count : 0;
        NotVetted += Outcome == TRowOutcome::NotVetted ? Count : 0;
        // Loaded always, the others where there are any.
        if (Count > 0 || Outcome == TRowOutcome::Loaded)
            Parts << tr(Words, nullptr, Count);
    }
    const QString Joined = Parts.join(QStringLiteral(", "));
    const QString Counts = FTable->Count() == 1 ? tr("%1 of 1 file").arg(Joined)
                                                : tr("%1 of %2 files").arg(Joined).arg(FTable->Count());
    const QString Again = FStopped ? tr("Stopped: ") : Reload ? tr("Reloaded: ") : QString();
    if (NotVetted == 0 || FStopped) {
        const bool Vetted = FVetted && Skipped < FTable->Count();
        StatusLabel->SetCaption(Text(Again + Counts + (Vetted ? tr(", vetted first") : QString())));
        return;
    }
    // Never load what was not vetted behind the user's back: say it once, and how to load
    // without vetting if that is what the user wants.
    const QString Problem = FVetReport.Problem.empty() ? tr("no scanner looked at them") : ToQString(FVetReport.Problem);
    const bool None = !FVetReport.Vetted;
    StatusLabel->SetCaption(Text(None ? Again + tr("Vetting was not done, so nothing was loaded: %1").arg(Problem)
                                      : Again + tr("Vetting stopped: %1; %2").arg(Problem, Counts)));
    const QString Intro = None ? tr("The plugins were not vetted, so none of them was loaded:")
                               : NotVetted == 1 ? tr("Vetting stopped before every file was vetted; 1 file was not loaded:")
                                                : tr("Vetting stopped before every file was vetted; %1 files were not loaded:")
                                                      .arg(NotVetted);
    ShowMessage(Text(Intro + QLatin1Char('\n') + Problem + QStringLiteral("\n\n")
        + tr("To load them without vetting, clear \"%1\" and press %2 again.")
              .arg(FWidgets->VetCheck ? FWidgets->VetCheck->text().remove(QLatin1Char('&')) : QString(),
                  ToQString(WithoutAccelerator(LoadButton->Caption())))));
}

AnsiString TBrowserForm::WalkFolder() const
{
    return PluginManager->GetSearchFolder();
}

bool TBrowserForm::Walk(const AnsiString& Folder)
{
    // The manager's own walk, loaded file by file: LoadPlugins ends at the first plugin that
    // throws, this one goes on with the next file.
    std::vector<AnsiString> Files;
    int Result = 0;
    for (TPluginFile& File : PluginManager->GetPluginFiles(&Result))
        Files.push_back(std::move(File.FileName));
    if (Result != 0) {
        ShowProgress(0, 1, tr("No files"));
        StatusLabel->SetCaption(Text(tr("Cannot read the folder %1: %2").arg(ToQString(Folder), std::strerror(Result))));
        return false;
    }

    const int Total = static_cast<int>(Files.size());
    ShowProgress(0, Total, Total > 0 ? tr("%v of %m files") : tr("No files"));
    StatusLabel->SetCaption(Text(tr("Loading...")));
    struct TWalking {
        TBrowserForm* Form;
        explicit TWalking(TBrowserForm* F) : Form(F) { Enable(false); }
        ~TWalking()
        {
            Form->FVetting.reset();
            Enable(true);
        }
        void Enable(bool Value)
        {
            Form->FWalking = !Value;
            if (!Value) {
                Form->FStopped = false;
                Form->LoadButton->SetCaption(Text(tr("&Stop")));
            }
            if (QWidget* Button = WidgetOf(Form->UnloadButton))
                Button->setEnabled(Value);
            if (Form->FWidgets->VetCheck)
                Form->FWidgets->VetCheck->setEnabled(Value);
        }
    } Walking(this);

    FVetted = VetFirst() && !Files.empty();
    FVetReport = {};
    if (FVetted) {
        // The files the skip list keeps out need no scanner's time.
        const std::vector<AnsiString> Skip = SkipList();
        std::vector<AnsiString> Paths;
        for (const AnsiString& File : Files)
            if (std::find(Skip.begin(), Skip.end(), File) == Skip.end())
                Paths.push_back(Folder + File);
        FVetting = std::make_unique<TBrowserVetting>(FVetOptions, std::move(Paths));
    }
    FWasTerminated = Application->Terminated();
    for (int Index = 0; Index < Total; ++Index) {
        // A window closed meanwhile ends the walk: the program is on its way out, and the
        // files left need neither a scanner nor a load.
        if (ClosedMeanwhile())
            return false;
        if (FStopped)
            break;
        StatusLabel->SetCaption(Text(tr("Loading %1...").arg(ToQString(Files[static_cast<std::size_t>(Index)]))));
        LoadFile(Folder, Files[static_cast<std::size_t>(Index)]);
        ShowProgress(Index + 1, Total, tr("%v of %m files"));
        // Let the table and the bar show each file as it is done.
        Application->ProcessMessages();
    }
    if (FVetting)
        FVetReport = FVetting->Finish([this] { PumpVetting(); });
    // The file at hand may have had its vetting cancelled; no box on the way out.
    return !ClosedMeanwhile();
}

bool TBrowserForm::ClosedMeanwhile() const
{
    return !FWasTerminated && Application->Terminated();
}

void TBrowserForm::PumpVetting()
{
    Application->ProcessMessages();
    // No verdict is worth waiting for once the program is on its way out, or stopped.
    if (FVetting && (ClosedMeanwhile() || FStopped))
        FVetting->Cancel();
}

void TBrowserForm::LoadFile(const AnsiString& Folder, const AnsiString& FileName)
{
    TBrowserRow Row;
    Row.File = FileName;
    FPending = &Row;
    FPendingGlyph = nullptr;
    FPendingVerdict = nullptr;
    FPendingReplaced = false;
    struct TPendingEnd {
        TBrowserForm* Form;
        ~TPendingEnd()
        {
            Form->FPending = nullptr;
            Form->FPendingGlyph = nullptr;
            Form->FPendingVerdict = nullptr;
        }
    } End{this};

    // The manager's own event, as its walk fires it; whoever clears AllowLoad may say why
    // in the row (the skip list does).
    bool AllowLoad = true;
    PluginManager->FireStartLoadEvent(FileName, AllowLoad);
    if (!AllowLoad) {
        FTable->Add(Row, nullptr);
        return;
    }

    const int Before = PluginManager->GetPluginCount();
    std::exception_ptr Failure;
    // The boxes shown while it loads: the manager's message belongs in the row, not in a box
    // per file. The recording outlives the scope that points at it.
    TRecordingPresenter Capture;
    TDialogPresenterScope CaptureScope(&Capture);
    try {
        PluginManager->LoadPlugin(Folder + FileName);
    } catch (...) {
        Failure = std::current_exception();
    }
    CaptureScope.Restore();
    if (FPendingReplaced) {
        FTable->Add(Row, nullptr);
        return;
    }

    if (PluginManager->GetPluginCount() > Before) {
        Row.Registered = true;
        Row.Plugin = PluginManager->GetPlugins(PluginManager->GetPluginCount() - 1);
    }
    if (Failure) {
        Row.Outcome = TRowOutcome::Failed;
        Row.Message = ExceptionText(Failure);
        if (Row.Registered)
            Row.Reason = Text(tr("registered all the same; Unload gives it back"));
    } else if (Row.Registered) {
        Row.Outcome = TRowOutcome::Loaded;
    } else {
        // The manager shows one box and returns; boxes before it are the plugin's own.
        Row.Outcome = TRowOutcome::Refused;
        if (!Capture.Boxes.empty()) {
            Row.Message = Capture.Boxes.back().Text;
            Row.Reason = Capture.Boxes.back().Details;
            Capture.Boxes.pop_back();
        }
    }
    // A plugin that shows boxes of its own while it loads still has them seen.
    for (const TMessageBox& Box : Capture.Boxes)
        DialogPresenter().Present(Box);
    FTable->Add(Row, Row.Registered ? FPendingGlyph : nullptr);
}

AnsiString TBrowserForm::UnloadAll()
{
    AnsiString Problems;
    for (int Index = 0; Index < FTable->Count(); ++Index) {
        TBrowserRow Row = FTable->Row(Index);
        if (!Row.Plugin)
            continue;
        const int Entry = IndexOfPlugin(Row.Plugin);
        Row.Plugin = nullptr;
        Row.Outcome = TRowOutcome::Unloaded;
        FTable->Replace(Index, Row);
        if (Entry < 0)
            continue;
        try {
            PluginManager->UnLoadPlugin(Entry);
        } catch (...) {
            // The manager has let go of it either way.
            Problems += (Problems.empty() ? "" : "\n") + Row.File + ": " + ExceptionText(std::current_exception());
        }
    }
    return Problems;
}

int TBrowserForm::IndexOfPlugin(const TPluginObject* Plugin) const
{
    if (!Plugin)
        return -1;
    for (int Index = 0; Index < PluginManager->GetPluginCount(); ++Index)
        if (PluginManager->GetPlugins(Index) == Plugin)
            return Index;
    return -1;
}

void TBrowserForm::UnloadButtonClick(TObject*)
{
    if (FWalking)
        return;
    const int Selected = SelectedRow();
    if (Selected < 0) {
        ShowMessage(Text(tr("Select a plugin to unload first.")));
        return;
    }
    TBrowserRow Row = FTable->Row(Selected);
    const int Entry = IndexOfPlugin(Row.Plugin);
    if (Entry < 0) {
        ShowMessage(Text(tr("%1 holds no plugin to unload.").arg(ToQString(Row.File))));
        return;
    }
    const AnsiString Name = Row.Name.empty() ? Text(tr("(no name)")) : Row.Name;
    // The row says so whatever the plugin does: the manager lets go of it either way.
    Row.Plugin = nullptr;
    Row.Outcome = TRowOutcome::Unloaded;
    FTable->Replace(Selected, Row);
    struct TButtonUpdate {
        TBrowserForm* Form;
        ~TButtonUpdate() { Form->UpdateLoadButton(); }
    } Update{this};
    PluginManager->UnLoadPlugin(Entry);
    StatusLabel->SetCaption(Text(tr("Unloaded %1").arg(ToQString(Name))));
    ShowDetail();
}

void TBrowserForm::PluginManagerStartLoading(TObject*, AnsiString FileName, bool& AllowLoad)
{
    const auto Skip = SkipList();
    if (std::find(Skip.begin(), Skip.end(), FileName) != Skip.end()) {
        AllowLoad = false;
        if (FPending) {
            FPending->Outcome = TRowOutcome::Skipped;
            FPending->Reason = Text(tr("on the skip list"));
        }
        return;
    }
    if (!FVetting)
        return;
    StatusLabel->SetCaption(Text(tr("Vetting %1 in a separate process...").arg(ToQString(FileName))));
    // The window stays live while a scanner takes its time over the file.
    const TVetVerdict* Verdict = FVetting->Wait(FileName, [this] { PumpVetting(); });
    StatusLabel->SetCaption(Text(tr("Loading %1...").arg(ToQString(FileName))));
    if (Verdict && Verdict->Clean()) {
        FPendingVerdict = Verdict;
        return;
    }
    // A file no scanner looked at (one taken off the skip list meanwhile, say) is not loaded either.
    AllowLoad = false;
    if (FPending) {
        TVetVerdict NotVetted;
        FPending->SetVerdict(Verdict ? *Verdict : NotVetted);
    }
}

void TBrowserForm::PluginManagerFileChecked(TObject*, const AnsiString&, const TFileIdentity& Identity, bool& AllowLoad)
{
    // What the check read is what gets loaded: it must be the file the scanner opened.
    if (!FVetting || !FPending || !FPendingVerdict || FPendingVerdict->Identity == Identity)
        return;
    AllowLoad = false;
    FPendingReplaced = true;
    FPending->SetVerdict(TVetVerdict{});
    FPending->Reason = Text(tr("replaced after it was vetted"));
}

void TBrowserForm::PluginManagerFinishedLoading(TObject*, AnsiString FileName, HICON PluginGlyph)
{
    if (!FPending)
        return;
    FPending->Name = std::move(FileName);
    FPending->HasIcon = PluginGlyph != nullptr;
    FPendingGlyph = PluginGlyph;
}

void TBrowserForm::ShowProgress(int Value, int Maximum, const QString& Format)
{
    if (!FWidgets->Progress)
        return;
    FWidgets->Progress->setRange(0, std::max(Maximum, 1));
    FWidgets->Progress->setValue(std::min(Value, std::max(Maximum, 1)));
    FWidgets->Progress->setFormat(Format);
}

void TBrowserForm::UpdateLoadButton()
{
    LoadButton->SetCaption(Text(PluginManager->GetPluginCount() > 0 ? tr("&Reload") : tr("&Load")));
}

bool TBrowserForm::VetFirst() const
{
    return !FWidgets->VetCheck || FWidgets->VetCheck->isChecked();
}

void TBrowserForm::SetVetFirst(bool Value)
{
    if (FWidgets->VetCheck)
        FWidgets->VetCheck->setChecked(Value);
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

int TBrowserForm::SelectedRow() const
{
    return FTable->Selected();
}

void TBrowserForm::SelectRow(int Row)
{
    FTable->Select(Row);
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
    return FWidgets->Progress ? FromQString(FWidgets->Progress->text()) : AnsiString();
}

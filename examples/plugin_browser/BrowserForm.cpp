#include "BrowserForm.h"

#include "BrowserTable.h"
#include "BrowserVetting.h"

#include <platform/Dialogs.h>
#include <platform/FormReader.h>
#include <platform/QtDispatch.h>
#include <platform/QtForms.h>
#include <platform/SysUtils.h>

#include <QCheckBox>
#include <QFileDialog>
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

struct TBrowserWidgets {
    // Context of every connection: it goes with the form's own part, before the window
    // destroys the widgets, so no signal reaches a form on its way out.
    QObject Context;
    QPointer<QLineEdit> FolderEdit;
    QPointer<QLineEdit> ExtensionEdit;
    QPointer<QPlainTextEdit> SkipEdit;
    QPointer<QProgressBar> Progress;
    QPointer<QCheckBox> VetCheck;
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
    FTable = std::make_unique<TBrowserTable>(Window);
    FTable->SetBounds(184, 104, 620, 262);
    FTable->OnActivate = [this](int Index) {
        Dispatch(this, [&] {
            const TBrowserRow& Row = FTable->Row(Index);
            const AnsiString Reason = Row.ReasonText();
            StatusLabel->SetCaption(Row.File + ": " + Row.OutcomeText() + (Reason.empty() ? "" : ": " + Reason));
        });
    };
    if (!Window)
        return;
    TBrowserWidgets& W = *FWidgets;

    W.FolderEdit = new QLineEdit(Window);
    W.FolderEdit->setGeometry(80, 12, 620, 24);
    W.FolderEdit->setText(ToQString(ExtractFilePath(Application->ExeName()) + "plugins"));

    W.ExtensionEdit = new QLineEdit(Window);
    W.ExtensionEdit->setGeometry(80, 46, 60, 24);
    W.ExtensionEdit->setText(ToQString(PluginManager ? PluginManager->GetPluginExtension() : AnsiString("so")));

    W.SkipEdit = new QPlainTextEdit(Window);
    W.SkipEdit->setGeometry(12, 104, 160, 262);
    W.SkipEdit->setPlaceholderText(QStringLiteral("e.g. clock.so"));

    W.Progress = new QProgressBar(Window);
    W.Progress->setGeometry(12, 378, 792, 22);
    // Empty until a walk says how many files there are.
    W.Progress->setRange(0, 1);
    W.Progress->setValue(0);
    W.Progress->setFormat(QString());

    W.VetCheck = new QCheckBox(QStringLiteral("Vet plugins in a separate process first"), Window);
    W.VetCheck->setGeometry(228, 443, 400, 20);
    W.VetCheck->setChecked(true);
    W.VetCheck->setToolTip(QStringLiteral("Each file is first loaded by a scanner process; a file that crashes, "
                                          "ends or freezes it is not loaded into the browser."));

    for (QWidget* Widget : {static_cast<QWidget*>(W.FolderEdit), static_cast<QWidget*>(W.ExtensionEdit),
             static_cast<QWidget*>(W.SkipEdit), static_cast<QWidget*>(W.Progress), static_cast<QWidget*>(W.VetCheck)})
        Widget->show();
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
    // The walk lets events through so that rows show as they come; a click meanwhile
    // must not start a walk inside the walk.
    if (FWalking)
        return;
    // Loading again is a reload: what the last walk loaded is given back first, so no
    // plugin is ever registered twice.
    const bool Reload = PluginManager->GetPluginCount() > 0;
    if (Reload) {
        const AnsiString Problems = UnloadAll();
        if (!Problems.empty())
            ShowMessage("Not every plugin could be given back cleanly.", Problems);
    }
    FTable->Clear();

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
        ShowProgress(0, 1, "No folder");
        if (Error == ENOENT || Error == ENOTDIR)
            StatusLabel->SetCaption("The folder " + Shown + " does not exist.");
        else if (Error != 0)
            StatusLabel->SetCaption("Cannot open the folder " + Shown + ": " + std::strerror(Error));
        else
            StatusLabel->SetCaption(Shown + " is not a folder.");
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
    int Loaded = 0;
    int Skipped = 0;
    int NotVetted = 0;
    for (int Index = 0; Index < FTable->Count(); ++Index) {
        const TRowOutcome Outcome = FTable->Row(Index).Outcome;
        Loaded += Outcome == TRowOutcome::Loaded;
        Skipped += Outcome == TRowOutcome::Skipped;
        NotVetted += Outcome == TRowOutcome::NotVetted;
    }
    const int Failed = FTable->Count() - Loaded - Skipped;
    const AnsiString Counts = std::to_string(Loaded) + " loaded, " + std::to_string(Failed) + " failed, "
        + std::to_string(Skipped) + " skipped of " + std::to_string(FTable->Count()) + " files";
    const AnsiString Again = Reload ? "Reloaded: " : "";
    if (NotVetted == 0) {
        StatusLabel->SetCaption(Again + Counts + (FVetted && Loaded + Failed > 0 ? ", vetted first" : ""));
        return;
    }
    // Never load what was not vetted behind the user's back: say it once, and how to load
    // without vetting if that is what the user wants.
    const AnsiString Problem = FVetReport.Problem.empty() ? AnsiString("no scanner looked at them") : FVetReport.Problem;
    const bool None = !FVetReport.Vetted;
    StatusLabel->SetCaption(None ? Again + "Vetting was not done, so nothing was loaded: " + Problem
                                 : Again + "Vetting stopped: " + Problem + "; " + Counts);
    ShowMessage((None ? AnsiString("The plugins were not vetted, so none of them was loaded:\n")
                      : "Vetting stopped before every file was vetted; " + std::to_string(NotVetted)
                            + (NotVetted == 1 ? " file was" : " files were") + " not loaded:\n")
        + Problem + "\n\nTo load them without vetting, clear \"Vet plugins in a separate process first\" and press "
        + LoadButton->Caption() + " again.");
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
        ShowProgress(0, 1, "No files");
        StatusLabel->SetCaption("Cannot read the folder " + Folder + ": " + std::strerror(Result));
        return false;
    }

    const int Total = static_cast<int>(Files.size());
    ShowProgress(0, Total, Total > 0 ? "%v of %m files" : "No files");
    StatusLabel->SetCaption("Loading...");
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
            if (QWidget* Button = WidgetOf(Form->LoadButton))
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
        StatusLabel->SetCaption("Loading " + Files[static_cast<std::size_t>(Index)] + "...");
        LoadFile(Folder, Files[static_cast<std::size_t>(Index)]);
        ShowProgress(Index + 1, Total, "%v of %m files");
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
    // No verdict is worth waiting for once the program is on its way out.
    if (FVetting && ClosedMeanwhile())
        FVetting->Cancel();
}

void TBrowserForm::LoadFile(const AnsiString& Folder, const AnsiString& FileName)
{
    TBrowserRow Row;
    Row.File = FileName;
    FPending = &Row;
    FPendingGlyph = nullptr;
    struct TPendingEnd {
        TBrowserForm* Form;
        ~TPendingEnd()
        {
            Form->FPending = nullptr;
            Form->FPendingGlyph = nullptr;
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

    if (PluginManager->GetPluginCount() > Before) {
        Row.Registered = true;
        Row.Plugin = PluginManager->GetPlugins(PluginManager->GetPluginCount() - 1);
    }
    if (Failure) {
        Row.Outcome = TRowOutcome::Failed;
        Row.Message = ExceptionText(Failure);
        if (Row.Registered)
            Row.Reason = "registered all the same; Unload gives it back";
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
        ShowMessage("Select a plugin to unload first.");
        return;
    }
    TBrowserRow Row = FTable->Row(Selected);
    const int Entry = IndexOfPlugin(Row.Plugin);
    if (Entry < 0) {
        ShowMessage(Row.File + " holds no plugin to unload.");
        return;
    }
    const AnsiString Name = Row.Name.empty() ? AnsiString("(no name)") : Row.Name;
    // The row says so whatever the plugin does: the manager lets go of it either way.
    Row.Plugin = nullptr;
    Row.Outcome = TRowOutcome::Unloaded;
    FTable->Replace(Selected, Row);
    struct TButtonUpdate {
        TBrowserForm* Form;
        ~TButtonUpdate() { Form->UpdateLoadButton(); }
    } Update{this};
    PluginManager->UnLoadPlugin(Entry);
    StatusLabel->SetCaption("Unloaded " + Name);
}

void TBrowserForm::PluginManagerStartLoading(TObject*, AnsiString FileName, bool& AllowLoad)
{
    const auto Skip = SkipList();
    if (std::find(Skip.begin(), Skip.end(), FileName) != Skip.end()) {
        AllowLoad = false;
        if (FPending) {
            FPending->Outcome = TRowOutcome::Skipped;
            FPending->Reason = "on the skip list";
        }
        return;
    }
    if (!FVetting)
        return;
    StatusLabel->SetCaption("Vetting " + FileName + " in a separate process...");
    // The window stays live while a scanner takes its time over the file.
    const TVetVerdict* Verdict = FVetting->Wait(FileName, [this] { PumpVetting(); });
    StatusLabel->SetCaption("Loading " + FileName + "...");
    if (Verdict && Verdict->Clean())
        return;
    // A file no scanner looked at (one taken off the skip list meanwhile, say) is not loaded either.
    AllowLoad = false;
    if (FPending) {
        TVetVerdict NotVetted;
        FPending->SetVerdict(Verdict ? *Verdict : NotVetted);
    }
}

void TBrowserForm::PluginManagerFinishedLoading(TObject*, AnsiString FileName, HICON PluginGlyph)
{
    if (!FPending)
        return;
    FPending->Name = std::move(FileName);
    FPending->HasIcon = PluginGlyph != nullptr;
    FPendingGlyph = PluginGlyph;
}

void TBrowserForm::ShowProgress(int Value, int Maximum, const char* Format)
{
    if (!FWidgets->Progress)
        return;
    FWidgets->Progress->setRange(0, std::max(Maximum, 1));
    FWidgets->Progress->setValue(std::min(Value, std::max(Maximum, 1)));
    FWidgets->Progress->setFormat(QString::fromUtf8(Format));
}

void TBrowserForm::UpdateLoadButton()
{
    LoadButton->SetCaption(PluginManager->GetPluginCount() > 0 ? "Reload" : "Load");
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

#pragma once

#include "BrowserRow.h"

#include <PluginVetter.h>
#include <RyvoPluginManager.h>

#include <platform/Forms.h>
#include <platform/QtWidgetControl.h>
#include <platform/StdCtrls.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

class TBrowserTable;
class TBrowserVetting;
struct TBrowserWidgets;

// Pick a folder and an extension, load, and watch every file of the folder get its row, in
// walk order: loaded with its name and icon, skipped, refused with the manager's message and
// the loader's reason, or failed with what the plugin threw (the walk goes on past it).
// With "Vet plugins in a separate process first" checked (the default), every file is first
// loaded in scanner processes; a file that did not vet clean is vetoed in OnStartLoading and
// its row shows the verdict (crashed, ended the process, no answer, ...), so it never enters
// this process. When vetting cannot be done, nothing is loaded and the browser says so.
// Load again unloads every plugin first and walks the folder afresh ("Reload"); Unload gives
// back the plugin of the selected row. While a walk runs, Load is Stop: it cancels the vetting
// and ends the walk at once. The table fills the window as it resizes; the selected row's
// whole text is in the detail pane below it, ready to copy.
class TBrowserForm : public TForm {
    Q_DECLARE_TR_FUNCTIONS(TBrowserForm)

public:
    TLabel* FolderLabel = nullptr;
    TWidgetControl* FolderEdit = nullptr;
    TLabel* ExtensionLabel = nullptr;
    TWidgetControl* ExtensionEdit = nullptr;
    TLabel* SkipLabel = nullptr;
    TWidgetControl* SkipEdit = nullptr;
    TLabel* PluginsLabel = nullptr;
    TWidgetControl* PluginTable = nullptr;
    TLabel* DetailLabel = nullptr;
    TWidgetControl* DetailText = nullptr;
    TWidgetControl* ProgressBar = nullptr;
    TLabel* StatusLabel = nullptr;
    TButton* BrowseButton = nullptr;
    TButton* LoadButton = nullptr;
    TButton* UnloadButton = nullptr;
    TWidgetControl* VetCheck = nullptr;
    TRyvoPluginManager* PluginManager = nullptr;

    explicit TBrowserForm(TComponent* Owner);
    ~TBrowserForm() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    void BrowseButtonClick(TObject* Sender);
    void LoadButtonClick(TObject* Sender);
    void UnloadButtonClick(TObject* Sender);
    void PluginManagerStartLoading(TObject* Sender, AnsiString FileName, bool& AllowLoad);
    void PluginManagerFinishedLoading(TObject* Sender, AnsiString FileName, HICON PluginGlyph);
    // Not stored in the form: holds the file the manager checked against its clean verdict.
    void PluginManagerFileChecked(TObject* Sender, const AnsiString& FileName, const TFileIdentity& Identity,
        bool& AllowLoad);

    // What the controls hold, for the program's command line and for tests.
    AnsiString Folder() const;
    void SetFolder(const AnsiString& Value);
    AnsiString Extension() const;
    void SetExtension(const AnsiString& Value);
    std::vector<AnsiString> SkipList() const;
    void SetSkipList(const std::vector<AnsiString>& Value);
    // The check box "Vet plugins in a separate process first"; on by default.
    bool VetFirst() const;
    void SetVetFirst(bool Value);
    // How the walks vet (timeout, cache, scanner); the vetter's defaults unless set.
    const TVetOptions& VetOptions() const noexcept { return FVetOptions; }
    void SetVetOptions(const TVetOptions& Value) { FVetOptions = Value; }

    // The table: one row per file of the last walk.
    const TBrowserTable& Table() const { return *FTable; }
    int SelectedRow() const;
    void SelectRow(int Row);
    int ProgressValue() const;
    int ProgressMaximum() const;
    AnsiString ProgressText() const; // what the bar shows
    AnsiString Status() const { return StatusLabel ? StatusLabel->Caption() : AnsiString(); }
    // What the detail pane shows: the selected row in full.
    AnsiString Detail() const;
    bool Walking() const noexcept { return FWalking; }
    // Ends the walk under way after the file at hand, cancelling its vetting; Load does it
    // while it reads Stop.
    void Stop();

private:
    void BuildWidgets();
    // The folder the manager's own walk would search: the plugin folder, else the program's.
    AnsiString WalkFolder() const;
    // False, with the status saying why, when the folder cannot be read; false too when the
    // window was closed meanwhile, with nothing more to say.
    bool Walk(const AnsiString& Folder);
    // True once the program is on its way out, when it was not as the walk began.
    bool ClosedMeanwhile() const;
    // Lets events through while a scanner works; a window closed meanwhile cancels the vetting.
    void PumpVetting();
    void LoadFile(const AnsiString& Folder, const AnsiString& FileName);
    // Gives back every plugin the table holds; returns what went wrong, if anything.
    AnsiString UnloadAll();
    int IndexOfPlugin(const TPluginObject* Plugin) const;
    void ShowProgress(int Value, int Maximum, const QString& Format);
    void ShowDetail();
    void UpdateLoadButton();
    // The status line after a walk, and the one box when files went unvetted.
    void ReportWalk(bool Reload);

    std::unique_ptr<TBrowserWidgets> FWidgets;
    std::unique_ptr<TBrowserTable> FTable;
    TBrowserRow* FPending = nullptr; // the row of the file being offered, between the events
    const TVetVerdict* FPendingVerdict = nullptr; // its clean verdict, when it was vetted
    bool FPendingReplaced = false;                // its file was not the file vetted
    HICON FPendingGlyph = nullptr;
    bool FWalking = false;
    bool FStopped = false;       // the user stopped the last walk
    bool FWasTerminated = false; // the program was on its way out when the walk began
    TVetOptions FVetOptions;
    std::unique_ptr<TBrowserVetting> FVetting; // while a walk vets
    TVetReport FVetReport;                     // of the last walk that vetted
    bool FVetted = false;                      // whether the last walk vetted
};

extern TBrowserForm* BrowserForm;

#pragma once

#include <RyvoPluginManager.h>

#include <platform/Forms.h>
#include <platform/StdCtrls.h>

#include <memory>
#include <vector>

struct TBrowserWidgets;

// Pick a folder and an extension, load, and watch each plugin arrive with its icon and
// name; skip files by name; drop the selected plugin. List row i is always plugin i of the
// manager, so that dropping a row drops that very plugin.
class TBrowserForm : public TForm {
public:
    TLabel* FolderLabel = nullptr;
    TLabel* ExtensionLabel = nullptr;
    TLabel* SkipLabel = nullptr;
    TLabel* PluginsLabel = nullptr;
    TLabel* StatusLabel = nullptr;
    TButton* BrowseButton = nullptr;
    TButton* LoadButton = nullptr;
    TButton* UnloadButton = nullptr;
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

    // What the controls hold, for the program's command line and for tests.
    AnsiString Folder() const;
    void SetFolder(const AnsiString& Value);
    AnsiString Extension() const;
    void SetExtension(const AnsiString& Value);
    std::vector<AnsiString> SkipList() const;
    void SetSkipList(const std::vector<AnsiString>& Value);

    int PluginRowCount() const;
    AnsiString PluginRowName(int Row) const;
    AnsiString PluginRowFile(int Row) const;
    bool PluginRowHasIcon(int Row) const;
    int SelectedRow() const;
    void SelectRow(int Row);
    int ProgressValue() const;
    int ProgressMaximum() const;
    AnsiString ProgressText() const; // what the bar shows
    AnsiString Status() const { return StatusLabel ? StatusLabel->Caption() : AnsiString(); }

private:
    void BuildWidgets();
    void AddRow(const AnsiString& Name, const AnsiString& File, HICON Glyph);
    int CountOffered(const AnsiString& Folder, const AnsiString& Extension) const;

    std::unique_ptr<TBrowserWidgets> FWidgets;
    AnsiString FCurrentFile; // the file being loaded, between the two events
    int FOffered = 0;
    int FSkipped = 0;
};

extern TBrowserForm* BrowserForm;

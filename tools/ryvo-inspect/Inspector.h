#pragma once

#include "FileReport.h"
#include "PluginCandidates.h"

#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>

#include <set>
#include <vector>

// Loads files one at a time with a real manager and tells what became of each. The
// manager's boxes come here too: while a file is being loaded they belong to its report.
class TInspector : public TDialogPresenter {
public:
    // Skip holds bare file names that are offered to OnStartLoading and refused there.
    explicit TInspector(std::set<AnsiString> Skip) : FSkip(std::move(Skip)) { }

    void Present(const TMessageBox& Box) override;

    // Takes the manager's events; the inspector must outlive the manager's use of them.
    void Attach(TRyvoPluginManager& Manager);
    // Offers one file as LoadPlugins offers each file it finds (OnStartLoading, then
    // LoadPlugin), and reports it. A plugin operation that throws is this file's failure.
    TFileReport Load(TRyvoPluginManager& Manager, const TPluginCandidate& File);

    // Boxes shown while no file was being loaded (an extension refused, a failure while
    // the manager gave its plugins back).
    std::vector<AnsiString> Outside;

private:
    void StartLoading(TObject* Sender, AnsiString FileName, bool& AllowLoad);
    void FinishedLoading(TObject* Sender, AnsiString Name, HICON Glyph);

    std::set<AnsiString> FSkip;
    TFileReport* FCurrent = nullptr;
};

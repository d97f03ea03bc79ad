#include "Inspector.h"

#include <platform/Icons.h>

#include <exception>

void TInspector::Present(const TMessageBox& Box)
{
    AnsiString Line = Box.Text;
    if (!Box.Details.empty())
        Line += " (" + Box.Details + ")";
    if (!FCurrent) {
        Outside.push_back(Line);
        return;
    }
    if (FCurrent->Outcome == TFileOutcome::Refused) {
        // The manager shows one box per refusal; should there be more, none is lost.
        FCurrent->Message += "; " + Line;
        return;
    }
    FCurrent->Outcome = TFileOutcome::Refused;
    FCurrent->Message = Box.Text;
    FCurrent->Reason = Box.Details;
}

void TInspector::Attach(TRyvoPluginManager& Manager)
{
    Manager.SetOnStartLoading(TStartLoadingEvent(this, &TInspector::StartLoading));
    Manager.SetOnFinishedLoading(TFinishedLoadingEvent(this, &TInspector::FinishedLoading));
}

TFileReport TInspector::Load(TRyvoPluginManager& Manager, const TPluginCandidate& File)
{
    TFileReport Report;
    Report.File = File.Shown;
    FCurrent = &Report;
    bool AllowLoad = true;
    Manager.FireStartLoadEvent(File.FileName, AllowLoad);
    if (!AllowLoad) {
        Report.Outcome = TFileOutcome::Skipped;
        FCurrent = nullptr;
        return Report;
    }
    Report.Outcome = TFileOutcome::Failed;
    try {
        Manager.LoadPlugin(File.Path);
        if (Report.Outcome == TFileOutcome::Failed) // neither a box nor a registration
            Report.Message = "the manager reported nothing for this file";
    } catch (...) {
        Report.Outcome = TFileOutcome::Failed;
        Report.Message = ExceptionText(std::current_exception());
    }
    FCurrent = nullptr;
    return Report;
}

void TInspector::StartLoading(TObject*, AnsiString FileName, bool& AllowLoad)
{
    if (FSkip.count(FileName))
        AllowLoad = false;
}

void TInspector::FinishedLoading(TObject*, AnsiString Name, HICON Glyph)
{
    if (!FCurrent)
        return;
    FCurrent->Outcome = TFileOutcome::Loaded;
    FCurrent->Name = std::move(Name);
    FCurrent->IconHandle = reinterpret_cast<std::uintptr_t>(Glyph);
    // Asked while the plugin still holds its icon: it gives it back only when unregistered.
    if (!Glyph)
        FCurrent->Icon = TIconKind::None;
    else if (GetIconSize(Glyph, nullptr, nullptr))
        FCurrent->Icon = TIconKind::Icon;
    else
        FCurrent->Icon = TIconKind::Unknown;
}

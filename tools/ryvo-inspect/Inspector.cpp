/*
 * Loads a file with a real manager and gathers what the manager says about it into one report.
 * Load points FCurrent at its report, and while that pointer is set both the manager's boxes and
 * its finished event write into the report's verdict. A box that comes while FCurrent is null goes
 * to Outside instead. Attach must have been called before Load, or neither the skip list nor a
 * successful load would be noticed.
 */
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
    TVetVerdict& Verdict = FCurrent->Verdict;
    // The further box is appended to Message; Reason stays that of the first box.
    if (Verdict.Outcome == TVetOutcome::Refused) {
        // The manager shows one box per refusal; should there be more, none is lost.
        Verdict.Message += "; " + Line;
        return;
    }
    Verdict.Outcome = TVetOutcome::Refused;
    Verdict.Message = Box.Text;
    Verdict.Reason = Box.Details;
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
    // Points at a local object, so each way out of this method sets it back to null first.
    FCurrent = &Report;
    bool AllowLoad = true;
    Manager.FireStartLoadEvent(File.FileName, AllowLoad);
    if (!AllowLoad) {
        Report.Skipped = true;
        FCurrent = nullptr;
        return Report;
    }
    TVetVerdict& Verdict = Report.Verdict;
    Verdict.FileName = File.FileName;
    Verdict.Path = File.Path;
    // Failed is the starting point: a box turns it into Refused and the finished event into
    // Loaded, so finding it unchanged after LoadPlugin means that neither came.
    Verdict.Outcome = TVetOutcome::Failed;
    try {
        Manager.LoadPlugin(File.Path);
        if (Verdict.Outcome == TVetOutcome::Failed) // neither a box nor a registration
            Verdict.Message = "the manager reported nothing for this file";
    } catch (...) {
        // Set again because a box or the finished event may have changed the outcome before the
        // throw; the exception has the last word.
        Verdict.Outcome = TVetOutcome::Failed;
        Verdict.Message = ExceptionText(std::current_exception());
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
    TVetVerdict& Verdict = FCurrent->Verdict;
    Verdict.Outcome = TVetOutcome::Loaded;
    Verdict.Name = std::move(Name);
    Verdict.IconHandle = reinterpret_cast<std::uintptr_t>(Glyph);
    // Asked while the plugin still holds its icon: it gives it back only when unregistered.
    if (!Glyph)
        Verdict.Icon = TVetIcon::None;
    else if (GetIconSize(Glyph, nullptr, nullptr))
        Verdict.Icon = TVetIcon::Icon;
    else
        Verdict.Icon = TVetIcon::Unknown;
}

/*
 * Runs one file through a fresh manager's load and unload and turns what happened into a verdict.
 * The stage observer feeds the watch, counts module opens and can end the load by throwing. After
 * the load, a caught exception, the finished-loading record and the recorded boxes, in that order,
 * decide the outcome; unloading comes last and can still turn it into a failure.
 */
#include "FileScan.h"

#include "StageWatch.h"

#include <RyvoPluginManager.h>

#include <platform/Modules.h>
#include <platform/Icons.h>

#include <exception>

namespace {

// Thrown from the manager's stage observer, which lets it through: ends LoadPlugin before
// RegisterPlugin when the module needs the application object after all.
struct THandOver { };

TVetIcon IconKind(HICON Glyph)
{
    if (!Glyph)
        return TVetIcon::None;
    // Where GetIconSize returns 0 for every handle, as the headless one does, any glyph that is
    // not null comes out as Unknown.
    return GetIconSize(Glyph, nullptr, nullptr) ? TVetIcon::Icon : TVetIcon::Unknown;
}

struct TFinished {
    bool Done = false;
    AnsiString Name;
    HICON Glyph = nullptr;
    void Record(TObject*, AnsiString PluginName, HICON PluginGlyph)
    {
        Done = true;
        Name = std::move(PluginName);
        Glyph = PluginGlyph;
    }
};

void Fail(TVetVerdict& Verdict, TVetStage Stage, const std::exception_ptr& Failure)
{
    if (Verdict.Outcome == TVetOutcome::Failed)
        return; // the first failure is the one to tell
    Verdict.Outcome = TVetOutcome::Failed;
    Verdict.Stage = Stage;
    Verdict.Message = ExceptionText(Failure);
}

} // namespace

TFileScan ScanFile(const ScanProtocol::TRequest& Request, std::atomic<std::uint64_t>& Board,
    TRecordingPresenter& Boxes, bool (*NeedsApplication)())
{
    // The caller's presenter may hold boxes of an earlier scan, which would read as this file's
    // refusal.
    Boxes.Boxes.clear();
    TFileScan Scan;
    TVetVerdict& Verdict = Scan.Verdict;
    TStageWatch Watch(Board, Request.Id);
    TFinished Finished;
    TRyvoPluginManager Manager(nullptr);
    Manager.SetOnFinishedLoading(TFinishedLoadingEvent(&Finished, &TFinished::Record));
    Manager.SetStageObserver([&](TVetStage Stage) {
        Watch.Enter(Stage);
        if (Stage != TVetStage::LookingUp)
            return;
        // Counted before the throw below, so a hand-over at the first look-up still returns Opens
        // as 1.
        ++Scan.Opens;
        if (NeedsApplication && NeedsApplication())
            throw THandOver{};
    });
    try {
        Manager.LoadPlugin(Request.Path);
    } catch (const THandOver&) {
        Scan.WantsApplication = true;
        return Scan;
    } catch (...) {
        Fail(Verdict, Watch.Stage(), std::current_exception());
    }
    Verdict.Identity = LastModuleIdentity(); // the file its check opened, through any link
    if (Verdict.Outcome != TVetOutcome::Failed) {
        Verdict.Stage = Watch.Stage();
        if (Finished.Done) {
            Verdict.Outcome = TVetOutcome::Loaded;
            Verdict.Name = Finished.Name;
            Verdict.Icon = IconKind(Finished.Glyph);
            Verdict.IconHandle = reinterpret_cast<std::uintptr_t>(Finished.Glyph);
        } else if (!Boxes.Boxes.empty()) {
            Verdict.Outcome = TVetOutcome::Refused;
            Verdict.Message = Boxes.Boxes.front().Text;
            Verdict.Reason = Boxes.Boxes.front().Details;
        } else {
            Verdict.Outcome = TVetOutcome::Failed;
            Verdict.Message = "the manager neither loaded nor refused it";
        }
    }
    // A plugin whose glyph or name threw is registered all the same: given back here too.
    while (Manager.GetPluginCount() > 0) {
        try {
            Manager.UnLoadPlugin(0);
        } catch (...) {
            // Turns Loaded or Refused into Failed but leaves a name and icon already stored; after
            // a failed load it changes nothing.
            Fail(Verdict, TVetStage::Unloading, std::current_exception());
        }
    }
    // Unloading may have moved the watch on, so a loaded plugin's stage is read again; a refusal
    // or failure keeps its own.
    if (Verdict.Outcome == TVetOutcome::Loaded)
        Verdict.Stage = Watch.Stage();
    return Scan;
}

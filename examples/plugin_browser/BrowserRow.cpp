#include "BrowserRow.h"

#include <PluginVetter.h>

AnsiString TBrowserRow::OutcomeText() const
{
    switch (Outcome) {
    case TRowOutcome::Loaded: return "loaded";
    case TRowOutcome::Skipped: return "skipped";
    case TRowOutcome::Refused: return "refused";
    case TRowOutcome::Failed: return "failed";
    case TRowOutcome::Unloaded: return "unloaded";
    case TRowOutcome::Crashed: return "crashed";
    case TRowOutcome::Exited: return "ended the process";
    case TRowOutcome::NoAnswer: return "no answer";
    case TRowOutcome::NotVetted: return "not vetted";
    }
    return "?";
}

AnsiString TBrowserRow::ReasonText() const
{
    if (Message.empty())
        return Reason;
    if (Reason.empty())
        return Message;
    return Message + " (" + Reason + ")";
}

void TBrowserRow::SetVerdict(const TVetVerdict& Verdict)
{
    switch (Verdict.Outcome) {
    case TVetOutcome::Loaded: return;
    case TVetOutcome::Refused: Outcome = TRowOutcome::Refused; break;
    case TVetOutcome::Failed: Outcome = TRowOutcome::Failed; break;
    case TVetOutcome::Crashed: Outcome = TRowOutcome::Crashed; break;
    case TVetOutcome::Exited: Outcome = TRowOutcome::Exited; break;
    case TVetOutcome::NoAnswer: Outcome = TRowOutcome::NoAnswer; break;
    case TVetOutcome::NotVetted:
        // Why vetting was not done is said once for the walk, not on every row.
        Outcome = TRowOutcome::NotVetted;
        Message = "not loaded, since it was not vetted";
        Reason.clear();
        return;
    }
    Message = DescribeVerdict(Verdict);
    Reason.clear();
    // A crash, an end and a silence name their stage already; a refusal and a throw do not.
    if (Verdict.Outcome == TVetOutcome::Refused || Verdict.Outcome == TVetOutcome::Failed) {
        const bool Before = Verdict.Stage == TVetStage::Loading || Verdict.Stage == TVetStage::LookingUp;
        Reason = AnsiString(Before ? "while " : "in ") + VetStageName(Verdict.Stage) + ", in the vetting process";
    }
}

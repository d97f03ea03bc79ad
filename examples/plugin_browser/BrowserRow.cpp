#include "BrowserRow.h"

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

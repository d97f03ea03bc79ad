/*
 * Turns a vetting verdict into the report of one file. The outcome decides which fields are
 * filled: a loaded file gets its name and icon, a refused one the message and the reason, a failed
 * one the message alone. The remaining outcomes get a text put together here or by
 * DescribeVerdict.
 */
#include "FileReport.h"

TFileReport ReportFromVerdict(const AnsiString& Shown, const TVetVerdict& Verdict)
{
    TFileReport Report;
    Report.File = Shown;
    Report.Verdict = Verdict;
    switch (Verdict.Outcome) {
    case TVetOutcome::Loaded:
        Report.Outcome = TFileOutcome::Loaded;
        Report.Name = Verdict.Name;
        // An icon value other than Icon and None ends as Unknown.
        Report.Icon = Verdict.Icon == TVetIcon::Icon ? TIconKind::Icon
            : Verdict.Icon == TVetIcon::None         ? TIconKind::None
                                                     : TIconKind::Unknown;
        Report.IconHandle = static_cast<std::uintptr_t>(Verdict.IconHandle);
        return Report;
    case TVetOutcome::Refused:
        Report.Outcome = TFileOutcome::Refused;
        Report.Message = Verdict.Message;
        Report.Reason = Verdict.Reason;
        return Report;
    case TVetOutcome::Failed:
        Report.Outcome = TFileOutcome::Failed;
        Report.Message = Verdict.Message;
        return Report;
    // These three cases break instead of returning, since their message is composed by
    // DescribeVerdict below; the cases that return keep the message they set.
    case TVetOutcome::Crashed:
        Report.Outcome = TFileOutcome::Crashed;
        break;
    case TVetOutcome::Exited:
        Report.Outcome = TFileOutcome::Ended;
        break;
    case TVetOutcome::NoAnswer:
        Report.Outcome = TFileOutcome::NoAnswer;
        break;
    case TVetOutcome::NotVetted:
        // Not a verdict on the file, and no reason to load it here instead.
        Report.Outcome = TFileOutcome::NotVetted;
        Report.Message = Verdict.Message.empty() ? AnsiString("no scanner looked at it") : Verdict.Message;
        return Report;
    }
    Report.Message = DescribeVerdict(Verdict);
    return Report;
}

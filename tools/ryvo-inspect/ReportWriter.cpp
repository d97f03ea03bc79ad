#include "ReportWriter.h"

#include "PrintableText.h"

#include <cinttypes>
#include <cstdio>

namespace {

AnsiString HandleText(std::uintptr_t Handle)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "0x%" PRIxPTR, Handle);
    return Text;
}

AnsiString IconText(const TFileReport& Report)
{
    switch (Report.Icon) {
    case TIconKind::Icon: return "icon";
    case TIconKind::None: return "no icon";
    case TIconKind::Unknown: return "unknown icon handle " + HandleText(Report.IconHandle);
    }
    return {};
}

const char* OutcomeWord(TFileOutcome Outcome)
{
    switch (Outcome) {
    case TFileOutcome::Loaded: return "loaded";
    case TFileOutcome::Skipped: return "skipped";
    case TFileOutcome::Refused: return "refused";
    case TFileOutcome::Failed: return "failed";
    case TFileOutcome::Crashed: return "crashed";
    case TFileOutcome::Ended: return "ended";
    case TFileOutcome::NoAnswer: return "no-answer";
    case TFileOutcome::NotVetted: return "not-vetted";
    }
    return "failed";
}

const char* VerdictWord(TVetOutcome Outcome)
{
    switch (Outcome) {
    case TVetOutcome::Loaded: return "loaded";
    case TVetOutcome::Refused: return "refused";
    case TVetOutcome::Failed: return "failed";
    case TVetOutcome::Crashed: return "crashed";
    case TVetOutcome::Exited: return "ended";
    case TVetOutcome::NoAnswer: return "no-answer";
    case TVetOutcome::NotVetted: return "not-vetted";
    }
    return "not-vetted";
}

const char* IconWord(TIconKind Icon)
{
    switch (Icon) {
    case TIconKind::Icon: return "yes";
    case TIconKind::None: return "no";
    case TIconKind::Unknown: return "unknown";
    }
    return "unknown";
}

AnsiString JsonOrNull(bool Present, const AnsiString& Text)
{
    return Present ? JsonString(Text) : AnsiString("null");
}

AnsiString NumberOrNull(bool Present, const AnsiString& Number)
{
    return Present ? Number : AnsiString("null");
}

// The scanner's record of the file: what it saw, where, and whether it came from the cache.
AnsiString VerdictJson(const TVetVerdict& V)
{
    const bool Vetted = V.Outcome != TVetOutcome::NotVetted;
    AnsiString Json = "{\"outcome\":\"" + AnsiString(VerdictWord(V.Outcome)) + "\"";
    Json += ",\"stage\":" + JsonOrNull(Vetted, VetStageName(V.Stage));
    Json += ",\"signal\":" + NumberOrNull(V.Outcome == TVetOutcome::Crashed, std::to_string(V.Signal));
    Json += ",\"exit_status\":"
        + NumberOrNull(V.Outcome == TVetOutcome::Exited && V.ExitStatus >= 0, std::to_string(V.ExitStatus));
    Json += ",\"waited\":" + NumberOrNull(V.Outcome == TVetOutcome::NoAnswer, Format("%g", V.WaitedSeconds));
    Json += ",\"cached\":" + AnsiString(V.FromCache ? "true" : "false");
    Json += ",\"text\":" + JsonString(DescribeVerdict(V));
    return Json + "}";
}

} // namespace

AnsiString TReportWriter::TextLine(const TFileReport& Report)
{
    AnsiString Line = PrintableText(Report.File) + ": ";
    switch (Report.Outcome) {
    case TFileOutcome::Loaded:
        Line += "loaded \"" + PrintableText(Report.Name) + "\", " + IconText(Report);
        break;
    case TFileOutcome::Skipped:
        Line += "skipped";
        break;
    case TFileOutcome::Refused:
        Line += PrintableText(Report.Message);
        if (!Report.Reason.empty())
            Line += " (" + PrintableText(Report.Reason) + ")";
        break;
    case TFileOutcome::Failed:
        Line += "failed: " + PrintableText(Report.Message);
        break;
    case TFileOutcome::Crashed:
    case TFileOutcome::Ended:
    case TFileOutcome::NoAnswer:
        Line += PrintableText(Report.Message);
        break;
    case TFileOutcome::NotVetted:
        Line += "not vetted"; // why is said once, on standard error
        break;
    }
    return Line;
}

AnsiString TReportWriter::JsonLine(const TFileReport& Report)
{
    const bool Loaded = Report.Outcome == TFileOutcome::Loaded;
    const bool Said = Report.Outcome != TFileOutcome::Loaded && Report.Outcome != TFileOutcome::Skipped;
    AnsiString Line = "{\"file\":" + JsonString(Report.File);
    Line += ",\"outcome\":\"" + AnsiString(OutcomeWord(Report.Outcome)) + "\"";
    Line += ",\"name\":" + JsonOrNull(Loaded, Report.Name);
    Line += ",\"icon\":" + (Loaded ? "\"" + AnsiString(IconWord(Report.Icon)) + "\"" : AnsiString("null"));
    Line += ",\"message\":" + JsonOrNull(Said, Report.Message);
    Line += ",\"reason\":" + JsonOrNull(Said && !Report.Reason.empty(), Report.Reason);
    Line += ",\"verdict\":" + (Report.Verdict ? VerdictJson(*Report.Verdict) : AnsiString("null"));
    Line += "}";
    return Line;
}

TReportWriter::~TReportWriter()
{
    // An exception between two files still leaves a whole document behind; an array that
    // never started stays unwritten, as after a usage error.
    if (FStarted)
        Finish();
}

void TReportWriter::Write(const TFileReport& Report)
{
    switch (FFormat) {
    case TReportFormat::Text:
        FOut << TextLine(Report) << std::endl;
        break;
    case TReportFormat::JsonLines:
        FOut << JsonLine(Report) << std::endl;
        break;
    case TReportFormat::Json:
        // The separator goes out with the next object, so each object is out as it comes.
        FOut << (FStarted ? ",\n" : "[\n") << JsonLine(Report) << std::flush;
        FStarted = true;
        break;
    }
}

void TReportWriter::Finish()
{
    if (FFormat != TReportFormat::Json || FFinished)
        return;
    FFinished = true;
    FOut << (FStarted ? "\n]\n" : "[]\n") << std::flush;
    FStarted = true;
}

/*
 * Turns file reports into lines of text or JSON and puts them on the caller's stream one at a
 * time. Write picks the builder for the chosen format; the builders are static, read only the
 * report and share the word tables and null helpers above them. Texts from the report pass through
 * PrintableText or JsonString on their way into a line. The two flags matter only to the Json
 * array: the first Write opens it, later ones add a comma first, and Finish closes it, so Finish
 * has to come after the last Write.
 */
#include "ReportWriter.h"

#include "PrintableText.h"

#include <cinttypes>
#include <cstdio>

namespace {

AnsiString IconText(const TVetVerdict& Verdict)
{
    switch (Verdict.Icon) {
    case TVetIcon::Icon: return "icon";
    case TVetIcon::None: return "no icon";
    case TVetIcon::Unknown: {
        // The fixed words take 22 characters and a 64-bit handle at most 16 hex digits, so with
        // the terminator 39 of the 48 bytes are used.
        char Text[48];
        std::snprintf(Text, sizeof Text, "unknown icon handle 0x%" PRIx64, Verdict.IconHandle);
        return Text;
    }
    }
    return {};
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
    // A value that no case names reads as not vetted, so it can't pass for a loaded file.
    return "not-vetted";
}

const char* OutcomeWord(const TFileReport& Report)
{
    // Skipped wins over whatever outcome the verdict holds.
    return Report.Skipped ? "skipped" : VerdictWord(Report.Verdict.Outcome);
}

const char* IconWord(TVetIcon Icon)
{
    switch (Icon) {
    case TVetIcon::Icon: return "yes";
    case TVetIcon::None: return "no";
    case TVetIcon::Unknown: return "unknown";
    }
    return "unknown";
}

// What the report says of a file that was offered and did not load.
AnsiString MessageOf(const TVetVerdict& Verdict)
{
    switch (Verdict.Outcome) {
    case TVetOutcome::Refused:
    case TVetOutcome::Failed:
        return Verdict.Message;
    case TVetOutcome::NotVetted:
        return Verdict.Message.empty() ? AnsiString("no scanner looked at it") : Verdict.Message;
    default:
        return DescribeVerdict(Verdict);
    }
}

AnsiString JsonOrNull(bool Present, const AnsiString& Text)
{
    // A present but empty text becomes "" and not null, so callers that want null for empty must
    // say so in Present.
    return Present ? JsonString(Text) : AnsiString("null");
}

AnsiString NumberOrNull(bool Present, const AnsiString& Number)
{
    // Number goes in without quotes, so it must already be a valid JSON number.
    return Present ? Number : AnsiString("null");
}

// The scanner's record of the file: what it saw, where, and whether it came from the cache.
AnsiString VerdictJson(const TVetVerdict& V)
{
    const bool Vetted = V.Outcome != TVetOutcome::NotVetted;
    AnsiString Json = "{\"outcome\":\"" + AnsiString(VerdictWord(V.Outcome)) + "\"";
    Json += ",\"stage\":" + JsonOrNull(Vetted, VetStageName(V.Stage));
    Json += ",\"signal\":" + NumberOrNull(V.Outcome == TVetOutcome::Crashed, std::to_string(V.Signal));
    // Status 0 is written as 0; a negative one gives null even though the outcome is "ended".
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
    const TVetVerdict& V = Report.Verdict;
    if (Report.Skipped)
        return Line + "skipped";
    switch (V.Outcome) {
    case TVetOutcome::Loaded:
        Line += "loaded \"" + PrintableText(V.Name) + "\", " + IconText(V);
        break;
    case TVetOutcome::Refused:
        // A refusal has no leading word of its own: the line reads FILE: message (reason), without
        // the brackets when the reason is empty.
        Line += PrintableText(V.Message);
        if (!V.Reason.empty())
            Line += " (" + PrintableText(V.Reason) + ")";
        break;
    case TVetOutcome::Failed:
        Line += "failed: " + PrintableText(V.Message);
        break;
    case TVetOutcome::Crashed:
    case TVetOutcome::Exited:
    case TVetOutcome::NoAnswer:
        Line += PrintableText(DescribeVerdict(V));
        break;
    case TVetOutcome::NotVetted:
        Line += "not vetted"; // why is said once, on standard error
        break;
    }
    return Line;
}

AnsiString TReportWriter::JsonLine(const TFileReport& Report)
{
    const TVetVerdict& V = Report.Verdict;
    const bool Loaded = !Report.Skipped && V.Outcome == TVetOutcome::Loaded;
    const bool Said = !Report.Fine();
    // Only a refusal or a throw has a reason of its own; the other outcomes' texts say it all.
    const bool Reasoned = Said && (V.Outcome == TVetOutcome::Refused || V.Outcome == TVetOutcome::Failed);
    AnsiString Line = "{\"file\":" + JsonString(Report.File);
    Line += ",\"outcome\":\"" + AnsiString(OutcomeWord(Report)) + "\"";
    Line += ",\"name\":" + JsonOrNull(Loaded, V.Name);
    Line += ",\"icon\":" + (Loaded ? "\"" + AnsiString(IconWord(V.Icon)) + "\"" : AnsiString("null"));
    // Arguments are evaluated even when null is written, so the inner test keeps MessageOf from
    // running for nothing.
    Line += ",\"message\":" + JsonOrNull(Said, Said ? MessageOf(V) : AnsiString());
    Line += ",\"reason\":" + JsonOrNull(Reasoned && !V.Reason.empty(), V.Reason);
    Line += ",\"verdict\":" + (Report.Vetted && !Report.Skipped ? VerdictJson(V) : AnsiString("null"));
    Line += "}";
    return Line;
}

// FStarted is set only for Json, so the line formats write nothing here. FOut is a reference, and
// the stream must outlive the writer.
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
        // Two reports A and B followed by Finish give "[", "A,", "B" and "]" on four lines.
        FStarted = true;
        break;
    }
}

void TReportWriter::Finish()
{
    if (FFormat != TReportFormat::Json || FFinished)
        return;
    // Set before the output, so if the stream throws here, the destructor's call doesn't write a
    // second ending.
    FFinished = true;
    FOut << (FStarted ? "\n]\n" : "[]\n") << std::flush;
    FStarted = true;
}

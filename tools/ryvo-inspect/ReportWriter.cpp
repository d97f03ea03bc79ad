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
    }
    return "failed";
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
    }
    return Line;
}

AnsiString TReportWriter::JsonLine(const TFileReport& Report)
{
    const bool Loaded = Report.Outcome == TFileOutcome::Loaded;
    const bool Said = Report.Outcome == TFileOutcome::Refused || Report.Outcome == TFileOutcome::Failed;
    AnsiString Line = "{\"file\":" + JsonString(Report.File);
    Line += ",\"outcome\":\"" + AnsiString(OutcomeWord(Report.Outcome)) + "\"";
    Line += ",\"name\":" + JsonOrNull(Loaded, Report.Name);
    Line += ",\"icon\":" + (Loaded ? "\"" + AnsiString(IconWord(Report.Icon)) + "\"" : AnsiString("null"));
    Line += ",\"message\":" + JsonOrNull(Said, Report.Message);
    Line += ",\"reason\":" + JsonOrNull(Said && !Report.Reason.empty(), Report.Reason);
    Line += ",\"verdict\":" + JsonOrNull(Report.Verdict.has_value(), Report.Verdict.value_or(AnsiString()));
    Line += "}";
    return Line;
}

void TReportWriter::Write(const TFileReport& Report)
{
    FOut << (FFormat == TReportFormat::Json ? JsonLine(Report) : TextLine(Report)) << std::endl;
}

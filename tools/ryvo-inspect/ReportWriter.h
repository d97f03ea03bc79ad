#pragma once

#include "FileReport.h"

#include <ostream>

enum class TReportFormat {
    Text, // FILE: OUTCOME
    Json, // one JSON object per line
};

// Writes one line per file report, each flushed at once: a plugin that ends the process
// leaves every line before it in place.
class TReportWriter {
public:
    TReportWriter(std::ostream& Out, TReportFormat Format) : FOut(Out), FFormat(Format) { }

    void Write(const TFileReport& Report);

    // The line Write puts out, without its newline.
    static AnsiString TextLine(const TFileReport& Report);
    static AnsiString JsonLine(const TFileReport& Report);

private:
    std::ostream& FOut;
    TReportFormat FFormat;
};

#pragma once

#include "FileReport.h"

#include <ostream>

enum class TReportFormat {
    Text,      // FILE: OUTCOME
    Json,      // one JSON array of an object per file
    JsonLines, // one JSON object per line
};

// Writes one line per file report, each flushed at once: a plugin that ends the process
// leaves every line before it in place. As Json the lines form one array: "[" before the
// first object, "," between objects, "]" once Finish is called or the writer goes.
class TReportWriter {
public:
    TReportWriter(std::ostream& Out, TReportFormat Format) : FOut(Out), FFormat(Format) { }
    ~TReportWriter();
    TReportWriter(const TReportWriter&) = delete;
    TReportWriter& operator=(const TReportWriter&) = delete;

    void Write(const TFileReport& Report);
    // Ends the document: an array that had no object is "[]". Later calls do nothing.
    void Finish();

    // The line Write puts out, without its newline.
    static AnsiString TextLine(const TFileReport& Report);
    static AnsiString JsonLine(const TFileReport& Report);

private:
    std::ostream& FOut;
    TReportFormat FFormat;
    bool FStarted = false;
    bool FFinished = false;
};

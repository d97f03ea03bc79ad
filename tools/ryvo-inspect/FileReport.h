#pragma once

#include <PluginVetter.h>

#include <platform/System.h>

// What became of one file: its verdict, whoever made it. A scanner's verdict is taken as it
// is; with --in-process a load in this process fills the same fields (a loaded, refused or
// failed outcome, the name, the icon and the texts). The report is written by TReportWriter,
// so every way of trying a file shares one line format and one JSON form.
struct TFileReport {
    AnsiString File; // as the line names it
    // Not offered to the manager (--skip): Verdict says nothing.
    bool Skipped = false;
    // Verdict comes from vetting, not from a load in this process (--in-process). A NotVetted
    // one says why vetting was not done for the file.
    bool Vetted = false;
    TVetVerdict Verdict;

    // Loaded, or not offered at all.
    bool Fine() const noexcept { return Skipped || Verdict.Outcome == TVetOutcome::Loaded; }
};

#pragma once

#include <PluginVetter.h>

#include <platform/System.h>

#include <cstdint>
#include <optional>

// What became of one file. The report is filled by whatever tried the file and is written
// by TReportWriter, so every way of trying a file shares one line format and one JSON form.
enum class TFileOutcome {
    Loaded,   // registered: Name and Icon say what it gave
    Skipped,  // not offered to the manager (--skip)
    Refused,  // the manager refused it: Message, and the loader's Reason where it gave one
    Failed,   // a plugin operation threw: Message is what it threw
    Crashed,  // only a scanner can tell: the file killed it with a signal
    Ended,    // only a scanner can tell: the file ended the process
    NoAnswer, // only a scanner can tell: the file gave no answer in time
    NotVetted, // vetting was asked for and not done for this file: Message says why; not loaded
};

enum class TIconKind {
    None,    // a null handle
    Icon,    // a live icon of the platform's
    Unknown, // a handle that is no icon of the platform's; IconHandle holds it
};

struct TFileReport {
    AnsiString File; // as the line names it
    TFileOutcome Outcome = TFileOutcome::Failed;
    AnsiString Name;
    TIconKind Icon = TIconKind::None;
    std::uintptr_t IconHandle = 0;
    AnsiString Message; // for Crashed, Ended and NoAnswer: the verdict in words
    AnsiString Reason;
    // The verdict of the scanner process; absent when the file was loaded in this process
    // (--in-process). A NotVetted one says why vetting was not done for the file.
    std::optional<TVetVerdict> Verdict;
};

// The report of a file as a scanner's verdict tells it; Shown is the file as the line names it.
TFileReport ReportFromVerdict(const AnsiString& Shown, const TVetVerdict& Verdict);

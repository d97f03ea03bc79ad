#pragma once

#include <platform/System.h>

#include <cstdint>
#include <optional>

// What became of one file. The report is filled by whatever tried the file and is written
// by TReportWriter, so every way of trying a file shares one line format and one JSON form.
enum class TFileOutcome {
    Loaded,  // registered: Name and Icon say what it gave
    Skipped, // not offered to the manager (--skip)
    Refused, // the manager refused it: Message, and the loader's Reason where it gave one
    Failed,  // a plugin operation threw: Message is what it threw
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
    AnsiString Message;
    AnsiString Reason;
    // The verdict of a check made outside this process, in words; absent when none was made.
    std::optional<AnsiString> Verdict;
};

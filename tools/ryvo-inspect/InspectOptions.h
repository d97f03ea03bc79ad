#pragma once

#include "ReportWriter.h"

#include <platform/System.h>

#include <chrono>
#include <set>
#include <vector>

constexpr int ExitLoaded = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitNothingFound = 3; // a FOLDER offered no file; nothing else went wrong

struct TInspectOptions {
    std::vector<AnsiString> Targets; // FILE and FOLDER arguments, in the order given
    AnsiString Extension = "so";
    std::set<AnsiString> Skip;       // bare file names
    TReportFormat Format = TReportFormat::Text;
    bool InProcess = false; // load in this process only, without vetting first
    std::chrono::milliseconds Timeout{10000};
    bool UseCache = true;
    AnsiString ScannerPath; // empty: the kit's own scanner
    bool Verbose = false;   // say which protections the scanners ran under
};

// The text --help prints.
extern const char* const InspectUsage;

// Puts out a usage error as the inspector's conventions have it: "ryvo-inspect: PROBLEM" on
// one line, then the hint to --help. Returns ExitUsage.
int UsageError(const AnsiString& Problem);
// The hint that follows every usage error, with its newline.
extern const char* const InspectTryHelp;

// Reads the command line into Options. Returns -1 when the inspection is to run, else the
// exit status (0 after --help or --version; 2, with the problem on standard error, for bad
// usage, a FILE or FOLDER that does not exist included).
int ParseInspectOptions(int Argc, char** Argv, TInspectOptions& Options);

// "; the dot is not part of --extension: try --extension so" for ".so", empty for an
// extension without a leading dot: what a message about the extension ends with.
AnsiString ExtensionHint(const AnsiString& Extension);

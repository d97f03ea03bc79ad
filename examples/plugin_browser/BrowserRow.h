#pragma once

#include <RyvoPlugin.h>

#include <platform/System.h>

struct TVetVerdict;

// What became of one file. The last four are verdicts of vetting in a separate process.
enum class TRowOutcome {
    Loaded,
    Skipped,
    Refused,   // the manager said no, with its message and the loader's reason
    Failed,    // a plugin operation threw
    Unloaded,  // loaded, then given back with Unload
    Crashed,
    Exited,    // the plugin ended the process it was loaded in
    NoAnswer,
    NotVetted,
};

// One file of a walk as the browser's table shows it. A load in this process and a verdict
// from vetting fill the same fields, so either kind of row drops into the table.
struct TBrowserRow {
    AnsiString File;                  // the bare name the folder walk found
    TRowOutcome Outcome = TRowOutcome::Skipped;
    bool Registered = false;          // RegisterPlugin gave an object, whatever followed
    AnsiString Name;                  // what GetPluginName returned
    bool HasIcon = false;
    AnsiString Message;               // the manager's message, or what a plugin operation threw
    AnsiString Reason;                // the loader's reason, or what else explains the outcome
    TPluginObject* Plugin = nullptr;  // the manager's entry for this file while it holds one

    // A file that did not vet clean: the verdict's outcome, its text and, where the text does
    // not name it, the stage. A clean verdict changes nothing: the file is loaded here.
    void SetVerdict(const TVetVerdict& Verdict);
    // The outcome as the table words it: "loaded", "ended the process", ...
    AnsiString OutcomeText() const;
    // "MESSAGE (REASON)", or whichever of the two there is.
    AnsiString ReasonText() const;
    // All of the row, one field a line, as the detail pane shows it.
    AnsiString DetailText() const;
};

/*
 * Turns vetting results into text, finds them by file name, and gives a vetting run its list of
 * files. The blocking calls are the run-returning ones followed at once by Finish, so both go
 * through the same Start. A folder reaches Start as a configured plugin manager to walk, a list of
 * paths as ready-made entries. A refused extension also goes through Start, which gets the problem
 * text and no files.
 */
#include "PluginVetter.h"

#include "RyvoPluginManager.h"

#include <ScannerProcess.h>

#include <platform/Forms.h>
#include <platform/SysUtils.h>

namespace {

// %g drops trailing zeros: 10.0 gives "10 s", 2.5 gives "2.5 s".
AnsiString Seconds(double Value)
{
    return Format("%g s", Value);
}

AnsiString At(TVetStage Stage)
{
    // "in RegisterPlugin", but "while loading" and "at exit".
    if (Stage == TVetStage::Loading || Stage == TVetStage::LookingUp)
        return AnsiString("while ") + VetStageName(Stage);
    if (Stage == TVetStage::Exit)
        return "at exit";
    return AnsiString("in ") + VetStageName(Stage);
}

} // namespace

const char* VetStageName(TVetStage Stage)
{
    switch (Stage) {
    case TVetStage::Loading: return "loading";
    case TVetStage::LookingUp: return "looking up RegisterPlugin";
    case TVetStage::Registering: return "RegisterPlugin";
    case TVetStage::Glyph: return "GetPluginGlyph";
    case TVetStage::Name: return "GetPluginName";
    case TVetStage::Unloading: return "UnregisterPlugin";
    case TVetStage::Exit: return "exit";
    }
    // Reached only by a value outside the enumerators; with no default label, the compiler can
    // warn when a new stage lacks a case.
    return "an unknown stage";
}

AnsiString DescribeVerdict(const TVetVerdict& Verdict)
{
    switch (Verdict.Outcome) {
    case TVetOutcome::Loaded: {
        const AnsiString Icon = Verdict.Icon == TVetIcon::Icon ? AnsiString("icon")
            : Verdict.Icon == TVetIcon::None                   ? AnsiString("no icon")
                                                               : Format("unknown icon handle 0x%llx",
                                                                   static_cast<unsigned long long>(Verdict.IconHandle));
        return "loaded \"" + Verdict.Name + "\", " + Icon;
    }
    case TVetOutcome::Refused:
        return Verdict.Reason.empty() ? Verdict.Message : Verdict.Message + " (" + Verdict.Reason + ")";
    case TVetOutcome::Failed:
        return "failed: " + Verdict.Message;
    case TVetOutcome::Crashed:
        return "crashed " + At(Verdict.Stage) + " (" + SignalName(Verdict.Signal) + ")";
    case TVetOutcome::Exited:
        // A negative ExitStatus means the status is not known; 0 is a real status and is printed.
        return "ended the process " + At(Verdict.Stage)
            + (Verdict.ExitStatus < 0 ? AnsiString(" (status unknown)")
                                      : " (exit status " + std::to_string(Verdict.ExitStatus) + ")");
    case TVetOutcome::NoAnswer:
        return "no answer " + At(Verdict.Stage) + " after " + Seconds(Verdict.WaitedSeconds);
    case TVetOutcome::NotVetted:
        return "not vetted: " + (Verdict.Message.empty() ? AnsiString("no scanner looked at it") : Verdict.Message);
    }
    return "an unknown verdict";
}

// Moves FNextFind although const, so threads sharing one report must take turns. The pointer leads
// into Verdicts and lasts only while that vector is unchanged.
const TVetVerdict* TVetReport::Find(const AnsiString& FileName) const
{
    // A host asks in walk order: the one after the last found is nearly always the one.
    if (FNextFind < Verdicts.size() && Verdicts[FNextFind].FileName == FileName)
        return &Verdicts[FNextFind++];
    // Out of order, the search restarts at the front and puts the cursor behind the hit. With a,
    // b, c: asking for c leaves it at 3, a then scans and sets 1, and b is found at once.
    for (std::size_t Index = 0; Index < Verdicts.size(); ++Index) {
        if (Verdicts[Index].FileName == FileName) {
            FNextFind = Index + 1;
            return &Verdicts[Index];
        }
    }
    // A miss leaves the cursor alone, so the next name in walk order is still found directly.
    return nullptr;
}

TPluginVetter::TPluginVetter(TVetOptions Options) : FOptions(std::move(Options))
{
    // Reads FOptions because the parameter has been moved from.
    if (FOptions.StartEarly)
        StartEarly();
}

TVetReport TPluginVetter::VetFolder(const AnsiString& Folder, const AnsiString& Extension)
{
    return StartFolder(Folder, Extension)->Finish();
}

TVetReport TPluginVetter::VetFiles(const std::vector<AnsiString>& Paths)
{
    return StartFiles(Paths)->Finish();
}

std::unique_ptr<TVetRun> TPluginVetter::StartFolder(const AnsiString& Folder, const AnsiString& Extension)
{
    // Tested before the manager sees it: its setter would show a message box and keep the old
    // extension.
    if (Extension.size() > 3)
        return Start({}, "Error! FileExtension needs to be 1 to 3 characters");
    // Never loads a plugin; it only carries the folder and mask settings. It dies on return, so
    // Start may use the pointer only during the call.
    TRyvoPluginManager Walk(nullptr);
    Walk.SetPluginFolder(Folder);
    Walk.SetPluginExtension(Extension);
    return Start({}, {}, &Walk);
}

std::unique_ptr<TVetRun> TPluginVetter::StartFiles(const std::vector<AnsiString>& Paths)
{
    std::vector<TPluginFile> Files;
    Files.reserve(Paths.size());
    for (const AnsiString& Path : Paths)
        Files.push_back({ExtractFileName(Path), Path});
    return Start(std::move(Files), {});
}

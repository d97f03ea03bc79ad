// ryvo-inspect [OPTION]... FILE|FOLDER...
//
// One line per file: each FILE as given, each FOLDER's files in the order the manager walks
// a folder (see InspectUsage and ryvo-inspect.1):
//   greeter.so: loaded "Greeter", icon
//   notes.so: skipped
//   broken.so: Couldn't find the Plugin! (<the loader's reason>)
//   odd.so: failed: <what a plugin operation threw>
//   crash.so: crashed in RegisterPlugin (SIGSEGV)
// or, with --json, one JSON array of an object per file (--json-lines: an object per line).
// Exit status: 0 when every file offered loaded, 1 when any did not, 2 for bad usage, 3 when
// a folder offered no file and nothing failed.
//
// The inspector takes each folder's files from the manager's own walk. By default each file
// is vetted by TPluginVetter, whose scanner processes run the manager's own LoadPlugin, and
// the verdicts are printed as they come; nothing is loaded here, ever: when vetting cannot be
// done or stops partway, each file left is reported "not vetted", with the reason said once
// on standard error. Only with --in-process does it offer each file to its own manager as
// LoadPlugins would (OnStartLoading, then LoadPlugin): a plugin operation that throws ends
// only that file's LoadPlugin, and the next file follows, where it would end the manager's
// whole walk.
//
// No display is needed and no application is initialised, so the window handle that
// RegisterPlugin receives is null here, as the application object has no window yet.
#include "InspectOptions.h"
#include "Inspector.h"
#include "PluginCandidates.h"
#include "PrintableText.h"
#include "ReportWriter.h"

#include <PluginVetter.h>
#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace {

void Note(const AnsiString& Text)
{
    std::cerr << "ryvo-inspect: " << Text << '\n';
}

// Vets the files that are not skipped, all at once, and hands out each file's verdict in
// walk order. A file vetting did not reach gets a NotVetted verdict; why is said once.
class TVetting {
public:
    TVetting(const TInspectOptions& Options, const std::vector<TPluginCandidate>& Files)
        : FVerbose(Options.Verbose)
    {
        TVetOptions Vet;
        Vet.Timeout = Options.Timeout;
        Vet.UseCache = Options.UseCache;
        Vet.ScannerPath = Options.ScannerPath;
        std::vector<AnsiString> Paths;
        for (const TPluginCandidate& File : Files)
            if (!Options.Skip.count(File.FileName))
                Paths.push_back(File.Path);
        if (!Paths.empty())
            FRun = TPluginVetter(Vet).StartFiles(Paths);
        FWanted = WantedProtections(Vet);
    }
    ~TVetting()
    {
        if (!FRun)
            return;
        const TVetReport Report = FRun->Finish(); // keeps the verdicts in the cache
        if (!FVerbose)
            return;
        if (Report.ScannersStarted == 0)
            Note("sandbox: no scanner was started");
        else
            Note("sandbox: " + DescribeProtections(Report.Protections) + "; not in force: "
                + DescribeProtections(FWanted & ~Report.Protections));
    }
    TVetting(const TVetting&) = delete;
    TVetting& operator=(const TVetting&) = delete;

    // Why the verdict cache was not used, or empty.
    AnsiString CacheProblem() const { return FRun ? FRun->CacheProblem() : AnsiString(); }

    // The verdict for the next file not skipped; one that is NotVetted says why.
    TVetVerdict Next(const TPluginCandidate& File)
    {
        const TVetVerdict* Verdict = FRun ? FRun->Wait(File.FileName) : nullptr;
        if (Verdict && Verdict->Outcome != TVetOutcome::NotVetted) {
            FAnyVetted = true;
            return *Verdict;
        }
        TVetVerdict NotVetted = Verdict ? *Verdict : TVetVerdict{};
        if (!NotVetted.Message.empty())
            FProblem = NotVetted.Message;
        NotVetted.Outcome = TVetOutcome::NotVetted;
        NotVetted.Message = FProblem.empty() ? AnsiString("the plugin scanner gave no verdict") : FProblem;
        if (!FSaid) {
            FSaid = true;
            Note(PrintableText(NotVetted.Message));
            Note(FAnyVetted ? "vetting stopped at " + PrintableText(File.Shown) + "; it and the files after it are not loaded"
                            : AnsiString("vetting was not done; no file is loaded"));
        }
        return NotVetted;
    }

private:
    std::unique_ptr<TVetRun> FRun;
    bool FVerbose;
    TVetProtections FWanted = 0;
    AnsiString FProblem;
    bool FSaid = false;
    bool FAnyVetted = false;
};

int Inspect(const TInspectOptions& Options)
{
    TReportWriter Writer(std::cout, Options.Format);
    TInspector Inspector(Options.Skip);
    TDialogPresenterScope Presenting(&Inspector);
    bool AnyFailed = false;
    bool OfferedNothing = false;
    {
        TRyvoPluginManager Manager(nullptr);
        // Starting from the default makes every other text go through the manager's own
        // check, the empty one included.
        Manager.SetPluginExtension("so");
        Manager.SetPluginExtension(Options.Extension);
        if (!Inspector.Outside.empty()) {
            for (const AnsiString& Line : Inspector.Outside)
                Note(PrintableText(Line) + ExtensionHint(Options.Extension));
            std::cerr << InspectTryHelp;
            return ExitUsage;
        }
        const TCandidateSearch Found = FindPluginCandidates(Options.Targets, Manager.GetPluginExtension());
        for (const AnsiString& Line : Found.Notes)
            Note(Line);
        for (const AnsiString& Line : UnmatchedSkipNotes(Options.Skip, Found.Files))
            Note(Line);
        AnyFailed = Found.AnyUnreadable;
        OfferedNothing = Found.AnyOfferedNothing;
        Inspector.Attach(Manager);
        std::optional<TVetting> Vetting;
        if (!Options.InProcess) {
            Vetting.emplace(Options, Found.Files);
            if (const AnsiString Problem = Vetting->CacheProblem(); !Problem.empty())
                Note(PrintableText(Problem));
        }
        for (const TPluginCandidate& File : Found.Files) {
            TFileReport Report;
            if (Options.Skip.count(File.FileName)) {
                Report.File = File.Shown;
                Report.Skipped = true;
            } else if (Vetting) {
                Report.File = File.Shown;
                Report.Vetted = true;
                Report.Verdict = Vetting->Next(File);
            } else {
                Report = Inspector.Load(Manager, File);
            }
            Writer.Write(Report);
            if (!Report.Fine())
                AnyFailed = true;
        }
        Writer.Finish();
    }
    // The manager is gone: whatever it showed while giving its plugins back is here now.
    for (const AnsiString& Line : Inspector.Outside) {
        Note(PrintableText(Line));
        AnyFailed = true;
    }
    return AnyFailed ? ExitFailed : OfferedNothing ? ExitNothingFound : ExitLoaded;
}

} // namespace

int main(int Argc, char** Argv)
{
    TInspectOptions Options;
    if (int Status = ParseInspectOptions(Argc, Argv, Options); Status >= 0)
        return Status;
    try {
        return Inspect(Options);
    } catch (const std::exception& E) {
        std::cout.flush();
        Note(PrintableText(E.what()));
        return ExitFailed;
    }
}

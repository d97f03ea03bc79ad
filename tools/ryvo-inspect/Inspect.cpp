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
// The inspector walks the folders itself with the manager's own mask. By default each file
// is vetted by TPluginVetter, whose scanner processes run the manager's own LoadPlugin, and
// the verdicts are printed as they come; nothing is loaded here. With --in-process, or once
// no scanner can be started, it offers each file to its own manager as LoadPlugins would
// (OnStartLoading, then LoadPlugin): a plugin operation that throws ends only that file's
// LoadPlugin, and the next file follows, where it would end the manager's whole walk.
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
// walk order. Once the scanner cannot be started (or stops being startable), says so once
// and hands out no more verdicts: the caller loads those files itself.
class TVetting {
public:
    TVetting(const TInspectOptions& Options, const std::vector<TPluginCandidate>& Files)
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
    }
    ~TVetting()
    {
        if (FRun)
            FRun->Finish(); // keeps the verdicts in the cache
    }
    TVetting(const TVetting&) = delete;
    TVetting& operator=(const TVetting&) = delete;

    // The verdict for the next file not skipped, or null when this one is to be loaded here;
    // NotVetted then says why vetting was not done for it.
    const TVetVerdict* Next(const TPluginCandidate& File, TVetVerdict& NotVetted)
    {
        const TVetVerdict* Verdict = FGaveUp || !FRun ? nullptr : FRun->Wait(File.FileName);
        if (Verdict && Verdict->Outcome != TVetOutcome::NotVetted) {
            FAnyVetted = true;
            return Verdict;
        }
        if (Verdict)
            FProblem = Verdict->Message;
        NotVetted = Verdict ? *Verdict : TVetVerdict{};
        NotVetted.Outcome = TVetOutcome::NotVetted;
        NotVetted.Message = FProblem;
        if (!FGaveUp) {
            FGaveUp = true;
            Note(FProblem.empty() ? AnsiString("the plugin scanner gave no verdict") : PrintableText(FProblem));
            Note(FAnyVetted ? "vetting stopped at " + PrintableText(File.Shown)
                        + "; loading it and the files after it in this process instead"
                            : AnsiString("vetting was not done; loading each file in this process instead"));
        }
        return nullptr;
    }

private:
    std::unique_ptr<TVetRun> FRun;
    AnsiString FProblem;
    bool FGaveUp = false;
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
        if (!Options.InProcess)
            Vetting.emplace(Options, Found.Files);
        for (const TPluginCandidate& File : Found.Files) {
            TFileReport Report;
            TVetVerdict NotVetted;
            const TVetVerdict* Verdict = nullptr;
            if (Vetting && !Options.Skip.count(File.FileName))
                Verdict = Vetting->Next(File, NotVetted);
            if (Verdict) {
                Report = ReportFromVerdict(File.Shown, *Verdict);
            } else {
                Report = Inspector.Load(Manager, File);
                if (Vetting && Report.Outcome != TFileOutcome::Skipped)
                    Report.Verdict = NotVetted;
            }
            Writer.Write(Report);
            if (Report.Outcome != TFileOutcome::Loaded && Report.Outcome != TFileOutcome::Skipped)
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

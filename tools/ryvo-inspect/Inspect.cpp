// ryvo-inspect [OPTION]... FILE|FOLDER...
//
// One line per file: each FILE as given, each FOLDER's files in the order the manager walks
// a folder (see InspectUsage and ryvo-inspect.1):
//   greeter.so: loaded "Greeter", icon
//   notes.so: skipped
//   broken.so: Couldn't find the Plugin! (<the loader's reason>)
//   odd.so: failed: <what a plugin operation threw>
// or, with --json, one JSON object per line. Exit status: 0 when every file offered loaded,
// 1 when any did not, 2 for bad usage.
//
// The inspector walks the folders itself with the manager's own mask and offers each file
// as LoadPlugins would (OnStartLoading, then LoadPlugin): a plugin operation that throws
// ends only that file's LoadPlugin, and the next file follows, where it would end the
// manager's whole walk.
//
// No display is needed and no application is initialised, so the window handle that
// RegisterPlugin receives is null here, as the application object has no window yet.
#include "InspectOptions.h"
#include "Inspector.h"
#include "PluginCandidates.h"
#include "PrintableText.h"
#include "ReportWriter.h"

#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>

#include <exception>
#include <iostream>

namespace {

void Note(const AnsiString& Text)
{
    std::cerr << "ryvo-inspect: " << Text << '\n';
}

int Inspect(const TInspectOptions& Options)
{
    TReportWriter Writer(std::cout, Options.Format);
    TInspector Inspector(Options.Skip);
    TDialogPresenterScope Presenting(&Inspector);
    bool AnyFailed = false;
    {
        TRyvoPluginManager Manager(nullptr);
        // Starting from the default makes every other text go through the manager's own
        // check, the empty one included.
        Manager.SetPluginExtension("so");
        Manager.SetPluginExtension(Options.Extension);
        if (!Inspector.Outside.empty()) {
            for (const AnsiString& Line : Inspector.Outside)
                Note(PrintableText(Line) + ExtensionHint(Options.Extension));
            return ExitUsage;
        }
        const TCandidateSearch Found = FindPluginCandidates(Options.Targets, Manager.GetPluginExtension());
        for (const AnsiString& Line : Found.Notes)
            Note(Line);
        AnyFailed = Found.AnyUnreadable;
        Inspector.Attach(Manager);
        for (const TPluginCandidate& File : Found.Files) {
            const TFileReport Report = Inspector.Load(Manager, File);
            Writer.Write(Report);
            if (Report.Outcome != TFileOutcome::Loaded && Report.Outcome != TFileOutcome::Skipped)
                AnyFailed = true;
        }
    }
    // The manager is gone: whatever it showed while giving its plugins back is here now.
    for (const AnsiString& Line : Inspector.Outside) {
        Note(PrintableText(Line));
        AnyFailed = true;
    }
    return AnyFailed ? ExitFailed : ExitLoaded;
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

#pragma once

// Vetting plugins in a separate process before a host loads them into its own.
//
//   TPluginVetter Vetter;
//   const TVetReport Report = Vetter.VetFolder(Folder, "so");
//   Manager.SetOnStartLoading([&Report](TObject*, AnsiString FileName, bool& AllowLoad) {
//       const TVetVerdict* Verdict = Report.Find(FileName);
//       AllowLoad = Verdict && Verdict->Clean();
//   });
//   Manager.LoadPlugins();
//
// Each candidate file goes through the manager's own LoadPlugin path inside the program
// ryvo-plugin-scanner, which lies in the folder ryvo/ below the library that holds this code
// (or, in a kit laid out before that, beside the library). A file that
// crashes, ends or freezes that process is reported with the stage it was in; the host's
// process never maps it. What vetting cannot see: a file rewritten after it was vetted, a
// plugin that behaves otherwise in the host (it depends on a library only the host has
// loaded, say), and damage that shows only later (a thread it leaves running).
// RegisterPlugin runs once in the scanner and once more when the host loads the plugin.

#include <platform/System.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The stages of one file on the manager's LoadPlugin path, in order.
enum class TVetStage { Loading, LookingUp, Registering, Glyph, Name, Unloading };
// "loading", "looking up RegisterPlugin", "RegisterPlugin", "GetPluginGlyph", "GetPluginName",
// "UnregisterPlugin".
RYVO_API const char* VetStageName(TVetStage Stage);

enum class TVetOutcome {
    Loaded,    // registered, gave its glyph and name, and was given back
    Refused,   // the manager refused it with one of its messages
    Failed,    // a plugin operation threw
    Crashed,   // the process died of a signal
    Exited,    // the process ended itself (exit, _exit)
    NoAnswer,  // no verdict within the timeout; the scanner was killed
    NotVetted, // no scanner looked at it
};

enum class TVetIcon {
    None,    // GetPluginGlyph returned null
    Icon,    // a live icon of the platform's (GetIconSize in platform/Icons.h)
    Unknown, // a handle the platform did not make; IconHandle holds its value
};

struct TVetVerdict {
    AnsiString FileName; // bare name, as OnStartLoading receives it
    AnsiString Path;     // as the scanner loaded it
    TVetOutcome Outcome = TVetOutcome::NotVetted;
    TVetStage Stage = TVetStage::Loading; // where it ended: crashed, ended the process, gave no answer, was refused, threw
    AnsiString Name;                      // Loaded: what GetPluginName returned
    TVetIcon Icon = TVetIcon::None;       // Loaded
    std::uint64_t IconHandle = 0;         // Loaded: the glyph's value in the scanner, for a report to name
    AnsiString Message;                   // Refused: the box text; Failed: the exception's text; NotVetted: why
    AnsiString Reason;                    // Refused: the loader's reason, when it gave one
    int Signal = 0;                       // Crashed
    int ExitStatus = 0;                   // Exited
    double WaitedSeconds = 0;             // NoAnswer
    bool FromCache = false;               // taken from the cache; no scanner looked at the file this time
    bool Clean() const noexcept { return Outcome == TVetOutcome::Loaded; }
};

// The verdict as one line's text: `loaded "Greeter", icon`, `loaded "Greeter", no icon`,
// `loaded "Greeter", unknown icon handle 0x1234`, `crashed in RegisterPlugin (SIGSEGV)`,
// `crashed while loading (SIGSEGV)`, `ended the process in RegisterPlugin (exit status 3)`,
// `no answer in RegisterPlugin after 10 s`, `Couldn't find the Plugin! (<reason>)`,
// `failed: <text>`, `not vetted: <why>`. Control characters are left as they are.
RYVO_API AnsiString DescribeVerdict(const TVetVerdict& Verdict);

struct TVetOptions {
    // Per file: from the scanner being free for it (ready, and done with the file before) to
    // its verdict. A scanner that has not started within the longer of this and 30 s counts
    // as one that cannot start.
    std::chrono::milliseconds Timeout{10000};
    // Scanner processes at once; 0: one per core, at most 8, and no more than the files need.
    int Scanners = 0;
    bool UseCache = true;
    // Empty: $XDG_CACHE_HOME/ryvo/plugin-verdicts, else ~/.cache/ryvo/plugin-verdicts.
    AnsiString CacheFile;
    // Empty: ryvo/ryvo-plugin-scanner below the folder of the library that holds this code,
    // else ryvo-plugin-scanner beside it.
    AnsiString ScannerPath;
};

struct TVetReport {
    // False: no scanner could be started and no verdict came from the cache, so every
    // verdict is NotVetted.
    bool Vetted = false;
    // Why vetting was not done or stopped early, said once, e.g. "cannot start the plugin
    // scanner /x/ryvo-plugin-scanner: No such file or directory"; empty when all went well.
    AnsiString Problem;
    std::vector<TVetVerdict> Verdicts; // walk order
    int ScannersStarted = 0;           // processes started for this report; 0 when all came from the cache
    // The first verdict for that bare file name, or null. Quick when asked in walk order.
    RYVO_API const TVetVerdict* Find(const AnsiString& FileName) const;

private:
    mutable std::size_t FNextFind = 0;
};

// Vetting that goes on while the host loads: each verdict is handed out once it is in, so
// the host loads the first plugins while the scanners still work on later ones.
//
//   const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Folder, "so");
//   Manager.SetOnStartLoading([&Run](TObject*, AnsiString FileName, bool& AllowLoad) {
//       const TVetVerdict* Verdict = Run->Wait(FileName);
//       AllowLoad = Verdict && Verdict->Clean();
//   });
//   Manager.LoadPlugins();
//   const TVetReport Report = Run->Finish();
//
// Wait, Finish and the destructor belong to one thread at a time; Cancel may come from any.
class RYVO_API TVetRun {
public:
    // Scanners still at work are killed and reaped; nothing is kept in the cache.
    ~TVetRun();
    TVetRun(const TVetRun&) = delete;
    TVetRun& operator=(const TVetRun&) = delete;

    // The final verdict for that bare file name, waited for while the scanners work; null
    // when no file of the run has that name, or once the run is finished or cancelled. Quick
    // in walk order.
    const TVetVerdict* Wait(const AnsiString& FileName);
    // Waits for every verdict, keeps them in the cache and hands out the report; that ends the
    // run. After Cancel: the verdicts decided by then, the rest NotVetted, nothing cached.
    TVetReport Finish();
    // Safe from any thread: a Wait under way and every later one return null at once, and the
    // scanners are killed and reaped before this returns.
    void Cancel();

private:
    friend class TPluginVetter;
    struct TState;
    explicit TVetRun(std::unique_ptr<TState> State);

    std::unique_ptr<TState> F;
};

class RYVO_API TPluginVetter {
public:
    explicit TPluginVetter(TVetOptions Options = {});

    // The manager's folder rules, mask rules and walk order; an empty Folder is the program's
    // folder. An extension the manager would not take (longer than 3 characters) vets nothing
    // and says so in Problem.
    TVetReport VetFolder(const AnsiString& Folder, const AnsiString& Extension);
    // Each path as given, in this order.
    TVetReport VetFiles(const std::vector<AnsiString>& Paths);

    // The same, with the verdicts handed out as they come (see TVetRun). The scanners start
    // at once; files the cache knows are decided before the call returns.
    std::unique_ptr<TVetRun> StartFolder(const AnsiString& Folder, const AnsiString& Extension);
    std::unique_ptr<TVetRun> StartFiles(const std::vector<AnsiString>& Paths);

    const TVetOptions& GetOptions() const noexcept { return FOptions; }

private:
    std::unique_ptr<TVetRun> Start(const std::vector<AnsiString>& Paths, AnsiString Problem);

    TVetOptions FOptions;
};

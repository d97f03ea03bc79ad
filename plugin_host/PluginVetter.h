#pragma once

// Vetting plugins in a separate process before a host loads them into its own.
//
//   TPluginVetter Vetter;
//   const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Manager.GetPluginFolder(), Manager.GetPluginExtension());
//   Manager.SetOnFileChecked(Run->Veto());
//   Manager.LoadPlugins();
//   const TVetReport Report = Run->Finish();
//
// Each candidate file goes through the manager's own LoadPlugin path inside the program
// ryvo-plugin-scanner, which lies in the folder ryvo/ below the library that holds this code
// (or, in a kit laid out before that, beside the library). A file that
// crashes, ends or freezes that process is reported with the stage it was in; the host's
// process never maps it. A clean verdict names the file the scanner opened by its identity,
// and the host loads a file only when the identity its own check reads right before the load
// is that one. What vetting cannot see: a plugin that behaves otherwise in the host (it
// depends on a library only the host has loaded, say), damage that shows only later (a
// thread it leaves running), and a plugin written to fool the scanner (see docs/vetting.md).
// RegisterPlugin runs once in the scanner and once more when the host loads the plugin.
// The scanner is a sandbox (TVetOptions::Protections); the host runs the plugin it loads unconfined.

#include <RyvoPluginManager.h>

#include <platform/Modules.h>
#include <platform/System.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TScannerStarter;

// The stages of one file on the manager's LoadPlugin path, in order, and then the module's
// exit path: what a host runs of it when it ends (its destructors, fini arrays and exit
// handlers).
enum class TVetStage { Loading, LookingUp, Registering, Glyph, Name, Unloading, Exit };
// "loading", "looking up RegisterPlugin", "RegisterPlugin", "GetPluginGlyph", "GetPluginName",
// "UnregisterPlugin", "exit".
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
    // The file the verdict is about: what the scanner's check read from the file it opened.
    // All zero when no scanner got that far (it crashed first, say); such a verdict is never clean.
    TFileIdentity Identity;
    bool Clean() const noexcept { return Outcome == TVetOutcome::Loaded && Identity.Known(); }
};

// The verdict as one line's text: `loaded "Greeter", icon`, `loaded "Greeter", no icon`,
// `loaded "Greeter", unknown icon handle 0x1234`, `crashed in RegisterPlugin (SIGSEGV)`,
// `crashed while loading (SIGSEGV)`, `crashed at exit (SIGSEGV)`,
// `ended the process in RegisterPlugin (exit status 3)`,
// `no answer in RegisterPlugin after 10 s`, `Couldn't find the Plugin! (<reason>)`,
// `failed: <text>`, `not vetted: <why>`. Control characters are left as they are.
RYVO_API AnsiString DescribeVerdict(const TVetVerdict& Verdict);

// The protections a scanner runs under, one bit each; a set of them is a TVetProtections.
using TVetProtections = std::uint32_t;
namespace VetProtection {
// A session and process group of its own: kill(0, ...) reaches no process of the host.
inline constexpr TVetProtections Session = 1u << 0;
// HOME, TMPDIR and the XDG_* folders name a private folder, removed with the scanner.
inline constexpr TVetProtections PrivateFolder = 1u << 1;
// A user namespace of its own, with no capability left in it.
inline constexpr TVetProtections UserNamespace = 1u << 2;
// A PID namespace of its own: every process a plugin starts ends with its scanner.
inline constexpr TVetProtections PidNamespace = 1u << 3;
// A /proc of its own: it sees no process outside its PID namespace.
inline constexpr TVetProtections ProcessList = 1u << 4;
// Landlock: it reads files but writes only to its private folder (and /dev/null), and
// ptraces no process outside its domain.
inline constexpr TVetProtections FileWrites = 1u << 5;
// Landlock: it connects to and binds no TCP port.
inline constexpr TVetProtections TcpPorts = 1u << 6;
// Landlock: it signals no process outside its domain.
inline constexpr TVetProtections Signals = 1u << 7;
// Landlock: it connects to no abstract UNIX socket outside its domain.
inline constexpr TVetProtections AbstractSockets = 1u << 8;
// no_new_privs: nothing it executes gains privileges (set-user-ID, file capabilities).
inline constexpr TVetProtections NoNewPrivileges = 1u << 9;
// The limits of TVetOptions.
inline constexpr TVetProtections AddressSpaceLimit = 1u << 10;
inline constexpr TVetProtections CpuTimeLimit = 1u << 11;
inline constexpr TVetProtections CoreFileLimit = 1u << 12;
inline constexpr TVetProtections All = (1u << 13) - 1;
} // namespace VetProtection

// "session, private folder, user namespace, ..." naming each protection of Set in the order
// above, or "none".
RYVO_API AnsiString DescribeProtections(TVetProtections Set);

struct TVetOptions {
    // Per file: from the scanner being free for it (ready, and done with the file before) to
    // its verdict. A scanner that has not started within the longer of this and 30 s counts
    // as one that cannot start.
    std::chrono::milliseconds Timeout{10000};
    // Scanner processes at once; 0: one per CPU this process may run on, at most 8, and no
    // more than the files need.
    int Scanners = 0;
    // Start the scanners when the vetter is made, so that its first run's first verdict does
    // not wait for them; they wait for that run, and go with the vetter if none comes.
    bool StartEarly = false;
    bool UseCache = true;
    // Empty: $XDG_CACHE_HOME/ryvo/plugin-verdicts, else ~/.cache/ryvo/plugin-verdicts.
    AnsiString CacheFile;
    // Empty: ryvo/ryvo-plugin-scanner below the folder of the library that holds this code,
    // else ryvo-plugin-scanner beside it.
    AnsiString ScannerPath;
    // The protections each scanner is to run under; those the kernel does not offer are left
    // out, the file is vetted all the same, and TVetReport::Protections says what was in force.
    TVetProtections Protections = VetProtection::All;
    // Bytes of address space a scanner may map; 0: no limit. Enough for a plugin that starts
    // the toolkit, far below what a runaway allocation reaches.
    std::uint64_t AddressSpaceLimit = std::uint64_t{4} << 30;
    // CPU time each file may use in the process it is vetted in, then SIGXCPU (and SIGKILL a
    // second later) end that process; 0: no limit.
    std::chrono::seconds CpuTimeLimit{60};
    // Largest core file a crashing scanner may write; 0: none.
    std::uint64_t CoreFileLimit = 0;
};

// What of Options.Protections a scanner is asked for: a limit set to 0 is asked for only as
// the core file limit, where 0 is the limit.
RYVO_API TVetProtections WantedProtections(const TVetOptions& Options);

struct TVetReport {
    // False: no scanner could be started and no verdict came from the cache, so every
    // verdict is NotVetted.
    bool Vetted = false;
    // Why vetting was not done or stopped early, said once, e.g. "cannot start the plugin
    // scanner /x/ryvo-plugin-scanner: No such file or directory"; empty when all went well.
    AnsiString Problem;
    std::vector<TVetVerdict> Verdicts; // walk order
    // Why the verdict cache was not used, in one line ("not using the verdict cache
    // /x/plugin-verdicts: its folder /x can be written by others"); empty when it was, or
    // when it was turned off.
    AnsiString CacheProblem;
    int ScannersStarted = 0;           // processes started for this report; 0 when all came from the cache
    // In force in every scanner that was ready for this report; 0 when none was.
    TVetProtections Protections = 0;
    // The first verdict for that bare file name, or null. Quick when asked in walk order.
    RYVO_API const TVetVerdict* Find(const AnsiString& FileName) const;

private:
    mutable std::size_t FNextFind = 0;
};

// Vetting that goes on while the host loads: each verdict is handed out once it is in, so
// the host loads the first plugins while the scanners still work on later ones. The host
// hands the veto to the manager (SetOnFileChecked(Run->Veto())), or calls Admit from a
// handler of its own.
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
    // in walk order. A verdict from the cache is checked against the file's identity now
    // (one status read), and the file is vetted again when it changed.
    const TVetVerdict* Wait(const AnsiString& FileName);
    // The veto: true only when FileName has a clean verdict about the file whose identity the
    // host read just now (the manager's check, right before the load). A clean verdict about
    // another file (one replaced since, or a cached one) gets the file vetted again, once;
    // should it still differ, the verdict becomes NotVetted, "replaced after it was vetted".
    // Verdict, when given, is set to the file's verdict, or null when the run has none.
    bool Admit(const AnsiString& FileName, const TFileIdentity& Identity, const TVetVerdict** Verdict = nullptr);
    // Admit as the manager's OnFileChecked event; the run must outlive the manager's walk.
    TFileCheckedEvent Veto();
    // Known from the start: see TVetReport::CacheProblem.
    AnsiString CacheProblem() const;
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
    void OnFileChecked(TObject* Sender, const AnsiString& FileName, const TFileIdentity& Identity, bool& AllowLoad);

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
    // Walk: the manager whose folder to walk for Files, or null when Files are given.
    std::unique_ptr<TVetRun> Start(std::vector<TPluginFile> Files, AnsiString Problem,
        const TRyvoPluginManager* Walk = nullptr);
    void StartEarly();

    TVetOptions FOptions;
    std::shared_ptr<TScannerStarter> FEarly;
};

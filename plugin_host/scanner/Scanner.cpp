// ryvo-plugin-scanner: vets plugin files for TPluginVetter, in a process of its own.
//
// Started by its parent with a stream socket as descriptor 3 and the stage board as
// descriptor 4 (see ScanProtocol.h), and with standard output and error pointed somewhere
// harmless. Each path it receives is scanned in a process of its own (FileProcess.h), which
// runs the manager's LoadPlugin with every box recorded instead of shown, gives the plugin
// back with UnLoadPlugin, and then runs the module's exit path (ModuleExit.h). Nothing maps
// Qt or the windowed layer until a plugin needs them (ScanApplication.h). A plugin that kills
// its process is what the parent is there to see: the scanner then ends the way that process
// did, and the crash signals end a process with the signal itself, also under the address
// sanitizer, whose own handler would turn a crash into an exit status.
#include "FileProcess.h"
#include "Lingering.h"
#include "ModuleExit.h"
#include "ModuleNeeds.h"
#include "ScanApplication.h"
#include "Sandbox.h"
#include "ScanChannel.h"
#include "StageWatch.h"

#include <platform/Descriptors.h>
#include <platform/Dialogs.h>
#include <platform/Forms.h>
#include <platform/SysUtils.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <dlfcn.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void EndWithSignal(int Signal)
{
    // SA_RESETHAND put the default action back, and SA_NODEFER lets this arrive at once.
    raise(Signal);
}

void InstallCrashHandlers()
{
    struct sigaction Action {};
    Action.sa_handler = EndWithSignal;
    Action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&Action.sa_mask);
    for (const int Signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(Signal, &Action, nullptr);
}

// Whatever status a plugin ends the process with, it ends here, before the loader's own
// finalisation could run a module's exit path a second time (ModuleExit.h).
void EndAtOnce(int Status, void*)
{
    _exit(Status);
}

// The application module, loaded the first time a plugin needs it and kept from then on.
class TApplicationModule {
public:
    bool Started() const noexcept { return FScan != nullptr; }

    // False with the reason when the module cannot be loaded or cannot start the application.
    bool Start(AnsiString& Problem)
    {
        if (FScan)
            return true;
        const AnsiString Path = ExtractFilePath(ProgramFileName()) + ScanProtocol::ApplicationModuleFile;
        // Global, as a host's own libraries are: a plugin that uses the platform's symbols
        // without linking it binds to them here as it does in a host.
        void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!Module) {
            const char* Error = dlerror();
            Problem = "cannot load " + Path + ": " + (Error ? Error : "no reason given");
            return false;
        }
        auto StartApplication = reinterpret_cast<TStartApplication>(dlsym(Module, StartApplicationName));
        auto Scan = reinterpret_cast<TScanWithApplication>(dlsym(Module, ScanWithApplicationName));
        if (!StartApplication || !Scan) {
            Problem = Path + " is not the scanner's application module";
            return false;
        }
        if (!StartApplication(Problem))
            return false;
        FScan = Scan;
        return true;
    }

    void Scan(const ScanProtocol::TRequest& Request, std::atomic<std::uint64_t>& Board, TFileScan& Scan) const
    {
        FScan(Request, Board, Scan);
    }

private:
    TScanWithApplication FScan = nullptr;
};

// The stage board the parent handed over as BoardFd, or null.
std::atomic<std::uint64_t>* MapBoard()
{
    struct stat Board {};
    if (fstat(ScanProtocol::BoardFd, &Board) != 0 || !S_ISREG(Board.st_mode)
        || static_cast<std::size_t>(Board.st_size) < ScanProtocol::BoardSize)
        return nullptr;
    void* Shared = mmap(nullptr, ScanProtocol::BoardSize, PROT_READ | PROT_WRITE, MAP_SHARED, ScanProtocol::BoardFd, 0);
    close(ScanProtocol::BoardFd); // the mapping stays; nothing a plugin starts gets the descriptor
    return Shared == MAP_FAILED ? nullptr : new (Shared) std::atomic<std::uint64_t>(0);
}

// What a file's process works with, set before the first is forked.
struct TScannerState {
    std::atomic<std::uint64_t>* Board = nullptr;
    TRecordingPresenter* Boxes = nullptr;
    TApplicationModule* WithApplication = nullptr;
};
TScannerState State;

// In a file's process: the file through the manager's path, then its exit path.
void ScanInThisProcess(const ScanProtocol::TRequest& Request, int Report, bool WithApplication)
{
    std::atomic<std::uint64_t>& Board = *State.Board;
    const std::vector<std::uintptr_t> Before = ModuleExit::MappedBases();
    TFileScan Scan;
    if (WithApplication) {
        State.WithApplication->Scan(Request, Board, Scan);
    } else {
        Scan = ScanFile(Request, Board, *State.Boxes, &ApplicationMapped);
        // One it links may be found only where the application runs.
        if (Scan.WantsApplication
            || (Scan.Verdict.Outcome == TVetOutcome::Refused && Scan.Verdict.Stage == TVetStage::Loading
                && MissesApplication(Scan.Verdict.Reason)))
            _exit(HandOverStatus);
    }
    // Only a file that vetted clean gets as far as a host's exit. A loaded verdict keeps the
    // last stage of the manager's path.
    if (Scan.Verdict.Outcome == TVetOutcome::Loaded) {
        TStageWatch Watch(Board, Request.Id, TVetStage::Exit);
        // Something the plugin left running may still run its code: the module stays mapped,
        // as in a host at its exit, and only its fini arrays run (ModuleExit.h).
        if (SomethingLingers())
            if (void* Kept = dlopen(Request.Path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
                dlclose(Kept);
        ModuleExit::Run(Request.Path, Scan.Opens, Before);
    }
    std::string Out;
    ScanProtocol::AppendVerdict(Out, Request.Id, false, Scan.Verdict);
    WriteAll(Report, Out.data(), Out.size());
}

// The stage the board names for request Id, or Loading.
TVetStage BoardStage(const std::atomic<std::uint64_t>& Board, std::uint32_t Id)
{
    std::uint32_t OnBoard = 0;
    TVetStage Stage = TVetStage::Loading;
    if (!ScanProtocol::ReadBoardWord(Board.load(), OnBoard, Stage) || OnBoard != Id)
        return TVetStage::Loading;
    return Stage;
}

int Broken(TScanChannel& Channel, const AnsiString& Why)
{
    ScanProtocol::TReport Report;
    Report.Kind = ScanProtocol::TKind::Broken;
    Report.Problem = Why;
    Channel.Send(Report);
    return 1;
}

} // namespace

int main(int Argc, char** Argv)
{
    const TVetProtections InForce = ApplySandbox(Argc, Argv);
    struct stat Socket {};
    if (fstat(ScanProtocol::ScannerFd, &Socket) != 0 || !S_ISSOCK(Socket.st_mode)) {
        std::fputs("ryvo-plugin-scanner: started by TPluginVetter only, with its socket as descriptor 3\n", stderr);
        return 2;
    }
    // Nothing a plugin starts inherits the socket.
    fcntl(ScanProtocol::ScannerFd, F_SETFD, FD_CLOEXEC);
    InstallCrashHandlers();
    on_exit(&EndAtOnce, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL); // a hanging plugin must not outlive a parent that died

    TScanChannel Channel(ScanProtocol::ScannerFd);
    std::atomic<std::uint64_t>* Board = MapBoard();
    if (!Board)
        return Broken(Channel, "no stage board as descriptor 4");
    const bool OwnNamespace = InForce & VetProtection::PidNamespace;
    // Nothing a plugin starts may trace this process or the files' processes, or write to
    // their memory.
    prctl(PR_SET_DUMPABLE, 0);
    // Outside a PID namespace of its own, a daemon a plugin starts comes back to this process
    // when its own parent goes, so that it can be seen here.
    if (!OwnNamespace)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The copy of the manager built in here sees this application object: no windows.
    TApplication Headless(nullptr);
    Application = &Headless;
    TRecordingPresenter Boxes;
    SetDialogPresenter(&Boxes);
    TApplicationModule WithApplication;
    State = {Board, &Boxes, &WithApplication};
    TFileProcesses Processes(&ScanInThisProcess, OwnNamespace,
        (InForce & VetProtection::Signals) && (InForce & VetProtection::NoNewPrivileges));

    ScanProtocol::TReport Ready;
    Ready.Kind = ScanProtocol::TKind::Ready;
    Channel.Send(Ready);
    ScanProtocol::TRequest Request;
    while (Channel.Read(Request)) {
        // Reading the file to choose the path is part of loading it already.
        const TStageWatch Loading(*Board, Request.Id);
        // Once the application runs, every file is vetted with it.
        bool Windowless = !WithApplication.Started() && !LinksApplication(Request.Path);
        TFileEnd End;
        for (;;) {
            AnsiString Problem;
            if (!Windowless && !WithApplication.Start(Problem))
                return Broken(Channel, Problem);
            End = Processes.Scan(Request, !Windowless);
            if (End.Kind != TFileEnd::TKind::HandOver)
                break;
            Windowless = false;
        }
        switch (End.Kind) {
        case TFileEnd::TKind::Verdict:
            break;
        case TFileEnd::TKind::Garbled:
            End.Verdict = TVetVerdict{};
            End.Verdict.Outcome = TVetOutcome::Failed;
            End.Verdict.Stage = BoardStage(*Board, Request.Id);
            End.Verdict.Message = ScanProtocol::GarbledMessage;
            break;
        case TFileEnd::TKind::HandOver:
        case TFileEnd::TKind::Ended:
            // The parent tells from this process's end, and from the board, what the file did.
            EndAs(End.Status);
        }
        // Outside a namespace of its own, what escaped the file's process group may still run:
        // this scanner is then done.
        Channel.Send(Request.Id, End.Verdict, !OwnNamespace && ProcessRuns());
    }
    // The plugins still mapped stay so; nothing of theirs runs now that every verdict is out.
    _exit(0);
}

// ryvo-plugin-scanner: vets plugin files for TPluginVetter, in a process of its own.
//
// Started by its parent with a stream socket as descriptor 3 and the stage board as
// descriptor 4 (see ScanProtocol.h), and with standard output and error pointed somewhere
// harmless. For each path it receives it runs
// the manager's own LoadPlugin, with every box recorded instead of shown, then gives the
// plugin back with UnLoadPlugin. A plugin that kills this process is what the parent is
// there to see: the crash signals end the process with the signal itself, also under the
// address sanitizer, whose own handler would turn a crash into an exit status.
#include "Sandbox.h"
#include "ScanChannel.h"
#include "StageWatch.h"

#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>
#include <platform/Forms.h>
#include <platform/Icons.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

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

TVetIcon IconKind(HICON Glyph)
{
    if (!Glyph)
        return TVetIcon::None;
    return GetIconSize(Glyph, nullptr, nullptr) ? TVetIcon::Icon : TVetIcon::Unknown;
}

struct TFinished {
    bool Done = false;
    AnsiString Name;
    HICON Glyph = nullptr;
    void Record(TObject*, AnsiString PluginName, HICON PluginGlyph)
    {
        Done = true;
        Name = std::move(PluginName);
        Glyph = PluginGlyph;
    }
};

void Fail(ScanProtocol::TReport& Verdict, TVetStage Stage, const std::exception_ptr& Failure)
{
    if (Verdict.Outcome == TVetOutcome::Failed)
        return; // the first failure is the one to tell
    Verdict.Outcome = TVetOutcome::Failed;
    Verdict.Stage = Stage;
    Verdict.Message = ExceptionText(Failure);
}

void ScanFile(TScanChannel& Channel, std::atomic<std::uint64_t>& Board, TRecordingPresenter& Boxes,
    const ScanProtocol::TRequest& Request)
{
    Boxes.Boxes.clear();
    ScanProtocol::TReport Verdict;
    Verdict.Kind = ScanProtocol::TKind::Verdict;
    Verdict.Id = Request.Id;
    {
        TStageWatch Watch(Board, Request.Id);
        TFinished Finished;
        TRyvoPluginManager Manager(nullptr);
        Manager.SetOnFinishedLoading(TFinishedLoadingEvent(&Finished, &TFinished::Record));
        try {
            Manager.LoadPlugin(Request.Path);
        } catch (...) {
            Fail(Verdict, Watch.Stage(), std::current_exception());
        }
        if (Verdict.Outcome != TVetOutcome::Failed) {
            Verdict.Stage = Watch.Stage();
            if (Finished.Done) {
                Verdict.Outcome = TVetOutcome::Loaded;
                Verdict.Name = Finished.Name;
                Verdict.Icon = IconKind(Finished.Glyph);
                Verdict.IconHandle = reinterpret_cast<std::uintptr_t>(Finished.Glyph);
            } else if (!Boxes.Boxes.empty()) {
                Verdict.Outcome = TVetOutcome::Refused;
                Verdict.Message = Boxes.Boxes.front().Text;
                Verdict.Reason = Boxes.Boxes.front().Details;
            } else {
                Verdict.Outcome = TVetOutcome::Failed;
                Verdict.Message = "the manager neither loaded nor refused it";
            }
        }
        // A plugin whose glyph or name threw is registered all the same: given back here too.
        while (Manager.GetPluginCount() > 0) {
            Watch.Enter(TVetStage::Unloading);
            try {
                Manager.UnLoadPlugin(0);
            } catch (...) {
                Fail(Verdict, TVetStage::Unloading, std::current_exception());
            }
        }
        if (Verdict.Outcome == TVetOutcome::Loaded)
            Verdict.Stage = Watch.Stage();
    }
    Channel.Send(Verdict);
}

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

int Broken(TScanChannel& Channel, const AnsiString& Why)
{
    ScanProtocol::TReport Report;
    Report.Kind = ScanProtocol::TKind::Broken;
    Report.Message = Why;
    Channel.Send(Report);
    return 1;
}

} // namespace

int main(int Argc, char** Argv)
{
    ApplySandbox(Argc, Argv);
    struct stat Socket {};
    if (fstat(ScanProtocol::ScannerFd, &Socket) != 0 || !S_ISSOCK(Socket.st_mode)) {
        std::fputs("ryvo-plugin-scanner: started by TPluginVetter only, with its socket as descriptor 3\n", stderr);
        return 2;
    }
    // Nothing a plugin starts inherits the socket.
    fcntl(ScanProtocol::ScannerFd, F_SETFD, FD_CLOEXEC);
    InstallCrashHandlers();
    prctl(PR_SET_PDEATHSIG, SIGKILL); // a hanging plugin must not outlive a parent that died

    TScanChannel Channel(ScanProtocol::ScannerFd);
    if (const AnsiString Why = TStageWatch::CheckInstalled(); !Why.empty())
        return Broken(Channel, Why);
    std::atomic<std::uint64_t>* Board = MapBoard();
    if (!Board)
        return Broken(Channel, "no stage board as descriptor 4");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    try {
        Application->Initialize();
    } catch (const std::exception& E) {
        return Broken(Channel, AnsiString("cannot initialise the application: ") + E.what());
    }
    TRecordingPresenter Boxes;
    SetDialogPresenter(&Boxes);

    ScanProtocol::TReport Ready;
    Ready.Kind = ScanProtocol::TKind::Ready;
    Channel.Send(Ready);
    ScanProtocol::TRequest Request;
    while (Channel.Read(Request))
        ScanFile(Channel, *Board, Boxes, Request);
    // The plugins stay mapped; their exit handlers and destructors would only be a risk now
    // that every verdict is out.
    _exit(0);
}

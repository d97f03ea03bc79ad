#include "ScanPool.h"

#include "ScannerProcess.h"
#include "ScannerStarter.h"

#include <algorithm>
#include <cerrno>
#include <deque>

#include <poll.h>
#include <sys/wait.h>

namespace {

// Requests a scanner holds beyond the one it works on, so that it never waits for its parent.
constexpr std::size_t Ahead = 8;
// A scanner keeps every module it loaded mapped; a fresh one takes over after this many.
constexpr int Retire = 1000;
// A scanner that keeps ending between files, with no file to blame, is not started again.
constexpr int MaxUnexplained = 3;
constexpr std::chrono::seconds MinReadyTimeout{30};
constexpr std::chrono::seconds CloseGrace{5};

struct TSent {
    std::uint32_t Id = 0;
    std::size_t Index = 0;
    bool Alone = false;
};

AnsiString StatusText(const TScannerProcess& Process)
{
    if (!Process.StatusKnown())
        return "status unknown";
    const int Status = Process.Status();
    if (WIFSIGNALED(Status))
        return SignalName(WTERMSIG(Status));
    return "exit status " + std::to_string(WEXITSTATUS(Status));
}

} // namespace

struct TScanSlot {
    using TClock = std::chrono::steady_clock;

    std::unique_ptr<TScannerProcess> Process;
    ScanProtocol::TFrameReader Reader;
    std::deque<TSent> Sent; // in the order the scanner works through them
    int SentTotal = 0;
    int Verdicts = 0;
    bool Ready = false;
    bool Ended = false;    // its end of the socket is closed
    bool Closed = false;   // told that no more requests come
    bool TimedOut = false; // killed for taking too long over a file
    bool Garbled = false;  // sent something that is not a report
    AnsiString Broken;     // the scanner's own word that it cannot work
    // The file of the first request in Sent is under way, as far as the parent can tell: the
    // scanner is ready and has said its verdict on every request before it. FileBy is then
    // its deadline; the board tells whether the scanner did begin it.
    bool Timing = false;
    TClock::time_point ReadyBy;
    TClock::time_point FileBy;
    TClock::time_point CloseBy;
    short SocketEvents = 0;
    short ExitEvents = 0;

    TClock::time_point Deadline() const
    {
        if (Timing)
            return FileBy;
        if (Closed)
            return CloseBy;
        if (!Ready)
            return ReadyBy;
        return TClock::time_point::max();
    }
};

TScanPool::TScanPool(AnsiString Program, TScannerSandbox Sandbox, std::chrono::milliseconds Timeout, int Scanners)
    : FProgram(std::move(Program))
    , FSandbox(std::move(Sandbox))
    , FTimeout(Timeout)
    , FMaxScanners(std::max(1, Scanners))
{
}

TScanPool::~TScanPool() = default;

void TScanPool::Run(std::vector<TVetVerdict>& Verdicts, const std::vector<std::size_t>& Indices)
{
    Begin(Verdicts, Indices);
    while (Step(true)) {
    }
}

void TScanPool::Begin(std::vector<TVetVerdict>& Verdicts, const std::vector<std::size_t>& Indices)
{
    FVerdicts = &Verdicts;
    FDecided.assign(Verdicts.size(), true);
    for (const std::size_t Index : Indices) {
        FPending.emplace(Index, false);
        FDecided[Index] = false;
    }
    // Each scanner costs a start of its own; a few files apiece repay it.
    FWant = std::clamp<std::size_t>((Indices.size() + 3) / 4, 1, static_cast<std::size_t>(FMaxScanners));
    FRunning = true;
    if (!FPending.empty())
        FStarter = std::make_unique<TScannerStarter>(FProgram, FSandbox, static_cast<int>(FWant));
}

bool TScanPool::Step(bool Block)
{
    if (!FRunning)
        return false;
    TakeStarted();
    if (!Starting())
        StartScanners(FWant);
    for (auto& Slot : FSlots)
        Feed(*Slot);
    if (!FSlots.empty() || Starting()) {
        Wait(Block);
        return true;
    }
    for (const auto& [Index, Alone] : FPending) {
        TVetVerdict& Verdict = (*FVerdicts)[Index];
        Verdict.Outcome = TVetOutcome::NotVetted;
        Verdict.Message = FProblem;
        FDecided[Index] = true;
    }
    FPending.clear();
    FRunning = false;
    return false;
}

bool TScanPool::Decided(std::size_t Index) const noexcept
{
    return Index >= FDecided.size() || FDecided[Index];
}

void TScanPool::StartScanners(std::size_t Want)
{
    while (!FStopped && FSlots.size() < Want) {
        // Only for files that the scanners running now cannot take.
        std::size_t Room = 0;
        std::size_t Fresh = 0;
        for (const auto& Slot : FSlots) {
            if (Slot->Closed || Slot->Ended)
                continue;
            Room += Ahead - std::min(Ahead, Slot->Sent.size());
            Fresh += Slot->SentTotal == 0 ? 1 : 0;
        }
        std::size_t Alone = 0;
        for (const auto& [Index, MustBeFirst] : FPending)
            Alone += MustBeFirst ? 1 : 0;
        if (FPending.size() - Alone <= Room && Alone <= Fresh)
            return;
        AnsiString Problem;
        std::unique_ptr<TScannerProcess> Process = TScannerProcess::Start(FProgram, FSandbox, Problem);
        if (!Process) {
            Stop(Problem);
            return;
        }
        AddSlot(std::move(Process));
    }
}

void TScanPool::AddSlot(std::unique_ptr<TScannerProcess> Process)
{
    ++FStarted;
    auto Slot = std::make_unique<TScanSlot>();
    Slot->Process = std::move(Process);
    Slot->ReadyBy = TScanSlot::TClock::now() + std::max<std::chrono::milliseconds>(FTimeout, MinReadyTimeout);
    FSlots.push_back(std::move(Slot));
}

void TScanPool::TakeStarted()
{
    if (!Starting())
        return;
    std::vector<std::unique_ptr<TScannerProcess>> Started;
    AnsiString Problem;
    const bool Done = FStarter->Take(Started, Problem);
    for (auto& Process : Started)
        AddSlot(std::move(Process));
    if (!Done)
        return;
    FStarterDone = true;
    if (!Problem.empty())
        Stop(Problem);
}

bool TScanPool::HasWorkFor(const TScanSlot& Slot) const
{
    if (Slot.SentTotal >= Retire)
        return false;
    if (Slot.SentTotal == 0)
        return !FPending.empty();
    return std::any_of(FPending.begin(), FPending.end(), [](const auto& Pending) { return !Pending.second; });
}

void TScanPool::Feed(TScanSlot& Slot)
{
    if (Slot.Closed || Slot.Ended || Slot.Garbled || !Slot.Broken.empty())
        return;
    // Only to a scanner that is ready: files queued for one still starting would wait there
    // while ready ones run dry, and the host needs its verdicts in walk order.
    while (Slot.Ready && Slot.Sent.size() < Ahead && Slot.SentTotal < Retire) {
        // A file to be vetted on its own goes only to a scanner that has vetted nothing yet.
        auto Pick = FPending.end();
        for (auto It = FPending.begin(); It != FPending.end(); ++It) {
            if (Slot.SentTotal == 0 && It->second) {
                Pick = It;
                break;
            }
            if (!It->second && Pick == FPending.end()) {
                Pick = It;
                if (Slot.SentTotal != 0)
                    break;
            }
        }
        if (Pick == FPending.end())
            break;
        const TSent Sent{++FLastId, Pick->first, Pick->second};
        std::string Bytes;
        ScanProtocol::AppendRequest(Bytes, {Sent.Id, (*FVerdicts)[Sent.Index].Path});
        if (!Slot.Process->Send(Bytes)) {
            Slot.Ended = true; // it is going; its end is handled once it is reaped
            return;
        }
        FPending.erase(Pick);
        Slot.Sent.push_back(Sent);
        ++Slot.SentTotal;
        // Nothing may follow a file that is to be vetted on its own until its verdict is in.
        if (Sent.Alone)
            break;
    }
    StartTiming(Slot, TScanSlot::TClock::now());
    if (Slot.Sent.empty() && !HasWorkFor(Slot)) {
        Slot.Process->CloseRequests();
        Slot.Closed = true;
        Slot.CloseBy = TScanSlot::TClock::now() + (Slot.Ready ? std::chrono::milliseconds(CloseGrace)
                                                              : std::max<std::chrono::milliseconds>(FTimeout, MinReadyTimeout));
    }
}

void TScanPool::Wait(bool Block)
{
    const auto Now = TScanSlot::TClock::now();
    auto Nearest = TScanSlot::TClock::time_point::max();
    bool Quick = false;
    std::vector<pollfd> Fds;
    std::vector<std::pair<TScanSlot*, bool>> Owners; // slot, and whether the entry is its exit descriptor
    for (auto& Slot : FSlots) {
        Slot->SocketEvents = 0;
        Slot->ExitEvents = 0;
        Nearest = std::min(Nearest, Slot->Deadline());
        if (!Slot->Ended) {
            Fds.push_back({Slot->Process->Socket(), POLLIN, 0});
            Owners.emplace_back(Slot.get(), false);
        }
        if (Slot->Process->ExitFd() >= 0) {
            Fds.push_back({Slot->Process->ExitFd(), POLLIN, 0});
            Owners.emplace_back(Slot.get(), true);
        } else if (Slot->Ended || Slot->Closed) {
            Quick = true; // no way to be told of its end: look again soon
        }
    }
    if (Starting()) {
        if (FStarter->Fd() >= 0)
            Fds.push_back({FStarter->Fd(), POLLIN, 0});
        else
            Quick = true;
    }
    if (FInterrupt >= 0)
        Fds.push_back({FInterrupt, POLLIN, 0});
    else if (FInterruptible)
        Quick = true;
    int Timeout = -1;
    if (Nearest != TScanSlot::TClock::time_point::max()) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Nearest - Now).count();
        Timeout = static_cast<int>(std::clamp<long long>(Left, 0, 60000));
    }
    if (Quick)
        Timeout = Timeout < 0 ? 10 : std::min(Timeout, 10);
    if (!Block)
        Timeout = 0;
    if (poll(Fds.data(), Fds.size(), Timeout) > 0) {
        // The starter's descriptor and the interrupt, last, only wake the poll.
        for (std::size_t I = 0; I < Owners.size(); ++I) {
            if (!Fds[I].revents)
                continue;
            (Owners[I].second ? Owners[I].first->ExitEvents : Owners[I].first->SocketEvents) = Fds[I].revents;
        }
    }
    for (std::size_t I = 0; I < FSlots.size();) {
        TScanSlot& Slot = *FSlots[I];
        Handle(Slot);
        if (Slot.Process->Reaped()) {
            Finish(Slot);
            FSlots.erase(FSlots.begin() + static_cast<std::ptrdiff_t>(I));
        } else {
            ++I;
        }
    }
}

void TScanPool::ReadReports(TScanSlot& Slot)
{
    // A slot that ended because a request could not be sent still has in its socket what the
    // scanner wrote before it died (Ready, its last verdicts): read that too.
    if (Slot.Garbled)
        return;
    if (Slot.Process->Receive(Slot.Reader) == TScannerProcess::TReceived::End)
        Slot.Ended = true;
    const auto Now = TScanSlot::TClock::now();
    std::string Body;
    ScanProtocol::TReport Report;
    while (!Slot.Garbled && Slot.Reader.Next(Body)) {
        if (!ScanProtocol::DecodeReport(Body, Report)) {
            Slot.Garbled = true;
            break;
        }
        switch (Report.Kind) {
        case ScanProtocol::TKind::Ready:
            // Only the first: no plugin has run in the scanner before it.
            if (!Slot.Ready)
                FProtections &= Slot.Process->Protections();
            Slot.Ready = true;
            FAnyReady = true;
            StartTiming(Slot, Now);
            break;
        case ScanProtocol::TKind::Broken:
            Slot.Broken = Report.Message;
            break;
        case ScanProtocol::TKind::Verdict: {
            if (Slot.Sent.empty() || Slot.Sent.front().Id != Report.Id) {
                Slot.Garbled = true;
                break;
            }
            FDecided[Slot.Sent.front().Index] = true;
            TVetVerdict& Verdict = (*FVerdicts)[Slot.Sent.front().Index];
            Verdict.Outcome = Report.Outcome;
            Verdict.Stage = Report.Stage;
            Verdict.Icon = Report.Icon;
            Verdict.IconHandle = Report.IconHandle;
            Verdict.Name = std::move(Report.Name);
            Verdict.Message = std::move(Report.Message);
            Verdict.Reason = std::move(Report.Reason);
            Slot.Sent.pop_front();
            ++Slot.Verdicts;
            Slot.Timing = false;
            StartTiming(Slot, Now);
            break;
        }
        }
    }
}

void TScanPool::Handle(TScanSlot& Slot)
{
    if (Slot.SocketEvents)
        ReadReports(Slot);
    if (Slot.Garbled || !Slot.Broken.empty()) {
        // Nothing more it says can be trusted, or it has said it cannot go on.
        Slot.Process->Kill();
        Slot.Process->Reap(true);
        return;
    }
    // Without a descriptor that tells of its end, a closed stream is the sign to look.
    if ((Slot.ExitEvents || Slot.Ended || (Slot.Process->ExitFd() < 0 && Slot.Closed)) && Slot.Process->Reap(false))
        return;
    if (TScanSlot::TClock::now() >= Slot.Deadline()) {
        if (Slot.Timing)
            Slot.TimedOut = true;
        else if (!Slot.Ready && !Slot.Closed)
            Stop("the plugin scanner " + FProgram + " did not start within "
                 + std::to_string(std::max<std::chrono::milliseconds>(FTimeout, MinReadyTimeout).count() / 1000) + " s");
        Slot.Process->Kill();
        Slot.Process->Reap(true);
    }
}

void TScanPool::Finish(TScanSlot& Slot)
{
    // Reports written just before the end are still in the socket.
    ReadReports(Slot);
    std::deque<TSent> Rest = std::move(Slot.Sent);
    // Where it was, from the board: a scanner that did not write the first request's id there
    // had not begun that file.
    std::uint32_t BoardId = 0;
    TVetStage Stage = TVetStage::Loading;
    const bool InFile = !Rest.empty() && ScanProtocol::ReadBoardWord(Slot.Process->BoardWord(), BoardId, Stage)
        && BoardId == Rest.front().Id;
    if (!Slot.Broken.empty()) {
        Stop("the plugin scanner " + FProgram + " cannot work: " + Slot.Broken);
    } else if (InFile) {
        const TSent Current = Rest.front();
        Rest.pop_front();
        FDecided[Current.Index] = true;
        TVetVerdict& Verdict = (*FVerdicts)[Current.Index];
        Verdict.Stage = Stage;
        if (Slot.Garbled) {
            Verdict.Outcome = TVetOutcome::Failed;
            Verdict.Message = "garbled the scanner's reports to its parent";
        } else if (Slot.TimedOut) {
            Verdict.Outcome = TVetOutcome::NoAnswer;
            Verdict.WaitedSeconds = static_cast<double>(FTimeout.count()) / 1000.0;
        } else if (Slot.Verdicts > 0 && !Current.Alone) {
            // What killed the scanner may have been left by a file it vetted before this one:
            // the verdict comes from a scanner that vets this file first.
            Requeue(Current.Index, true);
        } else if (!Slot.Process->StatusKnown()) {
            Verdict.Outcome = TVetOutcome::Exited;
            Verdict.ExitStatus = -1;
        } else if (WIFSIGNALED(Slot.Process->Status())) {
            Verdict.Outcome = TVetOutcome::Crashed;
            Verdict.Signal = WTERMSIG(Slot.Process->Status());
        } else {
            Verdict.Outcome = TVetOutcome::Exited;
            Verdict.ExitStatus = WEXITSTATUS(Slot.Process->Status());
        }
    } else if (!Slot.Closed || !Rest.empty()) {
        if (!Slot.Ready)
            Stop("the plugin scanner " + FProgram + " ended before it was ready (" + StatusText(*Slot.Process) + ")");
        else if (++FUnexplained >= MaxUnexplained)
            Stop("the plugin scanner " + FProgram + " keeps ending between files (" + StatusText(*Slot.Process) + ")");
    }
    for (const TSent& Sent : Rest)
        Requeue(Sent.Index, Sent.Alone);
}

void TScanPool::StartTiming(TScanSlot& Slot, std::chrono::steady_clock::time_point Now)
{
    if (Slot.Ready && !Slot.Timing && !Slot.Sent.empty()) {
        Slot.Timing = true;
        Slot.FileBy = Now + FTimeout;
    }
}

void TScanPool::Requeue(std::size_t Index, bool Alone)
{
    FDecided[Index] = false;
    FPending[Index] = Alone;
}

void TScanPool::Stop(const AnsiString& Problem)
{
    if (FStopped)
        return;
    FStopped = true;
    FProblem = Problem;
}

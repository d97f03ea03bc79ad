#include "ScanPool.h"

#include "ScannerProcess.h"
#include "ScannerStarter.h"

#include <algorithm>
#include <cerrno>
#include <deque>

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>

namespace {

// Requests a scanner holds at once. One: a plugin, which can write on the scanner's socket in
// the scanner's own words, never runs while another file's request is out, so no verdict it
// forges can stand for another file; each file costs the scanner a round trip to its parent.
constexpr std::size_t Ahead = 1;
// Requests sent at once to a scanner whose process outside its PID namespace holds them and
// hands the scanner one at a time (scanner/ScanRelay.h), so that a plugin still sees its own
// request only, and the parent writes and wakes once for several files.
constexpr std::size_t RelayedAhead = 8;
// A scanner keeps every module it loaded mapped; a fresh one takes over after this many.
constexpr int Retire = 1000;
// A scanner that keeps ending between files, with no file to blame, is not started again.
constexpr int MaxUnexplained = 3;
// Beyond this, on the machines measured, more scanners cost more than they save: scanners that
// hold several files each outpace a host's loading with this many.
constexpr int MaxScanners = 8;
constexpr std::chrono::seconds MinReadyTimeout{30};
constexpr std::chrono::seconds CloseGrace{5};
// A scanner has nothing left to do once its socket is closed but end.
constexpr std::chrono::seconds EndGrace{2};
// How long files may wait queued behind one under way before an idle scanner takes them:
// ordinary files take well under a millisecond, so this is rarely reached by one that ends.
constexpr std::chrono::milliseconds MaxPatience{20};

struct TSent {
    std::uint32_t Id = 0;
    std::size_t Index = 0;
    bool Alone = false;
    // Given back to be handed out again; the scanner skips it unless it began it already, and
    // its verdict, if one comes, counts for nothing.
    bool Withdrawn = false;
};

} // namespace

struct TScanSlot {
    using TClock = std::chrono::steady_clock;

    std::unique_ptr<TScannerProcess> Process;
    ScanProtocol::TFrameReader Reader;
    std::deque<TSent> Sent; // in the order the scanner works through them
    std::size_t Holds = Ahead;  // requests it may hold at once
    std::string Outgoing;       // requests given in this step, not yet sent
    std::size_t Given = 0;      // how many
    int SentTotal = 0;
    int Verdicts = 0;
    bool Ready = false;
    bool Ended = false;    // its end of the socket is closed
    bool Closed = false;   // told that no more requests come
    bool TimedOut = false; // killed for taking too long over a file
    bool Garbled = false;  // sent something that is not a report
    bool Retired = false;  // its last verdict is in; nothing more it says is believed
    bool Lingered = false; // killed for living on with its socket closed
    bool Killed = false;   // waits to be reaped
    AnsiString Unusable;   // why no file can be vetted with this program
    // The file of the first request in Sent is under way, as far as the parent can tell: the
    // scanner is ready and has said its verdict on every request before it. FileBy is then
    // its deadline; the board tells whether the scanner did begin it.
    bool Timing = false;
    TClock::time_point Spawned;
    TClock::time_point ReadyBy;
    TClock::time_point Begun;
    TClock::time_point FileBy;
    TClock::time_point CloseBy;
    TClock::time_point EndBy;
    short SocketEvents = 0;
    short ExitEvents = 0;

    bool Usable() const noexcept
    {
        return !Closed && !Ended && !Garbled && !Retired && !Killed && Unusable.empty();
    }
    std::size_t Live() const noexcept
    {
        return static_cast<std::size_t>(
            std::count_if(Sent.begin(), Sent.end(), [](const TSent& Entry) { return !Entry.Withdrawn; }));
    }
    TClock::time_point Deadline() const
    {
        auto Nearest = TClock::time_point::max();
        if (Killed)
            return Nearest;
        if (Timing)
            Nearest = std::min(Nearest, FileBy);
        if (Closed)
            Nearest = std::min(Nearest, CloseBy);
        if (!Ready)
            Nearest = std::min(Nearest, ReadyBy);
        if (Ended && !Timing)
            Nearest = std::min(Nearest, EndBy);
        return Nearest;
    }
};

namespace {

AnsiString StatusText(const TScanSlot& Slot)
{
    if (Slot.Lingered)
        return "closed its socket and did not end";
    const TScannerProcess& Process = *Slot.Process;
    if (!Process.StatusKnown())
        return "status unknown";
    const int Status = Process.Status();
    if (WIFSIGNALED(Status))
        return SignalName(WTERMSIG(Status));
    return "exit status " + std::to_string(WEXITSTATUS(Status));
}

} // namespace

TScanPool::TScanPool(AnsiString Program, TScannerSandbox Sandbox, std::chrono::milliseconds Timeout, int Scanners)
    : FProgram(std::move(Program))
    , FSandbox(std::move(Sandbox))
    , FTimeout(Timeout)
    , FPatience(std::clamp<std::chrono::milliseconds>(Timeout / 4, std::chrono::milliseconds(1), MaxPatience))
    , FMaxScanners(Scanners > 0 ? Scanners : DefaultScanners())
{
}

TScanPool::~TScanPool()
{
    // All at once, so that their ends overlap; each is reaped as its slot goes.
    for (auto& Slot : FSlots)
        Slot->Process->Kill();
}

int TScanPool::DefaultScanners()
{
    cpu_set_t Allowed;
    CPU_ZERO(&Allowed);
    int Cpus = 1;
    if (sched_getaffinity(0, sizeof Allowed, &Allowed) == 0)
        Cpus = CPU_COUNT(&Allowed);
    return std::clamp(Cpus, 1, MaxScanners);
}

void TScanPool::Adopt(std::shared_ptr<TScannerStarter> Starter)
{
    if (!FStarter)
        FStarter = std::move(Starter);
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
    if (!FPending.empty() && !FStarter)
        FStarter = std::make_shared<TScannerStarter>(FProgram, FSandbox, static_cast<int>(FWant));
}

bool TScanPool::Step(bool Block)
{
    if (!FRunning)
        return false;
    TakeStarted();
    if (!Starting())
        StartScanners(FWant);
    Rebalance(TClock::now());
    // One file to each scanner in turn, so that files next to each other in walk order are
    // worked on at once; then what each was given goes in one write.
    for (bool Gave = true; Gave;) {
        Gave = false;
        for (auto& Slot : FSlots)
            Gave = Give(*Slot) || Gave;
    }
    for (auto& Slot : FSlots)
        Feed(*Slot);
    if (!FSlots.empty() || Starting()) {
        if (Block || !MayWait())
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

bool TScanPool::MayWait() const
{
    if (Starting())
        return false;
    const auto Now = TClock::now();
    if (SlowBy(Now) <= Now)
        return false;
    // A look before the host runs out of verdicts in hand, so that the files sent then are
    // done by the time it wants them.
    const std::size_t Soon = FAsked + 2 * FSlots.size();
    if (Soon < FDecided.size() && !FDecided[Soon])
        return false;
    return std::all_of(FSlots.begin(), FSlots.end(), [Now](const auto& Slot) {
        return Slot->Ready && Slot->Usable() && Slot->Holds > 1 && Slot->Live() > Slot->Holds / 2 && Now < Slot->Deadline();
    });
}

bool TScanPool::Decided(std::size_t Index) const noexcept
{
    FAsked = Index;
    return Index >= FDecided.size() || FDecided[Index];
}

void TScanPool::StartScanners(std::size_t Want)
{
    while (!FStopped && FSlots.size() < Want) {
        // Only for files that the scanners running now cannot take. Files queued behind one
        // that is taking its time wait as much as those not handed out: a new scanner takes
        // some of them over once it has nothing to do.
        std::size_t Room = 0;
        std::size_t Fresh = 0;
        std::size_t Waiting = 0;
        const auto Now = TClock::now();
        for (const auto& Slot : FSlots) {
            if (Slot->Usable() && Slow(*Slot, Now))
                Waiting += std::max<std::size_t>(Slot->Live(), 1) - 1;
            if (!Slot->Usable() || Slow(*Slot, Now))
                continue;
            Room += Slot->Holds - std::min(Slot->Holds, Slot->Live());
            Fresh += Slot->SentTotal == 0 ? 1 : 0;
        }
        std::size_t Alone = 0;
        for (const auto& [Index, MustBeFirst] : FPending)
            Alone += MustBeFirst ? 1 : 0;
        Waiting += FPending.size() - Alone;
        if (Waiting <= Room && Alone <= Fresh)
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
    Slot->Spawned = TScanSlot::TClock::now();
    Slot->ReadyBy = Slot->Spawned + std::max<std::chrono::milliseconds>(FTimeout, MinReadyTimeout);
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

bool TScanPool::Idle(const TScanSlot& Slot) const
{
    return Slot.Ready && Slot.Usable() && Slot.Live() == 0 && Slot.SentTotal < Retire && !HasWorkFor(Slot);
}

void TScanPool::Rebalance(TClock::time_point Now)
{
    if (std::none_of(FSlots.begin(), FSlots.end(), [this](const auto& Slot) { return Idle(*Slot); }))
        return;
    for (auto& Slot : FSlots) {
        // A scanner that is taking its time to start gives back the file it was sent ahead.
        const bool Starting = !Slot->Ready && Now >= Slot->Spawned + FPatience;
        if (Slot->Killed || !(Slow(*Slot, Now) || Starting))
            continue;
        // The first live request is the one under way; about half of those behind it move.
        std::vector<TSent*> Behind;
        bool First = !Starting;
        for (TSent& Entry : Slot->Sent) {
            if (Entry.Withdrawn)
                continue;
            if (!First)
                Behind.push_back(&Entry);
            First = false;
        }
        const std::size_t Move = Starting ? Behind.size() : (Behind.size() + 1) / 2;
        std::string Bytes;
        for (std::size_t I = 0; I < Move; ++I) {
            Behind[I]->Withdrawn = true;
            ScanProtocol::AppendRequest(Bytes, {ScanProtocol::TRequestKind::Withdraw, Behind[I]->Id, {}});
            Requeue(Behind[I]->Index, false);
        }
        // A scanner that no longer reads skips nothing; what it says of them counts for nothing.
        if (!Bytes.empty())
            Slot->Process->Send(Bytes);
    }
}

bool TScanPool::MayRebalance() const
{
    return std::any_of(FSlots.begin(), FSlots.end(),
        [](const auto& Slot) { return Slot->Timing && !Slot->Killed && Slot->Live() > 1; });
}

bool TScanPool::Slow(const TScanSlot& Slot, TClock::time_point Now) const
{
    return Slot.Timing && Now >= Slot.Begun + FPatience;
}

TScanPool::TClock::time_point TScanPool::SlowBy(TClock::time_point Now) const
{
    auto Nearest = TClock::time_point::max();
    // Only worth a look where files wait: not handed out, or queued behind that one.
    for (const auto& Slot : FSlots)
        if (Slot->Timing && !Slot->Killed && Slot->Begun + FPatience > Now && (!FPending.empty() || Slot->Live() > 1))
            Nearest = std::min(Nearest, Slot->Begun + FPatience);
    return Nearest;
}

bool TScanPool::Give(TScanSlot& Slot)
{
    const auto Now = TClock::now();
    // A scanner still starting is sent its first file ahead, so that it begins that file as
    // soon as it is ready rather than a round trip later; it holds that one only, so its
    // plugin sees no other request, and what it says counts only once its Ready came first.
    // More wait until it is ready: files queued for one still starting would wait there while
    // ready ones run dry, and the host needs its verdicts in walk order.
    if (!Slot.Usable() || (!Slot.Ready && Slot.SentTotal > 0) || Slot.SentTotal >= Retire || Slow(Slot, Now))
        return false;
    // Nothing may follow a file that is to be vetted on its own until its verdict is in.
    if (std::any_of(Slot.Sent.begin(), Slot.Sent.end(), [](const TSent& Entry) { return Entry.Alone && !Entry.Withdrawn; }))
        return false;
    // A scanner that holds several is given more once it is down to half of them, so that
    // each write carries a few. While others are still starting, it holds one: the host takes
    // the verdicts in walk order, and the next files would wait behind this scanner's.
    const bool Others = std::any_of(FSlots.begin(), FSlots.end(), [](const auto& Other) { return Other->Usable() && !Other->Ready; })
        || (Starting() && FSlots.size() < FWant);
    const std::size_t Holds = Others || !Slot.Ready ? 1 : Slot.Holds;
    const std::size_t Live = Slot.Live();
    if (Slot.Given == 0 && Live > Holds / 2)
        return false;
    // No scanner holds more than its share of what is left, so that none started goes
    // without a file.
    std::size_t Open = Starting() && FSlots.size() < FWant ? FWant - FSlots.size() : 0;
    std::size_t Left = FPending.size();
    for (const auto& Other : FSlots) {
        if (!Other->Usable() || Slow(*Other, Now))
            continue;
        ++Open;
        Left += Other->Live();
    }
    const std::size_t Share = std::clamp<std::size_t>((Left + Open - 1) / std::max<std::size_t>(Open, 1), 1, Holds);
    if (Live >= Share)
        return false;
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
        return false;
    const TSent Sent{NewId(), Pick->first, Pick->second};
    ScanProtocol::AppendRequest(Slot.Outgoing, {ScanProtocol::TRequestKind::Scan, Sent.Id, (*FVerdicts)[Sent.Index].Path});
    FPending.erase(Pick);
    Slot.Sent.push_back(Sent);
    ++Slot.SentTotal;
    ++Slot.Given;
    return true;
}

void TScanPool::Feed(TScanSlot& Slot)
{
    const std::string Bytes = std::move(Slot.Outgoing);
    Slot.Outgoing.clear();
    Slot.Given = 0;
    // What it was given goes out even if it has turned slow since: those files are its now.
    if (!Slot.Usable())
        return;
    if (!Bytes.empty() && !Slot.Process->Send(Bytes)) {
        // It is going; the files it was given go back once it is reaped.
        Slot.Ended = true;
        Slot.EndBy = TScanSlot::TClock::now() + EndGrace;
        return;
    }
    StartTiming(Slot, TScanSlot::TClock::now());
    if (Slow(Slot, TClock::now()))
        return;
    // One with nothing to do stays open while files queued elsewhere may yet come its way. One
    // that is relayed is told as soon as no file is left to hand out and none waits behind
    // another, so that it ends, and its namespace with it, once it is done with the one it has.
    const bool Drained = Slot.Holds > 1 && FPending.empty()
        && std::none_of(FSlots.begin(), FSlots.end(), [](const auto& Other) { return Other->Usable() && Other->Live() > 1; });
    if ((Slot.Live() == 0 && !HasWorkFor(Slot) && !MayRebalance()) || Drained) {
        Slot.Process->CloseRequests();
        Slot.Closed = true;
        Slot.CloseBy = TScanSlot::TClock::now() + (Slot.Ready ? std::chrono::milliseconds(CloseGrace)
                                                              : std::max<std::chrono::milliseconds>(FTimeout, MinReadyTimeout));
    }
}

void TScanPool::Wait(bool Block)
{
    const auto Now = TScanSlot::TClock::now();
    auto Nearest = SlowBy(Now);
    bool Quick = false;
    std::vector<pollfd> Fds;
    std::vector<std::pair<TScanSlot*, bool>> Owners; // slot, and whether the entry is its exit descriptor
    for (auto& Slot : FSlots) {
        Slot->SocketEvents = 0;
        Slot->ExitEvents = 0;
        Nearest = std::min(Nearest, Slot->Deadline());
        if (!Slot->Ended && !Slot->Killed) {
            Fds.push_back({Slot->Process->Socket(), POLLIN, 0});
            Owners.emplace_back(Slot.get(), false);
        }
        if (Slot->Process->ExitFd() >= 0) {
            Fds.push_back({Slot->Process->ExitFd(), POLLIN, 0});
            Owners.emplace_back(Slot.get(), true);
        } else if (Slot->Ended || Slot->Closed || Slot->Killed) {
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
    if (Slot.Garbled || Slot.Retired || !Slot.Unusable.empty())
        return;
    const auto Now = TScanSlot::TClock::now();
    if (Slot.Process->Receive(Slot.Reader) == TScannerProcess::TReceived::End && !Slot.Ended) {
        Slot.Ended = true;
        Slot.EndBy = Now + EndGrace;
    }
    std::string Body;
    ScanProtocol::TReport Report;
    while (!Slot.Garbled && !Slot.Retired && Slot.Unusable.empty() && Slot.Reader.Next(Body)) {
        if (!ScanProtocol::DecodeReport(Body, Report)) {
            Slot.Garbled = true;
            break;
        }
        switch (Report.Kind) {
        case ScanProtocol::TKind::Ready:
            if (Slot.Ready) {
                Slot.Garbled = true;
                break;
            }
            if (Report.Version != ScanProtocol::Version) {
                Slot.Unusable = "the plugin scanner " + FProgram + " speaks protocol version "
                    + std::to_string(Report.Version) + ", not " + std::to_string(ScanProtocol::Version);
                break;
            }
            // Only the first. They lie where no plugin reaches them (ScannerSandbox.h): the
            // scanner may have begun the file sent ahead.
            FProtections &= Slot.Process->Protections();
            if (Slot.Process->Relayed())
                Slot.Holds = RelayedAhead;
            Slot.Ready = true;
            FAnyReady = true;
            StartTiming(Slot, Now);
            break;
        case ScanProtocol::TKind::Broken:
            Slot.Unusable = "the plugin scanner " + FProgram + " cannot work: " + Report.Problem;
            break;
        case ScanProtocol::TKind::Verdict: {
            // Withdrawn requests before it were skipped; any other order is not the scanner's.
            auto It = Slot.Sent.begin();
            while (It != Slot.Sent.end() && It->Id != Report.Id && It->Withdrawn)
                ++It;
            if (!Slot.Ready || It == Slot.Sent.end() || It->Id != Report.Id) {
                Slot.Garbled = true;
                break;
            }
            const TSent Sent = *It;
            Slot.Sent.erase(Slot.Sent.begin(), It + 1);
            ++Slot.Verdicts;
            Slot.Timing = false;
            if (!Sent.Withdrawn) {
                FDecided[Sent.Index] = true;
                // The file is the one this end asked about, by name and path.
                TVetVerdict& Verdict = (*FVerdicts)[Sent.Index];
                Report.Verdict.FileName = std::move(Verdict.FileName);
                Report.Verdict.Path = std::move(Verdict.Path);
                Verdict = std::move(Report.Verdict);
            }
            if (Report.Last)
                Slot.Retired = true;
            else
                StartTiming(Slot, Now);
            break;
        }
        }
    }
}

std::uint32_t TScanPool::NewId()
{
    for (;;) {
        const std::uint32_t Id = FRandom();
        // Zero names no request on the stage board.
        if (Id != 0 && FIds.insert(Id).second)
            return Id;
    }
}

void TScanPool::Handle(TScanSlot& Slot)
{
    if (Slot.SocketEvents)
        ReadReports(Slot);
    if (Slot.Killed) {
        if (Slot.ExitEvents || Slot.Process->ExitFd() < 0)
            Slot.Process->Reap(false);
        return;
    }
    const auto Kill = [&Slot] {
        // Reaped once its end is seen, not waited for here.
        Slot.Process->Kill();
        Slot.Killed = true;
        Slot.Timing = false;
        Slot.Process->Reap(false);
    };
    if (Slot.Garbled || !Slot.Unusable.empty()) {
        // Nothing more it says can be trusted.
        Kill();
        return;
    }
    const auto Now = TScanSlot::TClock::now();
    // One that gave its last verdict ends by itself, and ends its namespace with whatever its
    // plugins left running there before its parent learns of its end; killed, it would leave
    // them to end a moment later. It is killed only when it does not end in time.
    if (Slot.Retired && !Slot.Ended) {
        Slot.Ended = true;
        Slot.EndBy = Now + EndGrace;
    }
    // Without a descriptor that tells of its end, a closed stream is the sign to look.
    if ((Slot.ExitEvents || Slot.Ended || (Slot.Process->ExitFd() < 0 && Slot.Closed)) && Slot.Process->Reap(false))
        return;
    if (Now < Slot.Deadline())
        return;
    // One whose socket is closed can say nothing more: whatever deadline came, it lingered.
    Slot.Lingered = Slot.Ended;
    if (Slot.Timing && Now >= Slot.FileBy)
        Slot.TimedOut = true;
    else if (!Slot.Ready && !Slot.Closed && Now >= Slot.ReadyBy)
        Stop("the plugin scanner " + FProgram + " did not start within "
            + std::to_string(std::max<std::chrono::milliseconds>(FTimeout, MinReadyTimeout).count() / 1000) + " s");
    Kill();
}

void TScanPool::Finish(TScanSlot& Slot)
{
    // Reports written just before the end are still in the socket.
    ReadReports(Slot);
    std::deque<TSent> Rest = std::move(Slot.Sent);
    // Where it was, from the board: a scanner that did not write the id of the request it had
    // to begin next there had not begun it. Withdrawn requests before that one it may have
    // skipped, or begun.
    std::uint32_t BoardId = 0;
    TVetStage Stage = TVetStage::Loading;
    const bool OnBoard = ScanProtocol::ReadBoardWord(Slot.Process->BoardWord(), BoardId, Stage);
    auto At = Rest.begin();
    while (At != Rest.end() && At->Withdrawn && !(OnBoard && At->Id == BoardId))
        ++At;
    const bool InFile = OnBoard && At != Rest.end() && At->Id == BoardId && !Slot.Retired;
    if (InFile)
        Rest.erase(Rest.begin(), At);
    if (!Slot.Unusable.empty()) {
        Stop(Slot.Unusable);
    } else if (InFile) {
        const TSent Current = Rest.front();
        Rest.pop_front();
        TVetVerdict& Verdict = (*FVerdicts)[Current.Index];
        if (Current.Withdrawn) {
            // Another scanner has it.
        } else if (Slot.TimedOut) {
            FDecided[Current.Index] = true;
            Verdict.Stage = Stage;
            Verdict.Outcome = TVetOutcome::NoAnswer;
            Verdict.WaitedSeconds = static_cast<double>(FTimeout.count()) / 1000.0;
        } else if (Slot.Verdicts > 0 && !Current.Alone) {
            // What garbled the reports or killed the scanner may have been left by a file it
            // vetted before this one: the verdict comes from a scanner that vets this file first.
            Requeue(Current.Index, true);
        } else {
            FDecided[Current.Index] = true;
            Verdict.Stage = Stage;
            if (Slot.Garbled) {
                Verdict.Outcome = TVetOutcome::Failed;
                Verdict.Message = ScanProtocol::GarbledMessage;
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
        }
    } else if (!Slot.Retired) {
        const bool Live = std::any_of(Rest.begin(), Rest.end(), [](const TSent& Entry) { return !Entry.Withdrawn; });
        if (!Live && Slot.Closed) {
            // Ended once told that no file comes.
        } else if (!Slot.Ready) {
            Stop("the plugin scanner " + FProgram
                + (Slot.Garbled ? AnsiString(" sent what is not a report before it was ready")
                                : " ended before it was ready (" + StatusText(Slot) + ")"));
        } else if (++FUnexplained >= MaxUnexplained) {
            Stop("the plugin scanner " + FProgram + " keeps ending between files (" + StatusText(Slot) + ")");
        }
    }
    for (const TSent& Sent : Rest)
        if (!Sent.Withdrawn)
            Requeue(Sent.Index, Sent.Alone);
}

void TScanPool::StartTiming(TScanSlot& Slot, std::chrono::steady_clock::time_point Now)
{
    if (Slot.Ready && !Slot.Timing && !Slot.Sent.empty() && !Slot.Killed && !Slot.Retired) {
        Slot.Timing = true;
        Slot.Begun = Now;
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

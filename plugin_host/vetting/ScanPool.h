#pragma once

// Not part of the kit's API: files spread over several scanner processes at once.

#include <PluginVetter.h>
#include <ScannerSandbox.h>

#include <chrono>
#include <map>
#include <random>
#include <unordered_set>
#include <memory>
#include <vector>

struct TScanSlot;
class TScannerProcess;
class TScannerStarter;

class TScanPool {
public:
    // Scanners: at most this many at once; 0 or less, one per CPU this process may run on,
    // at most 8.
    TScanPool(AnsiString Program, TScannerSandbox Sandbox, std::chrono::milliseconds Timeout, int Scanners);
    ~TScanPool();
    TScanPool(const TScanPool&) = delete;
    TScanPool& operator=(const TScanPool&) = delete;

    // What Scanners 0 means here: the CPUs this process may use, from 1 to 4.
    static int DefaultScanners();

    // Scanners started ahead of the run (see TVetOptions::StartEarly), used before any other.
    void Adopt(std::shared_ptr<TScannerStarter> Starter);

    // Vets Verdicts[I] (by its Path) for each I in Indices and fills in its outcome, in steps,
    // so that a host loads while the scanners work. A file whose scanner died is given the
    // verdict of the stage it was in, once a scanner that vetted nothing before it has seen
    // it; a new scanner goes on with the files that remain. Files no scanner could look at
    // stay NotVetted. Verdicts must outlive the run and keep its size.
    void Begin(std::vector<TVetVerdict>& Verdicts, const std::vector<std::size_t>& Indices);
    // Takes what the scanners said and gives them more; Block waits for something to happen.
    // False once every file has its verdict.
    bool Step(bool Block);
    // A descriptor that, once readable, ends a blocking Step early; the pool neither reads nor
    // closes it. -1: there is none to be had, so a blocking Step returns every few milliseconds.
    void SetInterrupt(int Fd) noexcept
    {
        FInterruptible = true;
        FInterrupt = Fd;
    }
    // True once the verdict of Verdicts[Index] is final.
    bool Decided(std::size_t Index) const noexcept;

    int Started() const noexcept { return FStarted; }
    // True when at least one scanner was ready to work.
    bool AnyReady() const noexcept { return FAnyReady; }
    // In force in every scanner that was ready; 0 when none was.
    TVetProtections Protections() const noexcept { return FAnyReady ? FProtections : 0; }
    // Why vetting stopped short, or empty.
    const AnsiString& Problem() const noexcept { return FProblem; }

private:
    using TClock = std::chrono::steady_clock;

    void StartScanners(std::size_t Want);
    void AddSlot(std::unique_ptr<TScannerProcess> Process);
    // Takes over what the starter has started; once it is done, further scanners start here.
    void TakeStarted();
    bool Starting() const noexcept { return FStarter && !FStarterDone; }
    // Gives the scanner one more file, if it may take one; Feed then sends what it was given.
    bool Give(TScanSlot& Slot);
    void Feed(TScanSlot& Slot);
    bool HasWorkFor(const TScanSlot& Slot) const;
    // Files queued behind one that has been under way a while go back to be handed out
    // again, when a scanner sits idle for want of them.
    void Rebalance(TClock::time_point Now);
    // A scanner whose file has been under way longer than FPatience is given no more.
    bool Slow(const TScanSlot& Slot, TClock::time_point Now) const;
    // When the next scanner turns slow while files wait, or max.
    TClock::time_point SlowBy(TClock::time_point Now) const;
    bool MayRebalance() const;
    bool Idle(const TScanSlot& Slot) const;
    // True when a look without waiting can be left out: every scanner holds files enough to go
    // on with, and no deadline has come. Their verdicts are then read once the host wants one
    // that is not in, several at a time.
    bool MayWait() const;
    void Wait(bool Block);
    void ReadReports(TScanSlot& Slot);
    void Handle(TScanSlot& Slot);
    void Finish(TScanSlot& Slot);
    // The first request the scanner holds counts as begun from Now, once it is ready for it.
    void StartTiming(TScanSlot& Slot, TClock::time_point Now);
    void Requeue(std::size_t Index, bool Alone);
    void Stop(const AnsiString& Problem);

    AnsiString FProgram;
    TScannerSandbox FSandbox;
    TVetProtections FProtections = VetProtection::All;
    bool FInterruptible = false;
    int FInterrupt = -1;
    std::chrono::milliseconds FTimeout;
    std::chrono::milliseconds FPatience;
    int FMaxScanners;
    std::vector<TVetVerdict>* FVerdicts = nullptr;
    std::map<std::size_t, bool> FPending; // index -> must be the first file of a fresh scanner
    std::vector<bool> FDecided;
    mutable std::size_t FAsked = 0; // the last index the host asked about
    std::size_t FWant = 1;
    bool FRunning = false;
    // Before the slots, so that it goes after them: its thread is their parent.
    std::shared_ptr<TScannerStarter> FStarter;
    bool FStarterDone = false;
    std::vector<std::unique_ptr<TScanSlot>> FSlots;
    // A request's id is drawn at random: a plugin, which can write on its scanner's socket in
    // the scanner's own words and can read its own request's id, cannot tell another's.
    std::uint32_t NewId();
    std::random_device FRandom;
    std::unordered_set<std::uint32_t> FIds;
    int FStarted = 0;
    int FUnexplained = 0;
    bool FAnyReady = false;
    bool FStopped = false;
    AnsiString FProblem;
};

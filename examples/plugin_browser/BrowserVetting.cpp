/*
 * A worker thread runs one vetting run over the paths and stores each verdict at its path's index,
 * while the browser's thread waits in short slices and pumps between them. FLock guards the ready
 * count, the flags, the run pointer and the report, and FChanged announces progress. Cancelling
 * sets a flag the worker reads after each verdict and also reaches into the run itself, so a
 * blocked wait ends.
 */
#include "BrowserVetting.h"

#include <platform/SysUtils.h>

#include <chrono>
#include <utility>


namespace {

// Short enough for the window to feel live, long enough to cost nothing while a scanner works.
constexpr std::chrono::milliseconds PumpEvery{15};

} // namespace

TBrowserVetting::TBrowserVetting(const TVetOptions& Options, std::vector<AnsiString> Paths)
    : FOptions(Options)
    , FPaths(std::move(Paths))
    , FVerdicts(FPaths.size())
{
    FNames.reserve(FPaths.size());
    for (const AnsiString& Path : FPaths)
        FNames.push_back(ExtractFileName(Path));
    // Started last, because the worker reads FNames without the lock.
    FWorker = std::thread([this] { Work(); });
}

TBrowserVetting::~TBrowserVetting()
{
    Cancel();
    FWorker.join();
}

void TBrowserVetting::Cancel()
{
    // The worker never holds the lock while it waits on the run, so the run lets go promptly.
    const std::lock_guard<std::mutex> Guard(FLock);
    FStop = true;
    if (FRun)
        FRun->Cancel();
}

void TBrowserVetting::Work()
{
    // Every use of the run but Cancel stays on this thread.
    TPluginVetter Vetter(FOptions);
    std::unique_ptr<TVetRun> Run = Vetter.StartFiles(FPaths);
    bool Stopped = false;
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        FRun = Run.get();
        // A Cancel that came before FRun was published found no run to stop, so it is passed on
        // here.
        if (FStop)
            Run->Cancel();
    }
    for (std::size_t Index = 0; Index < FPaths.size() && !Stopped; ++Index) {
        const TVetVerdict* Verdict = Run->Wait(FNames[Index]);
        const std::lock_guard<std::mutex> Guard(FLock);
        if (Verdict)
            FVerdicts[Index] = *Verdict;
        ++FReady;
        Stopped = FStop;
        FChanged.notify_all();
    }
    TVetReport Report = Stopped ? TVetReport{} : Run->Finish();
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        // Cleared under the lock before the run is freed, so Cancel cannot reach a dead run.
        FRun = nullptr;
    }
    Run.reset();
    const std::lock_guard<std::mutex> Guard(FLock);
    FReport = std::move(Report);
    FEnded = true;
    FChanged.notify_all();
}

void TBrowserVetting::WaitUntil(const std::function<bool()>& Done, const std::function<void()>& Pump)
{
    std::unique_lock<std::mutex> Lock(FLock);
    while (!Done()) {
        if (Pump) {
            // Pump may call Cancel, which takes this same non-recursive mutex.
            Lock.unlock();
            Pump();
            Lock.lock();
        }
        FChanged.wait_for(Lock, PumpEvery, Done);
    }
}

const TVetVerdict* TBrowserVetting::Wait(const AnsiString& FileName, const std::function<void()>& Pump)
{
    std::size_t Index = FNames.size();
    // Starts after the last hit and wraps: with three names and FNextFind 2 it tries 2, 0, 1.
    for (std::size_t Step = 0; Step < FNames.size(); ++Step) {
        const std::size_t At = (FNextFind + Step) % FNames.size();
        if (FNames[At] == FileName) {
            Index = At;
            break;
        }
    }
    if (Index == FNames.size())
        return nullptr;
    FNextFind = Index + 1;
    WaitUntil([&] { return FReady > Index || FEnded; }, Pump);
    const std::lock_guard<std::mutex> Guard(FLock);
    // The worker ended before reaching this file.
    if (FReady <= Index)
        return nullptr;
    return &FVerdicts[Index];
}

TVetReport TBrowserVetting::Finish(const std::function<void()>& Pump)
{
    WaitUntil([&] { return FEnded; }, Pump);
    const std::lock_guard<std::mutex> Guard(FLock);
    return std::move(FReport);
}

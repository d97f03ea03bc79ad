#include "ScannerStarter.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <thread>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

TScannerStarter::TScannerStarter(AnsiString Program, TScannerSandbox Sandbox, int Count)
    : FEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    Count = std::max(Count, 0);
    FShared = std::make_shared<TShared>(std::move(Program), std::move(Sandbox), FEvent, Count);
    sigset_t All;
    sigfillset(&All);
    sigset_t Before;
    // The new threads start with the mask in force here.
    pthread_sigmask(SIG_SETMASK, &All, &Before);
    try {
        if (Count > 0)
            std::thread(&TScannerStarter::Run, FShared, Count - 1).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &Before, nullptr);
        if (FEvent >= 0)
            close(FEvent);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &Before, nullptr);
}

TScannerStarter::~TScannerStarter()
{
    std::vector<std::unique_ptr<TScannerProcess>> Left;
    {
        std::unique_lock<std::mutex> Guard(FShared->Lock);
        FShared->Stop = true;
        // A start under way ends with the scanner killed and reaped by its thread, before the
        // owner goes on: no scanner of this object outlives it.
        FShared->Started.wait(Guard, [this] { return FShared->Starting == 0; });
        Left = std::move(FShared->Ready);
    }
    // Killed and reaped while the threads that started them still wait.
    for (auto& Process : Left)
        Process->Kill();
    Left.clear();
    FShared->Stopped.notify_all();
    // The threads hold on to the descriptor's number, not to the descriptor: they write to it
    // only under the lock, before Stop.
    if (FEvent >= 0)
        close(FEvent);
}

void TScannerStarter::Run(std::shared_ptr<TShared> Shared, int Helpers)
{
    // The first thread makes the others, so that the host's own thread makes one only.
    for (int Made = 0; Made < Helpers; ++Made) {
        try {
            std::thread(&TScannerStarter::Run, Shared, 0).detach();
        } catch (...) {
            // Fewer at once, then: the pool starts what it still needs itself.
            const std::lock_guard<std::mutex> Guard(Shared->Lock);
            Shared->Pending -= Helpers - Made;
            break;
        }
    }
    std::unique_lock<std::mutex> Guard(Shared->Lock);
    // Once one failed, the others would most likely fail the same way.
    if (!Shared->Stop && Shared->Problem.empty()) {
        ++Shared->Starting;
        Guard.unlock();
        AnsiString Problem;
        std::unique_ptr<TScannerProcess> Process = TScannerProcess::Start(Shared->Program, Shared->Sandbox, Problem);
        Guard.lock();
        if (Process && Shared->Stop) {
            // Nobody takes it any more.
            Guard.unlock();
            Process.reset();
            Guard.lock();
        } else if (Process) {
            Shared->Ready.push_back(std::move(Process));
        } else if (Shared->Problem.empty()) {
            Shared->Problem = std::move(Problem);
        }
        if (--Shared->Starting == 0)
            Shared->Started.notify_all();
    }
    --Shared->Pending;
    if (!Shared->Stop && Shared->Event >= 0) {
        const std::uint64_t One = 1;
        [[maybe_unused]] const ssize_t Put = write(Shared->Event, &One, sizeof One);
    }
    // The thread that started a scanner lives as long as the scanner may run.
    Shared->Stopped.wait(Guard, [&Shared] { return Shared->Stop; });
}

bool TScannerStarter::Take(std::vector<std::unique_ptr<TScannerProcess>>& Into, AnsiString& Problem)
{
    const std::lock_guard<std::mutex> Guard(FShared->Lock);
    if (FEvent >= 0) {
        std::uint64_t Count = 0;
        [[maybe_unused]] const ssize_t Got = read(FEvent, &Count, sizeof Count);
    }
    for (auto& Process : FShared->Ready)
        Into.push_back(std::move(Process));
    FShared->Ready.clear();
    if (FShared->Pending > 0)
        return false;
    Problem = FShared->Problem;
    return true;
}

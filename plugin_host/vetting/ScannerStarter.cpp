#include "ScannerStarter.h"

#include <csignal>
#include <cstdint>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

TScannerStarter::TScannerStarter(AnsiString Program, TScannerSandbox Sandbox, int Count)
    : FEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    sigset_t All;
    sigfillset(&All);
    sigset_t Before;
    // The new thread starts with the mask in force here.
    pthread_sigmask(SIG_SETMASK, &All, &Before);
    try {
        FThread = std::thread(&TScannerStarter::Run, this, std::move(Program), std::move(Sandbox), Count);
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
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        FStop = true;
    }
    FStopped.notify_one();
    FThread.join();
    FReady.clear();
    if (FEvent >= 0)
        close(FEvent);
}

void TScannerStarter::Run(AnsiString Program, TScannerSandbox Sandbox, int Count)
{
    for (int I = 0; I < Count; ++I) {
        {
            const std::lock_guard<std::mutex> Guard(FLock);
            if (FStop)
                break;
        }
        AnsiString Problem;
        std::unique_ptr<TScannerProcess> Process = TScannerProcess::Start(Program, Sandbox, Problem);
        const std::lock_guard<std::mutex> Guard(FLock);
        if (!Process) {
            FProblem = std::move(Problem);
            break;
        }
        FReady.push_back(std::move(Process));
        Signal();
    }
    std::unique_lock<std::mutex> Guard(FLock);
    FDone = true;
    Signal();
    FStopped.wait(Guard, [this] { return FStop; });
}

void TScannerStarter::Signal() noexcept
{
    if (FEvent < 0)
        return;
    const std::uint64_t One = 1;
    [[maybe_unused]] const ssize_t Put = write(FEvent, &One, sizeof One);
}

bool TScannerStarter::Take(std::vector<std::unique_ptr<TScannerProcess>>& Into, AnsiString& Problem)
{
    const std::lock_guard<std::mutex> Guard(FLock);
    if (FEvent >= 0) {
        std::uint64_t Count = 0;
        [[maybe_unused]] const ssize_t Got = read(FEvent, &Count, sizeof Count);
    }
    for (auto& Process : FReady)
        Into.push_back(std::move(Process));
    FReady.clear();
    if (!FDone)
        return false;
    Problem = FProblem;
    return true;
}

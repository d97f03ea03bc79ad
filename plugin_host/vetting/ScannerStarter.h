#pragma once

// Not part of the kit's API: the first scanners of a pool, started on a thread of their own.

#include <ScannerProcess.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// posix_spawn holds its caller until the child has been scheduled and begun its exec, which on
// a busy machine takes milliseconds per scanner; a host that waits for that loads nothing.
// The thread stops starting scanners once it has started them all or one failed to start,
// but lives on, asleep, until this object goes: a scanner's parent-death signal comes when the
// thread that started it ends. It blocks every signal, so that none meant for the host runs
// its handler there.
class TScannerStarter {
public:
    TScannerStarter(AnsiString Program, TScannerSandbox Sandbox, int Count);
    // Ends the thread, which kills every scanner it started that still runs; those not taken
    // are reaped here.
    ~TScannerStarter();
    TScannerStarter(const TScannerStarter&) = delete;
    TScannerStarter& operator=(const TScannerStarter&) = delete;

    // Readable while a scanner waits to be taken or once the thread is done; -1 when the
    // kernel gave no such descriptor, so the owner looks again soon.
    int Fd() const noexcept { return FEvent; }
    // Moves the scanners started so far onto Into; true once the thread has started all it
    // will and every one was taken. Problem then says why a start failed, or is empty.
    bool Take(std::vector<std::unique_ptr<TScannerProcess>>& Into, AnsiString& Problem);

private:
    void Run(AnsiString Program, TScannerSandbox Sandbox, int Count);
    void Signal() noexcept;

    int FEvent = -1;
    std::mutex FLock;
    std::condition_variable FStopped;
    std::vector<std::unique_ptr<TScannerProcess>> FReady;
    AnsiString FProblem;
    bool FDone = false;
    bool FStop = false;
    std::thread FThread;
};

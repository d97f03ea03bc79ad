#pragma once

// Not part of the kit's API: the first scanners of a pool, started on threads of their own.

#include <ScannerProcess.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// posix_spawn holds its caller until the child has been scheduled and begun its exec, which on
// a busy machine takes milliseconds per scanner; a host that waits for that loads nothing. One
// thread per scanner starts them all at once rather than one after another, so that the last
// is ready about when the first is. The threads stop starting scanners once one failed to
// start, but live on, asleep, until this object goes: a scanner's parent-death signal comes
// when the thread that started it ends. They block every signal, so that none meant for the
// host runs its handler there.
class TScannerStarter {
public:
    TScannerStarter(AnsiString Program, TScannerSandbox Sandbox, int Count);
    // Kills and reaps the scanners not taken, those whose start is under way included (it waits
    // for their starts to end), then lets the threads end; each scanner taken is to be reaped
    // by then. The host does not wait for the threads to end.
    ~TScannerStarter();
    TScannerStarter(const TScannerStarter&) = delete;
    TScannerStarter& operator=(const TScannerStarter&) = delete;

    // Readable while a scanner waits to be taken or once every thread is done; -1 when the
    // kernel gave no such descriptor, so the owner looks again soon.
    int Fd() const noexcept { return FEvent; }
    // Moves the scanners started so far onto Into; true once the threads have started all they
    // will and every one was taken. Problem then says why a start failed, or is empty.
    bool Take(std::vector<std::unique_ptr<TScannerProcess>>& Into, AnsiString& Problem);

private:
    // What the threads share with this object, which may go before they have ended.
    struct TShared {
        TShared(AnsiString Program, TScannerSandbox Sandbox, int Event, int Count)
            : Program(std::move(Program)), Sandbox(std::move(Sandbox)), Event(Event), Pending(Count) { }
        const AnsiString Program;
        const TScannerSandbox Sandbox;
        const int Event;
        std::mutex Lock;
        std::condition_variable Stopped;
        std::condition_variable Started; // a thread's start, under way at Stop, is over
        std::vector<std::unique_ptr<TScannerProcess>> Ready;
        AnsiString Problem;
        int Pending; // threads that have yet to start theirs
        int Starting = 0; // threads inside a start, with the lock let go
        bool Stop = false;
    };
    // Makes Helpers more threads like it, then starts one scanner and waits for Stop.
    static void Run(std::shared_ptr<TShared> Shared, int Helpers);

    int FEvent = -1;
    std::shared_ptr<TShared> FShared;
};

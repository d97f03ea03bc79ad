#pragma once

// Not part of the kit's API: the process each file is scanned in.
//
// The scanner never runs a plugin's code itself. Each file is loaded in a process forked from
// it for that file alone, before any plugin's code ran there, and that process goes with the
// file. Whatever a file's code does to its process (patches the scanner's code, installs a
// signal handler, keeps a thread, a timer or a child, writes frames of its own making) stays
// there: the next file is loaded in another process, forked from the same clean scanner. A
// file's process never holds the scanner's socket to its parent: it gets its one request on a
// socket of its own, descriptor 3 there, and writes its one verdict back on it, and nothing of
// an earlier file's holds that socket. The scanner and the processes it forks are not
// dumpable, so nothing a plugin starts traces them or writes to their memory.
//
// In a PID namespace of the scanner's own, the next file's process is forked while a file is
// being scanned, so that a file costs the scanner no fork of its own, and whatever a file leaves
// running is ended with the namespace. Without one, each file's process and its process group
// are ended before the next file begins, and what escaped them is left to the caller to see.

#include <ScanProtocol.h>

#include <sys/types.h>

// How a file's process ended its work.
struct TFileEnd {
    enum class TKind {
        Verdict,  // it sent its verdict on the file
        HandOver, // it needs the application object: to be scanned again where that runs
        Garbled,  // it sent something that is not its verdict on the file
        Ended,    // it ended without a verdict; Status is how, as waitpid tells
    };
    TKind Kind = TKind::Ended;
    TVetVerdict Verdict;
    int Status = 0;
};

// The exit status of a file's process that hands its file over to the application object.
inline constexpr int HandOverStatus = 75;

// What a file's process runs: scans the file and writes the verdict frame on Report, or ends
// with HandOverStatus.
using TScanInProcess = void (*)(const ScanProtocol::TRequest& Request, int Report, bool WithApplication);

class TFileProcesses {
public:
    // Ahead: the scanner is in a PID namespace of its own (see above). Scoped: each file's
    // process goes into a Landlock domain of its own, from which it signals no other process
    // of the scanner's and reaches no abstract socket there.
    TFileProcesses(TScanInProcess Scan, bool Ahead, bool Scoped);
    ~TFileProcesses();
    TFileProcesses(const TFileProcesses&) = delete;
    TFileProcesses& operator=(const TFileProcesses&) = delete;

    // Scans the file in a process of its own and waits for it; the file's process and its
    // process group are ended once its verdict is read.
    TFileEnd Scan(const ScanProtocol::TRequest& Request, bool WithApplication);

private:
    struct TChild {
        pid_t Pid = -1;
        int Socket = -1;
        int PidFd = -1;
        bool WithApplication = false;
        bool Reaped = false;
    };

    bool Fork(TChild& Child, bool WithApplication);
    [[noreturn]] void RunChild(int Socket, bool WithApplication);
    TFileEnd Await(TChild& Child, std::uint32_t Id);
    void Dismiss(TChild& Child);
    void Reap();

    TScanInProcess FScan;
    pid_t FScanner;
    bool FAhead;
    bool FScoped;
    TChild FCurrent;
    TChild FSpare;
    std::vector<pid_t> FDismissed;
};

// Ends this process as Status says a process ended, with the same signal or exit status.
[[noreturn]] void EndAs(int Status);

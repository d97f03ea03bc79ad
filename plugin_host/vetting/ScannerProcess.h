#pragma once

// Not part of the kit's API: one plugin scanner process, seen from its parent.

#include <ScanProtocol.h>
#include <ScannerSandbox.h>

#include <cstdint>
#include <memory>

#include <sys/types.h>

class TScannerProcess {
public:
    // Starts Program with one end of a new socket as its descriptor 3, a new stage board as its
    // descriptor 4, standard input, output and error on /dev/null, every signal at its default
    // and no other descriptor of this process, in a session of its own (unless Sandbox leaves
    // that out) and with Sandbox as its arguments, a private folder made for it included.
    // Null on failure, with Problem saying why.
    static std::unique_ptr<TScannerProcess> Start(const AnsiString& Program, const TScannerSandbox& Sandbox,
        AnsiString& Problem);
    // A process still running is killed and reaped: no scanner outlives its parent's use of it.
    // Its private folder goes with it.
    ~TScannerProcess();
    TScannerProcess(const TScannerProcess&) = delete;
    TScannerProcess& operator=(const TScannerProcess&) = delete;

    int Socket() const noexcept { return FSocket; }
    // Readable once the process has ended; -1 where the kernel offers no such descriptor.
    int ExitFd() const noexcept { return FPidFd; }

    // False when the scanner no longer reads.
    bool Send(const std::string& Bytes);
    enum class TReceived { Data, Nothing, End };
    // Takes what has arrived, without waiting.
    TReceived Receive(ScanProtocol::TFrameReader& Into);
    // Tells the scanner that no more requests come.
    void CloseRequests() noexcept;
    // What the scanner last wrote on its stage board (see ScanProtocol.h).
    std::uint64_t BoardWord() const noexcept;
    // What the scanner said was in force; to be read once it is ready (ScannerSandbox.h).
    TVetProtections Protections() const noexcept;
    // True when the process outside the scanner's namespace said it relays (ScannerSandbox.h);
    // to be read once the scanner is ready.
    bool Relayed() const noexcept;

    void Kill() noexcept;
    // True once the process has ended and was reaped; Wait blocks until then.
    bool Reap(bool Wait);
    bool Reaped() const noexcept { return FReaped; }
    // As waitpid gave it; meaningful once reaped and StatusKnown.
    int Status() const noexcept { return FStatus; }
    // False when something else in this process reaped it first (SIGCHLD ignored, say).
    bool StatusKnown() const noexcept { return FStatusKnown; }

private:
    TScannerProcess(pid_t Pid, int Socket, int PidFd, void* Board, std::string Folder)
        : FPid(Pid), FSocket(Socket), FPidFd(PidFd), FBoard(Board), FFolder(std::move(Folder)) { }

    pid_t FPid;
    int FSocket;
    int FPidFd;
    void* FBoard; // the board's whole file (BoardFileSize bytes), shared with the scanner
    std::string FFolder; // the private folder, or empty
    bool FReaped = false;
    bool FStatusKnown = false;
    int FStatus = 0;
};

// "SIGSEGV", "signal 70" for one without a name.
AnsiString SignalName(int Signal);

#pragma once

#include <ScanProtocol.h>

#include <deque>
#include <string>

// The scanner's end of the socket to its parent. Every report is written out before the
// call returns, so that what the parent has read is all that happened before a crash.
//
// A process, thread or armed timer that a file leaves behind could write into the socket in
// the scanner's name once its verdict is out, so a verdict after which one exists is marked
// Last and ends the scanner's work: the next file gets a scanner of its own.
class TScanChannel {
public:
    explicit TScanChannel(int Fd);
    ~TScanChannel();
    TScanChannel(const TScanChannel&) = delete;
    TScanChannel& operator=(const TScanChannel&) = delete;

    // The next file to scan, past any the parent withdrew. False when the parent closed its
    // end or sent something that is not a request, or once a verdict went out marked Last.
    bool Read(ScanProtocol::TRequest& Request);
    // A parent that is gone ends the scanner at once.
    void Send(const ScanProtocol::TReport& Report);
    // The verdict on request Id, marked Last when the file left something behind.
    void Send(std::uint32_t Id, const TVetVerdict& Verdict);
    // True when a process this one started, or a thread beyond those it had before the first
    // file, still runs, or an interval timer is armed.
    bool LeftBehind();

private:
    // Takes in what has arrived; with Wait, first waits for something to. False at the end.
    bool Fill(bool Wait);
    // Writes FOut whole.
    void Write();
    int Threads();

    int FFd;
    int FStat = -1; // /proc/self/stat, read again for its thread count
    int FBaseThreads = -1;
    bool FEnded = false;
    bool FLast = false;
    ScanProtocol::TFrameReader FIn;
    std::deque<ScanProtocol::TRequest> FQueue;
    std::string FOut;
};

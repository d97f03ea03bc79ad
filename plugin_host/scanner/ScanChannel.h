#pragma once

#include <ScanProtocol.h>

#include <deque>
#include <string>

// The scanner's end of the socket to its parent. Every report is written out before the
// call returns, so that what the parent has read is all that happened before a crash.
//
// A verdict marked Last ends the scanner's work: the next file gets a scanner of its own. The
// scanner marks one so when something a file left behind could still speak in its name.
class TScanChannel {
public:
    explicit TScanChannel(int Fd);
    TScanChannel(const TScanChannel&) = delete;
    TScanChannel& operator=(const TScanChannel&) = delete;

    // The next file to scan, past any the parent withdrew. False when the parent closed its
    // end or sent something that is not a request, or once a verdict went out marked Last.
    bool Read(ScanProtocol::TRequest& Request);
    // A parent that is gone ends the scanner at once.
    void Send(const ScanProtocol::TReport& Report);
    // The verdict on request Id; once one is marked Last, Read reads nothing more.
    void Send(std::uint32_t Id, const TVetVerdict& Verdict, bool Last = false);

private:
    // Takes in what has arrived; with Wait, first waits for something to. False at the end.
    bool Fill(bool Wait);
    // Writes FOut whole.
    void Write();

    int FFd;
    bool FEnded = false;
    bool FLast = false;
    ScanProtocol::TFrameReader FIn;
    std::deque<ScanProtocol::TRequest> FQueue;
    std::string FOut;
};

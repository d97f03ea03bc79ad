#pragma once

#include <ScanProtocol.h>

// The scanner's end of the socket to its parent. Every report is written out before the
// call returns, so that what the parent has read is all that happened before a crash.
class TScanChannel {
public:
    explicit TScanChannel(int Fd) : FFd(Fd) { }
    TScanChannel(const TScanChannel&) = delete;
    TScanChannel& operator=(const TScanChannel&) = delete;

    // False when the parent closed its end or sent something that is not a request.
    bool Read(ScanProtocol::TRequest& Request);
    // A parent that is gone ends the scanner at once.
    void Send(const ScanProtocol::TReport& Report);

private:
    bool ReadFully(void* Buffer, std::size_t Size);

    int FFd;
    std::string FOut;
};

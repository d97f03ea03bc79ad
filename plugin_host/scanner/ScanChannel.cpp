/*
 * Turns the bytes on the parent's socket into queued requests and writes reports back to it. Read
 * has Fill move what arrived through FIn into FQueue, then hands out the front request. Both forms
 * of Send encode into FOut, which Write puts out whole. A verdict marked Last sets FLast for good,
 * and Read then refuses even requests already queued.
 */
#include "ScanChannel.h"

#include <platform/Descriptors.h>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

TScanChannel::TScanChannel(int Fd) : FFd(Fd) { }

bool TScanChannel::Fill(bool Wait)
{
    char Buffer[16384];
    for (;;) {
        const ssize_t Got = recv(FFd, Buffer, sizeof Buffer, Wait ? 0 : MSG_DONTWAIT);
        if (Got > 0) {
            FIn.Append(Buffer, static_cast<std::size_t>(Got));
            // Only the first recv may block: waiting again would hold back a request that is
            // already complete.
            Wait = false;
            continue;
        }
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0 && !Wait && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        FEnded = true;
        break;
    }
    if (!ScanProtocol::TakeRequests(FIn, FQueue))
        FEnded = true;
    return !FEnded;
}

bool TScanChannel::Read(ScanProtocol::TRequest& Request)
{
    if (FLast)
        return false;
    // Withdrawals that have arrived count before the next file is begun.
    bool Open = Fill(false);
    // Part of a request leaves the queue empty, so this waits for the rest; requests queued before
    // the end are still handed out.
    while (FQueue.empty() && Open)
        Open = Fill(true);
    if (FQueue.empty())
        return false;
    Request = std::move(FQueue.front());
    FQueue.pop_front();
    return true;
}

void TScanChannel::Send(const ScanProtocol::TReport& Report)
{
    if (Report.Kind == ScanProtocol::TKind::Verdict) {
        Send(Report.Id, Report.Verdict, Report.Last);
        return;
    }
    FOut.clear();
    ScanProtocol::AppendReport(FOut, Report);
    Write();
}

void TScanChannel::Send(std::uint32_t Id, const TVetVerdict& Verdict, bool Last)
{
    FOut.clear();
    FLast = FLast || Last;
    ScanProtocol::AppendVerdict(FOut, Id, Last, Verdict);
    Write();
}

void TScanChannel::Write()
{
    // A parent that is gone must not leave a SIGPIPE for it to read as a crash.
    if (!WriteAll(FFd, FOut.data(), FOut.size()))
        _exit(0);
}

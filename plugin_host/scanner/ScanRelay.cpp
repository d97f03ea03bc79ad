#include "ScanRelay.h"

#include <ScanProtocol.h>

#include <platform/Descriptors.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <deque>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class TRelay {
public:
    TRelay(int HostFd, int ScannerFd, pid_t Scanner) : FHost(HostFd), FScanner(ScannerFd), FPid(Scanner) { }

    int Run()
    {
#ifdef SYS_pidfd_open
        const int PidFd = static_cast<int>(syscall(SYS_pidfd_open, FPid, 0));
#else
        const int PidFd = -1;
#endif
        int Status = W_EXITCODE(1, 0);
        for (;;) {
            pollfd Fds[3];
            nfds_t Count = 0;
            if (!FScannerEnded)
                Fds[Count++] = {FScanner, POLLIN, 0};
            if (!FHostEnded)
                Fds[Count++] = {FHost, POLLIN, 0};
            if (PidFd >= 0)
                Fds[Count++] = {PidFd, POLLIN, 0};
            // Without a descriptor for its end, the scanner is looked at now and then.
            if (poll(Fds, Count, PidFd >= 0 ? -1 : 20) < 0 && errno != EINTR)
                break;
            // The scanner's words first: a verdict frees it for the next request.
            FromScanner();
            FromHost();
            Release();
            if (Ended(Status))
                break;
        }
        // What it wrote before it ended is passed on before its end is seen.
        FromScanner();
        if (PidFd >= 0)
            close(PidFd);
        return Status;
    }

private:
    bool Ended(int& Status)
    {
        int Got = 0;
        pid_t Done;
        do
            Done = waitpid(FPid, &Got, __WALL | WNOHANG);
        while (Done < 0 && errno == EINTR);
        if (Done == 0)
            return false;
        if (Done == FPid)
            Status = Got;
        return true;
    }

    void FromScanner()
    {
        char Buffer[16384];
        while (!FScannerEnded) {
            const ssize_t Got = recv(FScanner, Buffer, sizeof Buffer, MSG_DONTWAIT);
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (Got <= 0) {
                // The parent sees the stream end as the scanner ended it.
                FScannerEnded = true;
                shutdown(FHost, SHUT_WR);
                return;
            }
            // A parent that is gone wants nothing more: the scanner goes too.
            if (!WriteAll(FHost, Buffer, static_cast<std::size_t>(Got)))
                kill(FPid, SIGKILL);
            if (!FStopped) {
                FIn.Append(Buffer, static_cast<std::size_t>(Got));
                Judge();
            }
        }
    }

    void Judge()
    {
        std::string Body;
        ScanProtocol::TReport Report;
        while (!FStopped && FIn.Next(Body)) {
            if (!ScanProtocol::DecodeReport(Body, Report)) {
                FStopped = true;
                break;
            }
            switch (Report.Kind) {
            case ScanProtocol::TKind::Ready:
                FStopped = FReady;
                FReady = true;
                break;
            case ScanProtocol::TKind::Verdict:
                if (!FBusy || Report.Id != FCurrent || Report.Last)
                    FStopped = true;
                FBusy = false;
                break;
            case ScanProtocol::TKind::Broken:
                FStopped = true;
                break;
            }
        }
    }

    void FromHost()
    {
        char Buffer[16384];
        while (!FHostEnded) {
            const ssize_t Got = recv(FHost, Buffer, sizeof Buffer, MSG_DONTWAIT);
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (Got <= 0) {
                FHostEnded = true; // no more requests come
                return;
            }
            FOut.Append(Buffer, static_cast<std::size_t>(Got));
            if (!ScanProtocol::TakeRequests(FOut, FQueue)) {
                FHostEnded = true;
                return;
            }
        }
    }

    void Release()
    {
        if (FReady && !FStopped && !FBusy && !FQueue.empty() && !FClosed) {
            std::string Bytes;
            ScanProtocol::AppendRequest(Bytes, FQueue.front());
            FCurrent = FQueue.front().Id;
            FBusy = true;
            FQueue.pop_front();
            // One that no longer reads is ending; its end is seen soon.
            WriteAll(FScanner, Bytes.data(), Bytes.size());
        }
        if (FHostEnded && !FClosed && (FStopped || (!FBusy && FQueue.empty()))) {
            shutdown(FScanner, SHUT_WR);
            FClosed = true;
        }
    }

    const int FHost;
    const int FScanner;
    const pid_t FPid;
    ScanProtocol::TFrameReader FIn;  // from the scanner
    ScanProtocol::TFrameReader FOut; // from the parent
    std::deque<ScanProtocol::TRequest> FQueue;
    std::uint32_t FCurrent = 0;
    bool FReady = false;
    bool FBusy = false;    // it holds FCurrent
    bool FStopped = false; // it gets nothing more
    bool FClosed = false;  // told that nothing more comes
    bool FHostEnded = false;
    bool FScannerEnded = false;
};

} // namespace

int RelayScanner(int HostFd, int ScannerFd, pid_t Scanner)
{
    return TRelay(HostFd, ScannerFd, Scanner).Run();
}

#include "ScanChannel.h"

#include <platform/Descriptors.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

TScanChannel::TScanChannel(int Fd)
    : FFd(Fd)
    , FStat(open("/proc/self/stat", O_RDONLY | O_CLOEXEC))
{
    // A daemon a plugin starts comes back to this process when its own parent goes, so that
    // it can be seen here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

TScanChannel::~TScanChannel()
{
    if (FStat >= 0)
        close(FStat);
}

bool TScanChannel::Fill(bool Wait)
{
    char Buffer[16384];
    for (;;) {
        const ssize_t Got = recv(FFd, Buffer, sizeof Buffer, Wait ? 0 : MSG_DONTWAIT);
        if (Got > 0) {
            FIn.Append(Buffer, static_cast<std::size_t>(Got));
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
    std::string Body;
    ScanProtocol::TRequest Request;
    while (FIn.Next(Body)) {
        if (!ScanProtocol::DecodeRequest(Body, Request)) {
            FEnded = true;
            FQueue.clear();
            return false;
        }
        if (Request.Kind == ScanProtocol::TRequestKind::Scan) {
            FQueue.push_back(std::move(Request));
            continue;
        }
        const std::uint32_t Id = Request.Id;
        FQueue.erase(std::remove_if(FQueue.begin(), FQueue.end(), [Id](const auto& Queued) { return Queued.Id == Id; }),
            FQueue.end());
    }
    return !FEnded;
}

bool TScanChannel::Read(ScanProtocol::TRequest& Request)
{
    if (FLast)
        return false;
    if (FBaseThreads < 0)
        FBaseThreads = Threads();
    // Withdrawals that have arrived count before the next file is begun.
    bool Open = Fill(false);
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
        Send(Report.Id, Report.Verdict);
        return;
    }
    FOut.clear();
    ScanProtocol::AppendReport(FOut, Report);
    Write();
}

void TScanChannel::Send(std::uint32_t Id, const TVetVerdict& Verdict)
{
    FOut.clear();
    const bool Last = LeftBehind();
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

bool TScanChannel::LeftBehind()
{
    for (;;) {
        siginfo_t Info {};
        if (waitid(P_ALL, 0, &Info, WEXITED | WNOHANG | WNOWAIT) != 0)
            break; // no child at all
        if (Info.si_pid == 0)
            return true; // one still runs
        // One that has ended is harmless once reaped.
        waitpid(Info.si_pid, nullptr, WNOHANG);
    }
    // A timer's signal would run a handler of the plugin's later, as a thread would.
    for (const int Which : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
        itimerval Timer {};
        if (getitimer(Which, &Timer) == 0 && (Timer.it_value.tv_sec != 0 || Timer.it_value.tv_usec != 0))
            return true;
    }
    return FBaseThreads >= 0 && Threads() > FBaseThreads;
}

int TScanChannel::Threads()
{
    // "pid (comm) state ..." with the thread count as the 20th field; comm may hold anything
    // but a ')' ends it only at its last one.
    char Text[1024];
    if (FStat < 0)
        return -1;
    ssize_t Got;
    do
        Got = pread(FStat, Text, sizeof Text - 1, 0);
    while (Got < 0 && errno == EINTR);
    if (Got <= 0)
        return -1;
    Text[Got] = '\0';
    const char* At = nullptr;
    for (const char* P = Text; *P; ++P)
        if (*P == ')')
            At = P;
    if (!At)
        return -1;
    // Fields 3 to 19 come before it.
    int Field = 2;
    for (const char* P = At + 1; *P; ++P) {
        if (*P != ' ')
            continue;
        if (++Field == 20)
            return std::atoi(P + 1);
    }
    return -1;
}

#include "Lingering.h"

#include <platform/Descriptors.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The thread count in /proc/self/stat: "pid (comm) state ..." with the count as the 20th field;
// comm may hold anything but a ')' ends it only at its last one. -1 when it cannot be read.
int Threads()
{
    const TFileDescriptor Stat(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (Stat.Get() < 0)
        return -1;
    char Text[1024];
    ssize_t Got;
    do
        Got = pread(Stat.Get(), Text, sizeof Text - 1, 0);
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

} // namespace

bool ProcessRuns()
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
    return false;
}

bool SomethingLingers()
{
    if (ProcessRuns())
        return true;
    // A timer's signal would run a handler of the plugin's later, as a thread would.
    for (const int Which : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
        itimerval Timer {};
        if (getitimer(Which, &Timer) == 0 && (Timer.it_value.tv_sec != 0 || Timer.it_value.tv_usec != 0))
            return true;
    }
    // The thread count cannot be read: something may run.
    return Threads() != 1;
}

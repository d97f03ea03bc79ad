#include "Lingering.h"

#include <initializer_list>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The threads of this process: the links of its task folder, two more than its threads, as
// for any folder with that many subfolders. -1 when it cannot be read.
int Threads()
{
    struct stat Tasks {};
    if (stat("/proc/self/task", &Tasks) != 0 || Tasks.st_nlink < 3)
        return -1;
    return static_cast<int>(Tasks.st_nlink) - 2;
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

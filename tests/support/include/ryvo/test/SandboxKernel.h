#pragma once

// Whether this kernel offers what the scanners' sandbox is made of, asked of the kernel
// itself rather than of the vetter. Header-only, without Qt or the platform: link
// Ryvo::test_headers.

#include <string>

#include <linux/landlock.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace RyvoTest {

inline constexpr uid_t NobodyUid = 65534;

// Empty when the kernel offers Landlock with signal scoping (ABI 6) and user and PID
// namespaces to a user without privileges; else what it lacks.
inline std::string SandboxKernelLacks()
{
    const long Abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (Abi < 6)
        return "Landlock ABI 6 (this kernel: " + std::to_string(Abi) + ")";
    const pid_t Child = fork();
    if (Child == 0) {
        if (getuid() != NobodyUid
            && (setresgid(NobodyUid, NobodyUid, NobodyUid) != 0 || setresuid(NobodyUid, NobodyUid, NobodyUid) != 0))
            _exit(2);
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) == 0 ? 0 : 1);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 1)
        return "unprivileged user and PID namespaces";
    return {};
}

} // namespace RyvoTest

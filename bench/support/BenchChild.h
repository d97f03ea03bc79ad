#pragma once

// One measurement in a process of its own, so that what one round loaded never helps the next:
// the benchmark runs itself again as `PROGRAM --child ARGS...` and reads what that printed.

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace RyvoBench {

// The child's standard output; throws when it could not run or did not exit with status 0.
inline std::string RunChild(const std::vector<std::string>& Args)
{
    const std::string Self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Self.c_str()));
    Argv.push_back(const_cast<char*>("--child"));
    for (const std::string& Arg : Args)
        Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(nullptr);

    int Pipe[2];
    if (pipe(Pipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t Pid = fork();
    if (Pid < 0)
        throw std::runtime_error("fork failed");
    if (Pid == 0) {
        dup2(Pipe[1], STDOUT_FILENO);
        close(Pipe[0]);
        close(Pipe[1]);
        execv(Self.c_str(), Argv.data());
        _exit(127);
    }
    close(Pipe[1]);
    std::string Output;
    char Buffer[256];
    ssize_t Got;
    while ((Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0)
        Output.append(Buffer, static_cast<std::size_t>(Got));
    close(Pipe[0]);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        throw std::runtime_error("child " + (Args.empty() ? std::string() : Args.front()) + " failed: " + Output);
    return Output;
}

inline double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    const std::size_t M = V.size() / 2;
    return V.size() % 2 ? V[M] : (V[M - 1] + V[M]) / 2;
}

} // namespace RyvoBench

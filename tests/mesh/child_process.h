#pragma once

// Runs part of a test in a forked child, for steps that change the whole process (resource
// limits, mount namespaces, the user id) and must not leak into the other tests.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>

// Exit codes a child body uses besides its own results.
inline constexpr int kChildCannotSetUp = 77;  // the environment does not allow the set-up
inline constexpr int kChildThrew = 78;

// The body's exit code, or -1 when the child did not exit normally.
inline int runInChild(const std::function<int()>& body)
{
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int code = kChildThrew;
        try {
            code = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

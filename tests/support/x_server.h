#pragma once

// A private X server (Xvfb) for tests that open windows: it picks a free display itself,
// and DISPLAY points at it while the object lives.

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class XServer {
public:
    explicit XServer(const std::string& screen = "1920x1080x24")
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("XServer: no pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("XServer: fork failed");
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number and a line end once it accepts clients.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("XServer: Xvfb did not start (is it installed? run scripts/setup)");
        }
        display_ = ":" + number;
        const char* old = std::getenv("DISPLAY");
        if (old)
            previous_ = old;
        hadPrevious_ = old != nullptr;
        setenv("DISPLAY", display_.c_str(), 1);
    }

    ~XServer()
    {
        if (hadPrevious_)
            setenv("DISPLAY", previous_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        stop();
    }

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }

private:
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::string display_;
    std::string previous_;
    bool hadPrevious_ = false;
};

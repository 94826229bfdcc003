#pragma once

// Runs the quorvex executable in a folder of its own on a private X server and drives it
// with xdotool; screenshots come from ImageMagick's import.

#include "support/temp_dir.h"
#include "support/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct Rgb {
    int r, g, b;
};

inline bool near(Rgb a, Rgb b, int tolerance = 8)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline const Rgb clearColor{100, 182, 172};

// The screen as the user sees it; (0, 0) is the top-left corner.
class Screenshot {
public:
    int width = 0;
    int height = 0;

    Rgb at(int x, int y) const
    {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }

    int count(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& test) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += test(at(x, y)) ? 1 : 0;
        return n;
    }
    int count(const std::function<bool(Rgb)>& test) const { return count(0, 0, width, height, test); }

    std::vector<unsigned char> pixels;
};

// Output of a shell command.
inline std::string shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 65536> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

class ToolSession {
public:
    static constexpr auto patience = std::chrono::seconds(60);

    // Lays out the working folder: Resources/ with the default cone and, unless told otherwise,
    // the shaders of the source tree.
    explicit ToolSession(bool withShaders = true)
    {
        namespace fs = std::filesystem;
        const fs::path source = fs::path(QUORVEX_SOURCE_DIR) / "Resources";
        fs::create_directories(folder.path("Resources"));
        fs::create_symlink(source / "cone.stl", folder.path("Resources/cone.stl"));
        if (withShaders)
            fs::create_directory_symlink(source / "Shaders", folder.path("Resources/Shaders"));
    }

    ~ToolSession()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    ToolSession(const ToolSession&) = delete;
    ToolSession& operator=(const ToolSession&) = delete;

    // Starts the tool and waits until its window is on the screen and has drawn a frame.
    void start()
    {
        launch();
        window_ = waitFor([&]() -> std::optional<std::string> {
            const std::string id = shell("xdotool search --name '^Quorvex$' 2>/dev/null");
            if (id.empty())
                return std::nullopt;
            return id.substr(0, id.find('\n'));
        });
        // The first frame is on the screen once the clear colour shows in a corner.
        waitUntil([&] {
            const Screenshot shot = screenshot();
            return shot.width > 0 && near(shot.at(5, shot.height - 5), clearColor);
        });
    }

    // Starts the tool and returns at once.
    void launch()
    {
        const std::string log = folder.path("output.txt");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            if (chdir(folder.path("").c_str()) != 0)
                _exit(126);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // In the sanitized build the leak check would run after Mesa's driver has been
            // unloaded, when the driver's own allocations can no longer be traced.
            std::string asan = "detect_leaks=0";
            if (const char* old = std::getenv("ASAN_OPTIONS"))
                asan = std::string(old) + ":" + asan;
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
            execl(QUORVEX_EXECUTABLE, "quorvex", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
            return false;
        }
        return true;
    }

    // The exit status once the tool has ended (within the patience), else nothing.
    std::optional<int> exitStatus()
    {
        waitUntil([&] { return !running(); }, false);
        if (running() || !WIFEXITED(status_))
            return std::nullopt;
        return WEXITSTATUS(status_);
    }
    bool killedBySignal() const { return WIFSIGNALED(status_); }

    std::string output() const { return TempDir::read(folder.path("output.txt")); }

    // The running tool's data segment (VmData), in bytes; 0 when it cannot be read.
    std::size_t dataSegment() const
    {
        const std::string status = TempDir::read("/proc/" + std::to_string(pid_) + "/status");
        const std::size_t at = status.find("VmData:");
        return at == std::string::npos ? 0 : std::size_t(std::stoull(status.substr(at + 7))) * 1024;
    }
    // Limits the running tool's data segment, as `prlimit --data` would.
    bool limitDataSegment(std::size_t bytes) const
    {
        const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
        return prlimit(pid_, RLIMIT_DATA, &limit, nullptr) == 0;
    }
    const std::string& window() const { return window_; }

    std::string xdotool(const std::string& arguments) const
    {
        return shell("xdotool " + arguments + " 2>&1");
    }
    void click(int x, int y, int button = 1) const
    {
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
        xdotool("click " + std::to_string(button));
    }
    void moveTo(int x, int y) const { xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)); }
    // The tool polls keys once a frame, so a press and release between two frames would be
    // missed: hold the key until the condition holds.
    bool hold(const std::string& key, const std::function<bool()>& condition)
    {
        xdotool("keydown " + key);
        const bool met = waitUntil(condition, false);
        xdotool("keyup " + key);
        return met;
    }
    void type(const std::string& text) const { xdotool("type --delay 30 '" + text + "'"); }

    Screenshot screenshot() const
    {
        const std::string ppm = shell("import -window root -depth 8 ppm:- 2>/dev/null");
        Screenshot shot;
        int maxValue = 0;
        int consumed = 0;
        if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &shot.width, &shot.height, &maxValue, &consumed) != 3 ||
            maxValue != 255) {
            shot.width = shot.height = 0;
            return shot;
        }
        const std::size_t start = std::size_t(consumed) + 1;
        const std::size_t bytes = std::size_t(shot.width) * std::size_t(shot.height) * 3;
        if (ppm.size() < start + bytes) {
            shot.width = shot.height = 0;
            return shot;
        }
        shot.pixels.assign(ppm.begin() + long(start), ppm.begin() + long(start + bytes));
        return shot;
    }

    // Waits (at most the patience, so a broken tool fails the test instead of hanging it) until
    // the condition holds; the tool keeps drawing frames meanwhile.
    bool waitUntil(const std::function<bool()>& condition, bool needRunning = true)
    {
        const auto end = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            if (needRunning && !running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    }

    template <class F>
    auto waitFor(F produce) -> typename decltype(produce())::value_type
    {
        decltype(produce()) value;
        waitUntil([&] { return (value = produce()).has_value(); });
        if (!value)
            throw std::runtime_error("the tool's window did not appear:\n" + output());
        return *value;
    }

    TempDir folder;

private:
    pid_t pid_ = -1;
    int status_ = 0;
    std::string window_;
};

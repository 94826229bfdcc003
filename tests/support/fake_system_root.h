#pragma once

// A folder that stands in for "/" when the available memory is read: proc/meminfo,
// proc/self/cgroup and proc/self/status, and the control-group files under sys/fs/cgroup.

#include "support/temp_dir.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

class FakeSystemRoot {
public:
    FakeSystemRoot() { withMemAvailable(16ull << 30).inCgroup("0::/\n"); }

    std::filesystem::path root() const { return dir.path("root"); }

    FakeSystemRoot& withMemAvailable(std::size_t bytes)
    {
        return file("proc/meminfo", "MemTotal:       25165824 kB\nMemFree:        1000 kB\nMemAvailable:   " +
                                        std::to_string(bytes / 1024) + " kB\n");
    }
    // The lines of /proc/self/cgroup.
    FakeSystemRoot& inCgroup(const std::string& lines) { return file("proc/self/cgroup", lines); }
    // One file under sys/fs/cgroup, e.g. ("user.slice/memory.max", "2147483648").
    FakeSystemRoot& cgroupFile(const std::string& path, const std::string& text)
    {
        return file("sys/fs/cgroup/" + path, text + "\n");
    }

    FakeSystemRoot& file(const std::string& path, const std::string& text)
    {
        const std::filesystem::path p = root() / path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return *this;
    }

private:
    TempDir dir;
};

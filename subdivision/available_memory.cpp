#include "subdivision/available_memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

// A "Name:   value kB" line of a /proc status file, in bytes; nothing when absent.
std::optional<std::size_t> readKilobytes(const fs::path& file, const std::string& name)
{
    std::ifstream in(file);
    std::string word;
    while (in >> word)
        if (word == name) {
            std::size_t kib = 0;
            if (!(in >> kib))
                return std::nullopt;
            return kib * 1024;
        }
    return std::nullopt;
}

// A file holding one byte count; nothing when it is absent or holds something else ("max").
std::optional<std::size_t> readCount(const fs::path& file)
{
    std::ifstream in(file);
    unsigned long long value = 0;
    if (!(in >> value))
        return std::nullopt;
    return std::size_t(value);
}

// What a resource limit leaves above the process's current use of it.
std::size_t leftUnder(int resource, const fs::path& status, const std::string& usage)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return unbounded;
    const std::size_t used = readKilobytes(status, usage).value_or(0);
    return limit.rlim_cur > used ? std::size_t(limit.rlim_cur - used) : 0;
}

// The cgroup paths of the process from /proc/self/cgroup: the v2 path ("0::/path") and the v1 path
// of the memory controller ("N:...,memory,...:/path"), each empty when the process has none.
struct CgroupPaths {
    std::string unified;
    std::string memory;
};

CgroupPaths cgroupPaths(const fs::path& file)
{
    CgroupPaths paths;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            paths.unified = path;
            continue;
        }
        std::istringstream list(controllers);
        for (std::string c; std::getline(list, c, ',');)
            if (c == "memory")
                paths.memory = path;
    }
    return paths;
}

// The least that the groups from `path` up to the hierarchy's top still leave, each its limit less
// its usage. A process in a container often sees a path of the host's that does not exist in its
// own view of the hierarchy; the levels that do exist still count, the top among them.
std::size_t leftInHierarchy(const fs::path& top, const std::string& path, const char* limitFile, const char* usageFile)
{
    std::error_code error;
    if (!fs::is_directory(top, error))
        return unbounded;
    std::size_t left = unbounded;
    fs::path group = top;
    std::vector<fs::path> levels{top};
    for (const fs::path& part : fs::path(path).relative_path()) {
        group /= part;
        levels.push_back(group);
    }
    for (const fs::path& level : levels) {
        const std::optional<std::size_t> limit = readCount(level / limitFile);
        if (!limit)
            continue;
        const std::size_t used = readCount(level / usageFile).value_or(0);
        left = std::min(left, *limit > used ? *limit - used : 0);
    }
    return left;
}

std::size_t leftInCgroups(const fs::path& root)
{
    const CgroupPaths paths = cgroupPaths(root / "proc/self/cgroup");
    const fs::path mount = root / "sys/fs/cgroup";
    std::size_t left = unbounded;
    // v2 alone is mounted at the top; beside v1 (hybrid) under "unified". A limit of "max" reads as
    // no limit; v1 writes no limit as a huge count, which bounds nothing.
    for (const fs::path& top : {mount, mount / "unified"})
        left = std::min(left, leftInHierarchy(top, paths.unified, "memory.max", "memory.current"));
    if (!paths.memory.empty())
        left = std::min(left, leftInHierarchy(mount / "memory", paths.memory, "memory.limit_in_bytes",
                                              "memory.usage_in_bytes"));
    return left;
}

}  // namespace

std::size_t availableMemoryBytes() { return availableMemoryBytesUnder("/"); }

std::size_t availableMemoryBytesUnder(const fs::path& root)
{
    std::size_t available = readKilobytes(root / "proc/meminfo", "MemAvailable:").value_or(unbounded);
    available = std::min(available, leftInCgroups(root));
    const fs::path status = root / "proc/self/status";
    available = std::min(available, leftUnder(RLIMIT_AS, status, "VmSize:"));
    return std::min(available, leftUnder(RLIMIT_DATA, status, "VmData:"));
}

std::string describeBytes(std::size_t bytes)
{
    char text[32];
    // Units are decimal: 3200000000 gives "3.20 GB".
    if (bytes >= 1000000000)
        std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / 1e9);
    else if (bytes >= 1000000)
        std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", double(bytes) / 1e3);
    return text;
}

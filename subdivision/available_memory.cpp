/*
 * Takes the smallest of three figures: the kernel's estimate and the room under two resource
 * limits. A figure that is unlimited or cannot be read becomes the largest size_t, so it never
 * decides the minimum.
 */
#include "subdivision/available_memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>

namespace {

// A "Name:   value kB" line of a /proc status file, in bytes; nothing when absent.
bool readKilobytes(const char* file, const std::string& name, std::size_t& bytes)
{
    // The name must match a whole word, colon included. On failure bytes keeps its value, so
    // callers set their fallback beforehand.
    std::ifstream in(file);
    std::string word;
    while (in >> word)
        if (word == name) {
            std::size_t kib = 0;
            if (!(in >> kib))
                return false;
            bytes = kib * 1024;
            return true;
        }
    return false;
}

// What a resource limit leaves above the process's current use of it.
std::size_t leftUnder(int resource, const std::string& usage)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    std::size_t used = 0;
    readKilobytes("/proc/self/status", usage, used);
    // The types are unsigned, so use above the limit must give 0 rather than wrap round to a huge
    // number.
    return limit.rlim_cur > used ? std::size_t(limit.rlim_cur - used) : 0;
}

}  // namespace

std::size_t availableMemoryBytes()
{
    std::size_t available = std::numeric_limits<std::size_t>::max();
    readKilobytes("/proc/meminfo", "MemAvailable:", available);
    available = std::min(available, leftUnder(RLIMIT_AS, "VmSize:"));
    return std::min(available, leftUnder(RLIMIT_DATA, "VmData:"));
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

#pragma once

// Lets the data segment grow by only a given number of bytes while it lives, so that allocation
// fails inside the code under test. For death-test children: it changes the whole process.

#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <string>

class DataSegmentLimit {
public:
    explicit DataSegmentLimit(std::size_t extraBytes)
    {
        getrlimit(RLIMIT_DATA, &saved_);
        const rlimit limit{rlim_t(currentBytes() + extraBytes), saved_.rlim_max};
        setrlimit(RLIMIT_DATA, &limit);
    }
    ~DataSegmentLimit() { setrlimit(RLIMIT_DATA, &saved_); }
    DataSegmentLimit(const DataSegmentLimit&) = delete;
    DataSegmentLimit& operator=(const DataSegmentLimit&) = delete;

    static std::size_t currentBytes()
    {
        std::ifstream status("/proc/self/status");
        std::string word;
        while (status >> word)
            if (word == "VmData:") {
                std::size_t kib = 0;
                status >> kib;
                return kib * 1024;
            }
        return 0;
    }

private:
    rlimit saved_{};
};

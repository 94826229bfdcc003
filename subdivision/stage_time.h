#pragma once

// Where the time of a subdivision request goes: named stages in the order they ran.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct StageTime {
    std::string name;
    double seconds = 0;
};

using StageTimes = std::vector<StageTime>;

// Appends the time of its scope to a list as one stage, also when the scope is left by an exception.
class StageTimer {
public:
    StageTimer(StageTimes& times, std::string name)
        : times_(times), name_(std::move(name)), start_(std::chrono::steady_clock::now())
    {
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;
    ~StageTimer()
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        try {
            times_.push_back({std::move(name_), seconds});
        } catch (...) {
            // Out of memory while a stage is being left: the time is lost, the request's own error is not.
        }
    }

private:
    StageTimes& times_;
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

// Implemented (besides SubdivisonAlgorithm) by an algorithm that times its own steps, for example
// the assembly, analysis, factorisation and solves of a fairing. After the algorithm has run, the
// pipeline appends these right after its "smoothing" stage, each name prefixed by "smoothing/".
class StageTimeSource {
public:
    virtual ~StageTimeSource() = default;
    virtual const StageTimes& stageTimes() const = 0;
};

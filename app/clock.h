#pragma once

// The millisecond tick counter that times the toasts. It reads a steady clock unless a
// test has installed its own source.

#include <chrono>
#include <cstdint>

using TickSource = std::uint64_t (*)();

inline std::uint64_t steadyTickMilliseconds()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

inline TickSource& tickSource()
{
    static TickSource source = steadyTickMilliseconds;
    return source;
}

inline std::uint64_t tickMilliseconds() { return tickSource()(); }

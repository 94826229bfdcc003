#pragma once

// The thread policy of the fairing factorisation. CHOLMOD's supernodal step opens a parallel region
// of a fixed team of four OpenMP threads for many of its supernodes (a compiled-in team size, so the
// OpenMP environment does not lower it), each lasting microseconds; OpenBLAS splits the larger
// dense blocks over its own threads the same way. Every such region ends when its slowest thread
// has had a core. On a quiet machine that is at once; when every core is taken by other work each
// region waits for the scheduler to give each of its threads a slice, and the factorisation slows
// down thirty times and more. So the supernodal step runs with OpenMP off, and with only as many
// BLAS threads as there are cores that have stayed free while the system was assembled.

#include <chrono>
#include <cstdint>
#include <vector>

// Measures how many cores this process could have used over a window: the idle time of the cores
// it may run on, plus the time it used itself, divided by the window's length.
class FreeCoreMeter {
public:
    // Starts the window.
    FreeCoreMeter();

    // Cores free over the window so far; negative when the machine does not tell (no /proc/stat),
    // or the window was too short to count.
    double coresFree() const;

    // The number of cores this process may run on (its affinity mask).
    static int coresAllowed();

private:
    struct Sample {
        std::uint64_t idle = 0;   // idle and waiting-for-I/O time of the allowed cores, in ticks
        std::uint64_t total = 0;  // all time of the allowed cores, in ticks
        bool valid = false;
        double ownSeconds = 0;    // CPU time of this process
        std::chrono::steady_clock::time_point at;
    };
    static Sample sample();

    Sample start;
};

// BLAS threads for a factorisation of `flops` floating-point operations when `coresFree` cores are
// free (negative: unknown). Small factorisations and busy or unknown machines get one thread;
// otherwise every free core up to `cap`.
int blasThreadsFor(double coresFree, double flops, int cap);

// While it lives, the calling thread's OpenMP regions run on one thread (CHOLMOD's supernodal step
// gains nothing measurable from its team of four on a quiet machine, and loses most under load),
// and OpenBLAS uses the given number of threads. Both are restored at the end. Either library may be
// absent: their controls are looked up at run time.
class FactorisationThreads {
public:
    explicit FactorisationThreads(int blasThreads);
    ~FactorisationThreads();
    FactorisationThreads(const FactorisationThreads&) = delete;
    FactorisationThreads& operator=(const FactorisationThreads&) = delete;

    // What the libraries answer now (-1 and 0 when the library is not there), for checks.
    static int openMpMaxActiveLevels();
    static int blasThreads();

private:
    int savedActiveLevels = -1;
    int savedBlasThreads = 0;
};

/*
 * Estimates how many cores are free and limits solver threading to match. The meter samples
 * /proc/stat and the process's own CPU time when it is made and again when asked, and the
 * difference gives the free cores. blasThreadsFor turns that number into a thread count, and
 * FactorisationThreads applies it for its lifetime. The meter must therefore exist before the work
 * that serves as its window.
 */
#include "subdivision/solver_threads.h"

#include <dlfcn.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Below this many operations a factorisation takes a few tens of milliseconds on one core, and
// more BLAS threads only add their start-up.
constexpr double threadedFlops = 2e9;

// A window shorter than this many ticks per allowed core (ticks are 10 ms) says too little.
constexpr std::uint64_t shortestWindowTicks = 3;

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

template <class Function>
Function* lookUp(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

using SetInt = void(int);
using GetInt = int();

}  // namespace

FreeCoreMeter::FreeCoreMeter() : start(sample()) {}

int FreeCoreMeter::coresAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

FreeCoreMeter::Sample FreeCoreMeter::sample()
{
    Sample s;
    s.at = std::chrono::steady_clock::now();
    s.ownSeconds = processCpuSeconds();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return s;
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        // Lines "cpuN user nice system idle iowait irq softirq steal ..."; the summary line "cpu" is skipped.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        int cpu = -1;
        fields >> cpu;
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
            continue;
        std::uint64_t value = 0;
        // Stops after steal, the eighth field: Linux already counts the guest times that follow
        // within user and nice, so reading on would count them twice.
        for (int field = 0; field < 8 && fields >> value; ++field) {
            s.total += value;
            if (field == 3 || field == 4)
                s.idle += value;
        }
        s.valid = true;
    }
    return s;
}

double FreeCoreMeter::coresFree() const
{
    const Sample now = sample();
    const int cores = coresAllowed();
    // With 4 allowed cores the window needs 12 ticks in total, about 30 ms. Adding to the start
    // value instead of subtracting keeps an unsigned total that went backwards from wrapping round
    // to a huge window.
    if (!start.valid || !now.valid || now.total < start.total + shortestWindowTicks * std::uint64_t(cores))
        return -1;
    const double wall = std::chrono::duration<double>(now.at - start.at).count();
    const double idleShare = double(now.idle - start.idle) / double(now.total - start.total);
    const double own = wall > 0 ? (now.ownSeconds - start.ownSeconds) / wall : 0;
    // Cores busy with this process are available to it, so its own use is added back: 8 cores half
    // idle with an own use of 1 give 8 * 0.5 + 1 = 5.
    return std::min(double(cores), idleShare * cores + own);
}

int blasThreadsFor(double coresFree, double flops, int cap)
{
    // The negated >= also sends a flops value that is not a number to one thread.
    if (coresFree < 0 || !(flops >= threadedFlops))
        return 1;
    return std::clamp(int(std::floor(coresFree)), 1, std::max(1, cap));
}

FactorisationThreads::FactorisationThreads(int blasThreads)
{
    savedActiveLevels = openMpMaxActiveLevels();
    if (auto set = lookUp<SetInt>("omp_set_max_active_levels"))
        set(0);
    // Qualified because the parameter hides the static function of the same name.
    savedBlasThreads = FactorisationThreads::blasThreads();
    if (auto set = lookUp<SetInt>("openblas_set_num_threads"))
        set(std::max(1, blasThreads));
}

FactorisationThreads::~FactorisationThreads()
{
    // A saved -1 or 0 means that nothing was read at the start, so nothing is written back.
    if (auto set = lookUp<SetInt>("omp_set_max_active_levels"); set && savedActiveLevels >= 0)
        set(savedActiveLevels);
    if (auto set = lookUp<SetInt>("openblas_set_num_threads"); set && savedBlasThreads > 0)
        set(savedBlasThreads);
}

int FactorisationThreads::openMpMaxActiveLevels()
{
    auto get = lookUp<GetInt>("omp_get_max_active_levels");
    return get ? get() : -1;
}

int FactorisationThreads::blasThreads()
{
    auto get = lookUp<GetInt>("openblas_get_num_threads");
    return get ? get() : 0;
}

#pragma once
// How many runs a kill-and-check loop makes and with which seed: tens of runs
// in the test suite, hundreds when a script sets OSV_KILL_RUNS; OSV_KILL_SEED
// repeats a run that failed. The seed is printed so that any run can be.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace osv::testing {

struct KillLoop {
    int runs;
    unsigned seed;
};

inline KillLoop killLoopSettings(int defaultRuns) {
    KillLoop loop{defaultRuns, std::random_device{}()};
    if (const char* n = std::getenv("OSV_KILL_RUNS")) loop.runs = std::max(1, std::atoi(n));
    if (const char* s = std::getenv("OSV_KILL_SEED"))
        loop.seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    std::printf("OSV_KILL_SEED=%u\n", loop.seed);
    return loop;
}

}  // namespace osv::testing

// The timed benchmark's cases: which workloads there are, which implementations run each, and
// for every pair how one unit is checked and how it is timed. DefineCases() builds the shared
// fixtures and fills Cases(); the measuring (measure.h) and the reporting (report.h) read them.
//
// Everything here is made once, before anything is timed, on the main thread; the timed loops of
// the 4-thread rows only read the fixtures (or change their atomic words). A case that cannot be
// defined (the checked build not loaded) is recorded with Fail() (failures.h); nothing is thrown.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "failures.h"

// The implementations of a workload. IMPL_CHECKED, Bufnet's checked build, has a table of its own.
enum EImpl {
    IMPL_BUFNET,
    IMPL_CORD,
    IMPL_STRING,
    IMPL_LIMIT,
    IMPL_COUNT,
    IMPL_CHECKED = IMPL_COUNT
};
inline const char* const kImplNames[IMPL_COUNT] = {"bufnet", "cord", "string", "limit"};

struct SCase {
    std::string strWorkload;
    EImpl eImpl;
    int nThreads;
    std::function<bool()> fnCheck;                  // runs one unit untimed; true when right
    std::function<void(benchmark::State&)> fnTime;  // the timed loop
    long nCheckAllocations;                         // heap allocations of the checked unit
};

// A row of the main table, in its order.
struct SWorkload {
    std::string strName;
    std::string strUnit;  // "ms" per unit of work, or "ns" per call
    std::string strTarget;
};

const std::vector<SWorkload>& Workloads();
std::vector<SCase>& Cases();

// The benchmark's name of one workload's implementation, e.g. "W1 append/cord".
std::string BenchName(const std::string& strWorkload, EImpl eImpl);

// Builds the fixtures and defines every case.
void DefineCases();

// Gives back the chains that the checked build would otherwise report as left live at exit.
void ReleaseFixtures();

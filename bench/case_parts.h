// The parts of the timed benchmark's cases (cases.h) that its files share: the fixtures, made once
// before anything is timed, how a case is added, and the functions that define each workload's
// cases (cases_bulk.cpp: the workloads of a whole unit of work, W1 to W5; cases_calls.cpp: the
// per-call and 4-thread rows, W6, W7 and the checked build). DefineCases() calls them in the
// order of the main table.
//
// Main thread only, before timing, as cases.h says; the timed loops read the fixtures (and change
// only their atomic words).
#pragma once

#include <absl/strings/cord.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <string>

#include "bufnet/exports/bufnet.h"
#include "cases.h"

// ---- Shared fixtures, built once before timing. ----

struct SFixtures {
    Handle hW3b = 0;
    absl::Cord cordW3b;
    Handle hW4 = 0;
    absl::Cord cordW4;
    std::string strW4;
    Handle hW5 = 0;
    absl::Cord cordW5;
    std::string strW5;
    Handle hW6 = 0;
    Handle hW6One = 0;
    absl::Cord cordW6;
    std::string strW6;
    std::atomic<int> nW6Counter{1};
    Handle hW7 = 0;
    Handle hW7Checked = 0;   // made by the checked build
    Handle hW7Ordinary = 0;  // its twin in the ordinary build
    absl::Cord cordW7;
    std::string strW7;
    std::atomic<int> nW7Counter{1};
    std::atomic<int> nFloorWord{0};  // the floor row's lock word
};

// The fixtures (made empty on first use; DefineCases builds them).
SFixtures& Fx();

// Adds a case to Cases().
void Add(const std::string& strWorkload, EImpl eImpl, std::function<bool()> fnCheck,
         std::function<void(benchmark::State&)> fnTime, int nThreads = 1);

// A timed loop in which each iteration is one call of fnUnit.
template <typename F>
std::function<void(benchmark::State&)> Loop(F fnUnit) {
    return [fnUnit](benchmark::State& state) {
        for (auto _ : state) {
            fnUnit();
        }
    };
}

// ---- The cases, one function per workload, in the order of the main table. ----

// cases_bulk.cpp.
void DefineW1();
void DefineW2();
void DefineW3a();
void DefineW3b(SFixtures& fx);
void DefineW4(SFixtures& fx, const BYTE* p);
void DefineW5(SFixtures& fx, const BYTE* p);

// cases_calls.cpp; strW7Want is what a unit of W7 append leaves.
void DefineW6Clones(SFixtures& fx, const BYTE* p);
void DefineW6Refs(SFixtures& fx);
void DefineW7Counts(SFixtures& fx);
void DefineW7AppendChains(const BYTE* p, const std::string& strW7Want);
void DefineW7AppendFlat(const BYTE* p, const std::string& strW7Want);
void DefineW7Floor(SFixtures& fx);
void DefineCheckedBuild(SFixtures& fx, const BYTE* p);

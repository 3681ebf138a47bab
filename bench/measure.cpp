// The timed benchmark's measuring (see measure.h).
#include "measure.h"

#include <cstdio>

#include "cases.h"
#include "counting_allocator.h"

// Checks the cases, registers them for timing, and keeps what the runs report. BenchName() ties
// the steps together: RegisterCases() registers each case under that name, and ReportRuns() files
// times and allocation counts under it, where TimesOf() and AllocsOf() find them. Checking walks
// the whole list even after a wrong result, so one run shows every bad case, and it stores each
// check's allocation count in its case.
bool CheckCases() {
    // Every implementation must produce the right bytes before anything is timed.
    std::printf(
        "checking every implementation (heap allocations of the checked unit, checks'\n"
        "own strings included, in brackets):\n");
    bool bAllOk = true;
    for (SCase& oneCase : Cases()) {
        long nBefore = AllocationsOnThisThread();
        bool bOk = oneCase.fnCheck();
        oneCase.nCheckAllocations = AllocationsOnThisThread() - nBefore;
        std::printf("  %-26s %s [%ld]\n", BenchName(oneCase.strWorkload, oneCase.eImpl).c_str(),
                    bOk ? "ok" : "WRONG BYTES", oneCase.nCheckAllocations);
        if (!bOk) {
            Fail(BenchName(oneCase.strWorkload, oneCase.eImpl));
            bAllOk = false;
        }
    }
    return bAllOk;
}

void RegisterCases(bool bSmoke) {
    for (SCase& oneCase : Cases()) {
        // Counts the allocations of the timed loop on each thread (and of any set-up done with
        // the timer paused inside it) per unit; the threads' counts are averaged.
        auto fnTime = oneCase.fnTime;
        // The lambda holds its own copy of the timed function, since the library calls it only
        // when the runs start, after this loop has ended.
        auto fnCounted = [fnTime](benchmark::State& state) {
            long nBefore = AllocationsOnThisThread();
            fnTime(state);
            state.counters["allocs"] = benchmark::Counter(
                static_cast<double>(AllocationsOnThisThread() - nBefore) /
                    static_cast<double>(state.iterations() > 0 ? state.iterations() : 1),
                benchmark::Counter::kAvgThreads);
        };
        benchmark::internal::Benchmark* pBench = benchmark::RegisterBenchmark(
            BenchName(oneCase.strWorkload, oneCase.eImpl).c_str(), fnCounted);
        pBench->UseRealTime()->Unit(benchmark::kNanosecond);
        if (oneCase.nThreads > 1) {
            pBench->Threads(oneCase.nThreads);
        }
        if (bSmoke) {
            pBench->Iterations(1);
        } else {
            pBench->MinTime(0.03);
        }
    }
}

void CRunCollector::ReportRuns(const std::vector<Run>& vecRuns) {
    for (const Run& run : vecRuns) {
        // Aggregates such as the mean are skipped, or they would count as extra repetitions. The
        // key is function_name because the full name also carries suffixes such as the thread
        // count, which BenchName() does not give.
        if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
            m_mapTimes[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            auto itAllocs = run.counters.find("allocs");
            if (itAllocs != run.counters.end()) {
                m_mapAllocs[run.run_name.function_name] = itAllocs->second.value;
            }
        }
    }
    ConsoleReporter::ReportRuns(vecRuns);
}

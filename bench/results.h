// The timed benchmark's results, summarised from the collected runs: per workload and
// implementation the median and the min-max spread of the time per unit, Bufnet's ratios to the
// others, and whether the workload's target holds. The console tables (report.h) and the CSV
// (csv.h) are both written from this one summary, so they always agree.
//
// Plain values, made and read on one thread; a missing run is a missing value (bHave false),
// never an error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cases.h"
#include "measure.h"

// Every repetition's time per unit of one benchmark, reduced; in nanoseconds.
struct SSpread {
    bool bHave = false;
    double nMedian = 0;
    double nMin = 0;
    double nMax = 0;
};

// One row of the main table.
struct SRowResult {
    const SWorkload* pWorkload = nullptr;
    double nScale = 1;                   // nanoseconds per the row's unit
    SSpread arrSpread[IMPL_COUNT];       // per implementation
    bool arrHaveRatio[IMPL_COUNT] = {};  // Bufnet / the implementation; IMPL_CORD to IMPL_LIMIT
    double arrRatio[IMPL_COUNT] = {};
    bool bMet = false;  // the target holds (an empty target always does)
};

double Median(std::vector<double> vec);
SSpread SpreadOf(const std::vector<double>* pTimes);

// Whether a ratio target like "cord<=0.85 limit<=1.2" or "<=8ns" holds, given Bufnet's ratios by
// implementation name and its median in nanoseconds.
bool TargetMet(const std::string& strTarget, const std::map<std::string, double>& mapRatios,
               double nBufnetNs);

// One row per workload, in the order of Workloads().
std::vector<SRowResult> SummariseRows(const CRunCollector& collector);

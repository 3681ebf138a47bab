// The summary of the timed benchmark's runs (see results.h).
#include "results.h"

#include <algorithm>
#include <cstdlib>

// Reduces the collected times to one row per workload: SpreadOf() condenses each implementation's
// repetitions, SummariseRows() forms the ratios from the medians, and TargetMet() judges them.
// Median() sorts its own copy, so the collector's order stays as it was, and it needs at least one
// value, which SpreadOf() ensures before calling it.
double Median(std::vector<double> vec) {
    std::sort(vec.begin(), vec.end());
    std::size_t n = vec.size();
    return n % 2 == 1 ? vec[n / 2] : (vec[n / 2 - 1] + vec[n / 2]) / 2;
}

// Whether a ratio target like "cord<=0.85 limit<=1.2" or "<=8ns" holds.
bool TargetMet(const std::string& strTarget, const std::map<std::string, double>& mapRatios,
               double nBufnetNs) {
    std::size_t nPos = 0;
    bool bMet = true;
    while (nPos < strTarget.size()) {
        std::size_t nEnd = strTarget.find(' ', nPos);
        std::string strTerm =
            strTarget.substr(nPos, nEnd == std::string::npos ? nEnd : nEnd - nPos);
        // The name stands before "<=" and the bound after it; atof stops at the first character
        // that is no number, so "<=8ns" gives an empty name and 8.
        std::size_t nOp = strTerm.find("<=");
        std::string strWhat = strTerm.substr(0, nOp);
        double nBound = std::atof(strTerm.c_str() + nOp + 2);
        if (strWhat.empty()) {
            bMet &= nBufnetNs <= nBound;
        } else {
            auto it = mapRatios.find(strWhat);
            // A ratio that could not be formed fails its term, so a missing run never passes as a
            // met target.
            bMet &= it != mapRatios.end() && it->second <= nBound;
        }
        nPos = nEnd == std::string::npos ? strTarget.size() : nEnd + 1;
    }
    return bMet;
}

SSpread SpreadOf(const std::vector<double>* pTimes) {
    SSpread spread;
    if (pTimes == nullptr || pTimes->empty()) {
        return spread;
    }
    spread.bHave = true;
    spread.nMedian = Median(*pTimes);
    spread.nMin = *std::min_element(pTimes->begin(), pTimes->end());
    spread.nMax = *std::max_element(pTimes->begin(), pTimes->end());
    return spread;
}

std::vector<SRowResult> SummariseRows(const CRunCollector& collector) {
    std::vector<SRowResult> vecRows;
    for (const SWorkload& workload : Workloads()) {
        SRowResult row;
        // The row only points at its workload, so the list behind Workloads() must outlive the
        // rows.
        row.pWorkload = &workload;
        // Used for display alone; ratios and targets work on plain nanoseconds.
        row.nScale = workload.strUnit == "ms" ? 1e6 : workload.strUnit == "us" ? 1e3 : 1.0;
        for (int i = 0; i < IMPL_COUNT; ++i) {
            row.arrSpread[i] =
                SpreadOf(collector.TimesOf(BenchName(workload.strName, static_cast<EImpl>(i))));
        }
        // A missing median counts as 0, and a ratio needs both medians above 0.
        const double nBufnet = row.arrSpread[IMPL_BUFNET].nMedian;
        std::map<std::string, double> mapRatios;
        for (int i = IMPL_CORD; i < IMPL_COUNT; ++i) {
            const double nOther = row.arrSpread[i].nMedian;
            row.arrHaveRatio[i] = nBufnet > 0 && nOther > 0;
            if (row.arrHaveRatio[i]) {
                row.arrRatio[i] = nBufnet / nOther;
                // The names in the target strings must be spelled as in kImplNames, or their terms
                // find no ratio.
                mapRatios[kImplNames[i]] = row.arrRatio[i];
            }
        }
        row.bMet = TargetMet(workload.strTarget, mapRatios, nBufnet);
        vecRows.push_back(row);
    }
    return vecRows;
}

// The timed benchmark's console tables (see report.h).
#include "report.h"

#include <cstdio>

#include "cases.h"

namespace {

// Prints four tables in turn from finished results and changes none of them. The main table reads
// the summarised rows, while the other three go back to the collector and look runs up by
// BenchName(), so a workload name written out here must match the registered one exactly. Absence
// travels as a value: bHave false, a count of -1 or a median of 0, each turned into "n/a" where it
// is printed.
void PrintMainTable(const std::vector<SRowResult>& vecRows, bool bSmoke) {
    std::printf("\n%-13s %4s | %-30s| %-30s| %-30s| %-30s| %8s %8s %8s | %-20s %s\n", "workload",
                "unit", "bufnet median [min-max]", "cord", "string", "limit", "b/cord", "b/string",
                "b/limit", "target", "met");
    for (const SRowResult& row : vecRows) {
        const SWorkload& workload = *row.pWorkload;
        std::printf("%-13s %4s |", workload.strName.c_str(), workload.strUnit.c_str());
        // Cells come out in the order of EImpl, which the headings above repeat by hand; a change
        // to one needs the same change in the other.
        for (const SSpread& spread : row.arrSpread) {
            if (!spread.bHave) {
                std::printf(" %-29s|", "n/a");
                continue;
            }
            char szCell[64];
            // Spreads are kept in nanoseconds and scaled only here: a median of 2500000 in a row
            // whose unit is ms has nScale 1e6 and prints as 2.5.
            std::snprintf(szCell, sizeof(szCell), "%.4g [%.4g-%.4g]", spread.nMedian / row.nScale,
                          spread.nMin / row.nScale, spread.nMax / row.nScale);
            std::printf(" %-29s|", szCell);
        }
        // Starts after Bufnet's own entry, as a ratio of Bufnet to itself says nothing.
        for (int i = IMPL_CORD; i < IMPL_COUNT; ++i) {
            if (row.arrHaveRatio[i]) {
                std::printf(" %8.3f", row.arrRatio[i]);
            } else {
                std::printf(" %8s", "n/a");
            }
        }
        // The empty target is tested before bMet because TargetMet() gives true for it, which
        // would otherwise print "yes" for a row that has no target.
        const char* pszMet = bSmoke || workload.strTarget.empty() ? "-" : row.bMet ? "yes" : "NO";
        std::printf(" | %-20s %s\n", workload.strTarget.c_str(), pszMet);
    }
}

void PrintAllocationTable(const CRunCollector& collector) {
    std::printf("\nheap allocations per unit (timed loop; W3a includes building its chain)\n");
    std::printf("%-13s | %10s %10s %10s %10s\n", "workload", "bufnet", "cord", "string", "limit");
    for (const SWorkload& workload : Workloads()) {
        std::printf("%-13s |", workload.strName.c_str());
        for (int i = 0; i < IMPL_COUNT; ++i) {
            double nAllocs = collector.AllocsOf(BenchName(workload.strName, static_cast<EImpl>(i)));
            // Zero is a real result, a loop that allocated nothing, so only the negative value
            // from AllocsOf() means that no run was found.
            if (nAllocs < 0) {
                std::printf(" %10s", "n/a");
            } else {
                std::printf(" %10.6g", nAllocs);
            }
        }
        std::printf("\n");
    }
}

// The checked build against the ordinary one, per call: medians, the difference and the ratio.
void PrintCheckedTable(const CRunCollector& collector) {
    std::printf(
        "\nchecked build (BUFNET_CHECKED_HANDLES) against the ordinary build, ns per call\n");
    std::printf("%-13s | %-26s %-26s %8s %8s\n", "workload", "ordinary median [min-max]",
                "checked median [min-max]", "+ns", "ratio");
    for (const char* pszWorkload : {"C GetLength", "C append 8"}) {
        const SSpread arrSpread[2] = {
            SpreadOf(collector.TimesOf(BenchName(pszWorkload, IMPL_BUFNET))),
            SpreadOf(collector.TimesOf(BenchName(pszWorkload, IMPL_CHECKED)))};
        // The difference and the ratio need both builds, so one missing run turns the whole row
        // into "n/a".
        if (!arrSpread[0].bHave || !arrSpread[1].bHave) {
            std::printf("%-13s | n/a\n", pszWorkload);
            continue;
        }
        char aszCell[2][64];
        for (int i = 0; i < 2; ++i) {
            std::snprintf(aszCell[i], sizeof(aszCell[i]), "%.4g [%.4g-%.4g]", arrSpread[i].nMedian,
                          arrSpread[i].nMin, arrSpread[i].nMax);
        }
        const double nOrdinary = arrSpread[0].nMedian;
        const double nChecked = arrSpread[1].nMedian;
        // With medians of 10 ns ordinary and 12.5 ns checked, this prints +2.50 and a ratio of
        // 1.250. An ordinary median of 0 prints a ratio of 0 instead of dividing by it.
        std::printf("%-13s | %-26s %-26s %8.2f %8.3f\n", pszWorkload, aszCell[0], aszCell[1],
                    nChecked - nOrdinary, nOrdinary > 0 ? nChecked / nOrdinary : 0.0);
    }
}

// The small calls as multiples of the floor (an uncontended compare-and-swap and exchange on one
// word, what a locked call cannot avoid), from the medians of this run; the 8-byte append against
// the floor plus an 8-byte memcpy (the limit of its workload).
void PrintFloorTable(const CRunCollector& collector) {
    // A benchmark without runs gives 0 here, the default median of SSpread, which the test below
    // relies on.
    auto fnMedian = [&collector](const char* pszWorkload, EImpl eImpl) {
        return SpreadOf(collector.TimesOf(BenchName(pszWorkload, eImpl))).nMedian;
    };
    const double nFloor = fnMedian("W7 floor", IMPL_LIMIT);
    const double nCopy = fnMedian("W7 append 8", IMPL_LIMIT);
    const double nLength = fnMedian("W7 GetLength", IMPL_BUFNET);
    const double nAppend = fnMedian("W7 append 8", IMPL_BUFNET);
    std::printf("\nsmall calls against the floor (CAS + exchange on one word), medians in ns\n");
    // All four medians are needed: one that is missing or 0 drops the whole table, which also
    // keeps both divisors below above 0.
    if (nFloor <= 0 || nCopy <= 0 || nLength <= 0 || nAppend <= 0) {
        std::printf("n/a\n");
        return;
    }
    std::printf("floor %.3g, memcpy 8 %.3g\n", nFloor, nCopy);
    std::printf("%-13s %8.3g ns = %6.2f x floor\n", "W7 GetLength", nLength, nLength / nFloor);
    // With a floor of 4 ns, a copy of 1 ns and an append of 10 ns, this prints 10 / (4 + 1) =
    // 2.00.
    std::printf("%-13s %8.3g ns = %6.2f x (floor + memcpy 8)\n", "W7 append 8", nAppend,
                nAppend / (nFloor + nCopy));
}

}  // namespace

void PrintTables(const CRunCollector& collector, const std::vector<SRowResult>& vecRows,
                 bool bSmoke) {
    PrintMainTable(vecRows, bSmoke);
    PrintAllocationTable(collector);
    PrintCheckedTable(collector);
    PrintFloorTable(collector);
}

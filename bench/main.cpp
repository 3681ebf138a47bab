// The side-by-side benchmark: each workload runs through Bufnet's exports, through absl::Cord,
// through std::string and, where it applies, through plain memcpy as the physical limit.
//
// Before anything is timed, every implementation of every workload runs once and its bytes are
// compared with the expected bytes; a mismatch ends the program with status 1 and times nothing.
// The same run counts the heap allocations each implementation makes per unit of work (this
// program replaces the global operator new, which every implementation allocates through).
//
// Implementations alternate in one process (run it with --benchmark_enable_random_interleaving
// and repetitions, as scripts/bench.sh does). At the end the program prints a table of medians
// with the min-max spread and the ratios Bufnet/Cord, Bufnet/string and Bufnet/limit, and writes
// it as CSV to the file named by --table_csv=PATH. --smoke runs every workload for one iteration.
// The benchmark library's console lines are coloured only when the standard output is a terminal
// (--benchmark_color=true or false decides otherwise), so that a log written to a file or a pipe
// is plain text.
//
// The floor: "W7 floor" times an uncontended compare-and-swap and exchange on one word, the least
// that a call under a lock costs; the last table gives GetLength and the 8-byte append (against
// the floor plus an 8-byte memcpy) as multiples of it, from the same run.
//
// The checked build's cost per call: the same library built with BUFNET_CHECKED_HANDLES is loaded
// beside the ordinary one (its own symbols kept local, so the two never mix); "C GetLength" and
// "C append 8" (the W7 calls) run through both builds, and a second table sets them side by side.
//
// The program's files: workloads.h and bufnet_workloads.h (the work), source_bytes.h (the bytes
// it reads and writes), cases.h and case_parts.h (which workload runs which implementation,
// checked and timed how), measure.h (checking, registering, collecting the runs), failures.h (the
// failed checks), results.h, report.h and csv.h (the summary, the console tables, the CSV).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>
// This program is built for POSIX systems alone (it loads the checked build with dlopen); the
// Windows build has bufnet_windows_calls instead.
#include <unistd.h>

#include "cases.h"
#include "csv.h"
#include "measure.h"
#include "report.h"
#include "results.h"

int main(int argc, char** argv) {
    bool bSmoke = false;
    std::string strCsvPath;
    std::string strColor = "auto";
    std::vector<char*> vecArgs;
    for (int i = 0; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "--smoke") {
            bSmoke = true;
        } else if (strArg.rfind("--table_csv=", 0) == 0) {
            strCsvPath = strArg.substr(12);
        } else if (strArg.rfind("--benchmark_color=", 0) == 0) {
            // The library reads this flag for its own reporter only, and this program uses its
            // own (CRunCollector), so the choice is made here.
            strColor = strArg.substr(18);
            if (strColor != "auto" && strColor != "true" && strColor != "false") {
                std::fprintf(stderr, "--benchmark_color takes auto, true or false, not %s\n",
                             strColor.c_str());
                return 2;
            }
        } else {
            vecArgs.push_back(argv[i]);
        }
    }
    int nArgs = static_cast<int>(vecArgs.size());
    benchmark::Initialize(&nArgs, vecArgs.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, vecArgs.data())) {
        return 2;
    }

    DefineCases();
    if (!CheckCases() || Failed()) {
        return 1;
    }
    RegisterCases(bSmoke);

    CRunCollector collector(strColor == "true" ||
                            (strColor == "auto" && isatty(fileno(stdout)) != 0));
    benchmark::RunSpecifiedBenchmarks(&collector);
    const std::vector<SRowResult> vecRows = SummariseRows(collector);
    PrintTables(collector, vecRows, bSmoke);
    if (!strCsvPath.empty() && !WriteCsv(vecRows, strCsvPath, bSmoke)) {
        Fail("cannot write " + strCsvPath);
    }
    benchmark::Shutdown();
    ReleaseFixtures();  // the checked build reports chains left live
    return Failed() ? 1 : 0;
}

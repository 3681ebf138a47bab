// The timed benchmark's measuring: every case's unit checked (bytes and heap allocations)
// before anything is timed, every case registered with the benchmark library (real time, with
// an "allocs" counter per unit), and a reporter that keeps each repetition's time per unit for
// the tables (report.h) while it prints the library's own console lines.
//
// All of it runs on the main thread, except the timed loops, which the benchmark library runs on
// as many threads as a case asks for. Failures are results: a wrong unit is reported and
// CheckCases() returns false; nothing is thrown.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Runs every case's check once, untimed, and prints each with the heap allocations of its unit;
// false when any gave the wrong bytes (each is also recorded with Fail()).
bool CheckCases();

// Registers every case: with --smoke (bSmoke) for a single iteration, else for at least 30 ms.
void RegisterCases(bool bSmoke);

// Every repetition's time per unit, gathered from the runs as they are reported.
class CRunCollector : public benchmark::ConsoleReporter {
public:
    // bColor: the console lines carry the terminal's colour codes (for a terminal only).
    explicit CRunCollector(bool bColor) : ConsoleReporter(bColor ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& vecRuns) override;

    // Nanoseconds per unit of every repetition of one benchmark.
    const std::vector<double>* TimesOf(const std::string& strName) const {
        auto it = m_mapTimes.find(strName);
        return it == m_mapTimes.end() ? nullptr : &it->second;
    }

    // Heap allocations per unit in the last repetition of one benchmark, or -1.
    double AllocsOf(const std::string& strName) const {
        auto it = m_mapAllocs.find(strName);
        return it == m_mapAllocs.end() ? -1 : it->second;
    }

private:
    std::map<std::string, std::vector<double>> m_mapTimes;
    std::map<std::string, double> m_mapAllocs;
};

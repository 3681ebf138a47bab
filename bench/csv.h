// The timed benchmark's main table as CSV, for the chart that scripts/bench.sh draws. The first
// line names the columns, and readers address them by these names, not by position: workload,
// unit, <impl>_median, <impl>_min, <impl>_max for bufnet, cord, string and limit (in the row's
// unit), bufnet/cord, bufnet/string, bufnet/limit, target, met. A missing value is an empty field;
// "met" is empty in a smoke run (its times judge no target) and otherwise yes or no.
//
// WriteCsv returns false when the file cannot be opened or written.
#pragma once

#include <string>
#include <vector>

#include "results.h"

bool WriteCsv(const std::vector<SRowResult>& vecRows, const std::string& strPath, bool bSmoke);

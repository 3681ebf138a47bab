// The timed benchmark's console report, printed after the runs: the main table (medians with
// the min-max spread, Bufnet's ratios, the targets), the heap allocations per unit, the checked
// build against the ordinary one, and the small calls as multiples of the floor.
//
// Prints to stdout only; a missing run prints "n/a". A smoke run's times mean nothing, so with
// bSmoke no target is judged ("-").
#pragma once

#include <vector>

#include "measure.h"
#include "results.h"

void PrintTables(const CRunCollector& collector, const std::vector<SRowResult>& vecRows,
                 bool bSmoke);

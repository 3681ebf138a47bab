// Fuzz target: each input is decoded into a sequence of chain operations over every export and
// checked step by step against the model of tests/support/chainmodel.h, then every chain is
// released and nothing may be left allocated. A mismatch aborts with its step and operation, so
// that the fuzzer keeps the input; replay it by passing the file to this program.
//
// When the process ends it prints how many calls of all its runs had an allocation failed, by
// what the allocation was for, so that a run shows which failure paths it went through.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/chainmodel.h"

namespace {

CChainModel::SReached g_reachedAll;

void PrintFailedAllocations() {
    std::fprintf(stderr,
                 "bufnet failed allocations, by kind (%ld calls):", g_reachedAll.nFailedCalls);
    for (int nKind = 0; nKind < CChainModel::FAILED_KINDS; ++nKind) {
        std::fprintf(stderr, "%s %s: %ld", nKind == 0 ? "" : ",",
                     CChainModel::FailedKindName(nKind), g_reachedAll.anFailedByKind[nKind]);
    }
    std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static const bool s_bAtExit = std::atexit(&PrintFailedAllocations) == 0;
    (void)s_bAtExit;
    std::string strFailure;
    CChainModel::SReached reached;
    if (!RunModelOnInput(pData, nSize, strFailure, &reached)) {
        std::fprintf(stderr, "bufnet model mismatch: %s\n", strFailure.c_str());
        std::abort();
    }
    g_reachedAll.Add(reached);
    return 0;
}

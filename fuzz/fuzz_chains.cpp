// Fuzz target: each input is decoded into a sequence of chain operations over every export and
// checked step by step against the model of tests/support/chainmodel.h, then every chain is
// released and nothing may be left allocated. A mismatch aborts with its step and operation, so
// that the fuzzer keeps the input; replay it by passing the file to this program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/chainmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    std::string strFailure;
    if (!RunModelOnInput(pData, nSize, strFailure)) {
        std::fprintf(stderr, "bufnet model mismatch: %s\n", strFailure.c_str());
        std::abort();
    }
    return 0;
}

// The benchmarks' record of failed checks (see failures.h).
#include "failures.h"

#include <cstdio>

namespace {
bool g_bFailed = false;
}  // namespace

void Fail(const std::string& strWhat) {
    std::fprintf(stderr, "CHECK FAILED: %s\n", strWhat.c_str());
    g_bFailed = true;
}

void FailIn(const char* pszRow, const char* pszWhat) {
    std::fprintf(stderr, "CHECK FAILED in %s: %s\n", pszRow, pszWhat);
    g_bFailed = true;
}

bool Failed() {
    return g_bFailed;
}

// The checked build's allocation failure on request (allocationcheck.h), but for the reading of
// the environment, which is the platform's (allocationcheck_posix.cpp,
// allocationcheck_windows.cpp). Compiled into the checked build only.
#include "common/allocationcheck.h"

#include <cstring>
#include <new>

#include "common/diagnostics.h"
#include "common/tolvalib.h"

std::atomic<bool> CAllocationCheck::s_bCounting{false};
std::atomic<unsigned long long> CAllocationCheck::s_nFirst{0};
std::atomic<unsigned long long> CAllocationCheck::s_nLast{0};
std::atomic<unsigned long long> CAllocationCheck::s_nCount{0};

namespace {

const char kVariable[] = "BUFNET_FAIL_ALLOCATION";

// Room for every value of the grammar, and more.
const std::size_t kValueLen = 64;

// The first character at or after pszText that is neither a space nor a tab.
const char* SkipBlanks(const char* pszText) {
    while (*pszText == ' ' || *pszText == '\t') {
        ++pszText;
    }
    return pszText;
}

// A number from 1 to MAX_NUMBER at pszText, written in decimal digits alone; the position after
// it, or null.
const char* ReadNumber(const char* pszText, unsigned long long& nNumber) {
    nNumber = 0;
    const char* psz = pszText;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        nNumber = nNumber * 10 + static_cast<unsigned long long>(*psz - '0');
        if (nNumber > CAllocationCheck::MAX_NUMBER) {
            return nullptr;
        }
    }
    return psz != pszText && nNumber != 0 ? psz : nullptr;
}

}  // namespace

bool CAllocationCheck::Parse(const char* pszValue, SPlan& plan) {
    plan.nFirst = 0;
    plan.nLast = 0;
    if (pszValue == nullptr) {
        return false;
    }
    unsigned long long nFirst = 0;
    unsigned long long nLast = 0;
    // Spaces and tabs around the value are not part of it (cmd.exe's "set NAME=5 && ..." gives
    // "5 "); between its parts nothing may stand.
    const char* psz = ReadNumber(SkipBlanks(pszValue), nFirst);
    if (psz == nullptr) {
        return false;
    }
    if (*SkipBlanks(psz) == '\0') {
        nLast = nFirst;
    } else if (psz[0] == '+' && *SkipBlanks(psz + 1) == '\0') {
        nLast = ~0ULL;
    } else if (psz[0] == '-') {
        psz = ReadNumber(psz + 1, nLast);
        if (psz == nullptr || *SkipBlanks(psz) != '\0' || nLast < nFirst) {
            return false;
        }
    } else {
        return false;
    }
    plan.nFirst = nFirst;
    plan.nLast = nLast;
    return true;
}

void CAllocationCheck::Start() {
    static const bool s_bStarted = [] {
        // A value too long for the buffer, which the grammar never takes, is reported as a text
        // that says so.
        static const char kTooLong[] = "(a value of 64 characters or more)";
        static_assert(sizeof(kTooLong) <= kValueLen && kValueLen == 64,
                      "the text fits and is true");
        char szValue[kValueLen] = {};
        const EVariable nFound = ReadVariable(kVariable, szValue, kValueLen);
        if (nFound == VARIABLE_UNSET) {
            return true;  // not set: nothing to report, nothing fails
        }
        if (nFound == VARIABLE_TOO_LONG) {
            std::memcpy(szValue, kTooLong, sizeof(kTooLong));
        }
        SPlan plan;
        if (!Parse(szValue, plan)) {
            BasicReportAbnormal(__FILE__, __LINE__,
                                "BUFNET_FAIL_ALLOCATION=\"%s\" is not N, N-M or N+ with "
                                "1 <= N <= M: ignored",
                                szValue);
            return true;
        }
        s_nFirst.store(plan.nFirst, std::memory_order_relaxed);
        s_nLast.store(plan.nLast, std::memory_order_relaxed);
        s_nCount.store(0, std::memory_order_relaxed);
        s_bCounting.store(true, std::memory_order_release);
        return true;
    }();
    (void)s_bStarted;
}

void CAllocationCheck::Count(const char* pszWhat, const char* pszFile, unsigned int nLine) {
    const unsigned long long nNumber = s_nCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const unsigned long long nFirst = s_nFirst.load(std::memory_order_relaxed);
    const unsigned long long nLast = s_nLast.load(std::memory_order_relaxed);
    if (nNumber < nFirst || nNumber > nLast) {
        return;
    }
    if (nNumber == nLast) {
        s_bCounting.store(false, std::memory_order_relaxed);  // nothing later fails
    }
    BasicReportAbnormal(pszFile, nLine, "allocation %llu (%s) fails on request of %s", nNumber,
                        pszWhat, kVariable);
    throw std::bad_alloc();
}

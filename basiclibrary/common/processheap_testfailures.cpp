// Windows, the test DLL only (never installed): the process heap's operators of processheap.cpp,
// except that setting the environment variable BUFNET_TEST_FAIL_ALLOCATION to k makes the k-th
// allocation from then on fail as if the heap were exhausted.
#if !defined(_WIN32)
#error "processheap_testfailures.cpp is for Windows only"
#endif

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace {

// True for the allocation that BUFNET_TEST_FAIL_ALLOCATION names. The variable is read at every
// allocation; each new value k restarts the count, with the allocation that reads it as the
// first, and the k-th fails. Meant for one thread.
class CProcessHeapFailures {
public:
    static bool FailThisAllocation();
};

bool CProcessHeapFailures::FailThisAllocation() {
    static std::atomic<long> s_nSeen(0);
    static std::atomic<long> s_nLeft(0);
    char szValue[32] = {};
    DWORD nLen = GetEnvironmentVariableA("BUFNET_TEST_FAIL_ALLOCATION", szValue,
                                         static_cast<DWORD>(sizeof(szValue)));
    long nFailAt = nLen > 0 && nLen < sizeof(szValue) ? std::strtol(szValue, nullptr, 10) : 0L;
    if (nFailAt != s_nSeen.load()) {
        s_nSeen.store(nFailAt);
        s_nLeft.store(nFailAt);
    }
    return s_nLeft.load() > 0 && s_nLeft.fetch_sub(1) == 1;
}

}  // namespace

// Beside this file: the units that include it are compiled without the library's include root.
#include "processheapoperators.h"

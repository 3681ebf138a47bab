// Allocation failure on request: the checked build fails the library's own allocations that the
// environment variable BUFNET_FAIL_ALLOCATION names, so that a caller's tests can see each
// allocation failure of the library come out where it comes out when the heap is exhausted.
//
// The library's own allocations are those it makes in every build: the manager, chains, data
// nodes and their buffers, slices, the places of a chain's list and the entries that
// BUFNET_GetContent appends to the caller's container. Each of them is preceded by
// BASIC_ALLOCATION_POINT(what), or made through BasicAllocator (the list places). Not counted:
// what the C++ runtime allocates for the log text of BUFNET_Initial and for the manager's
// registered name (its count differs from one runtime to the next), and the checked build's own
// table of handles.
//
// The variable is read once, at the first call of any export (CAllocationCheck::Start, before
// the manager is made), and numbers the allocations made from then on, from 1:
//   N     the Nth allocation fails;
//   N-M   allocations N to M fail (N <= M);
//   N+    every allocation from the Nth fails;
// N and M are decimal numbers from 1 to 10^18, with nothing between them; spaces and tabs before
// and after the value are skipped. Any other value (0, "3-1", "5-", "5 -7", "x", the empty value)
// is reported once through TOLVASDK_AbnormalOutput and ignored: nothing fails. So is a value of
// 64 characters or more (the longest one read), reported as such. An unset variable changes
// nothing and is not reported.
//
// A failing allocation behaves as one that the heap refuses: std::bad_alloc is thrown at its
// place, before anything is allocated, and goes where the library lets it go (caught, with the
// failure result, or out of the export). Each is reported through TOLVASDK_AbnormalOutput, with
// its number, what it was for and the file and line of its place, before the exception is
// thrown. The numbers are counted atomically, so under several threads each allocation gets its
// own number, but which thread's allocation gets which depends on their timing.
//
// The check compiles in every build, and the build variant (common/platform.h) says whether it
// runs. In the default build the points are empty (BASIC_CHECKED_ONLY), BasicAllocator is
// std::allocator and nothing reads the variable, so the library's code is the same as if none of
// this existed. CAllocationCheck's definitions (allocationcheck.cpp and the platform's
// allocationcheck_*.cpp) are linked into the checked builds only.
#ifndef BASICLIBRARY_COMMON_ALLOCATIONCHECK_H
#define BASICLIBRARY_COMMON_ALLOCATIONCHECK_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "common/platform.h"

class CAllocationCheck {
public:
    // The allocations that fail: numbers nFirst to nLast, both included. An empty plan
    // (nFirst 0) fails none.
    struct SPlan {
        unsigned long long nFirst;
        unsigned long long nLast;
    };

    // The largest number the grammar takes.
    static constexpr unsigned long long MAX_NUMBER = 1000000000000000000ULL;

    // Reads the grammar above from pszValue into plan; false, with plan empty, when the value is
    // null or does not follow it.
    static bool Parse(const char* pszValue, SPlan& plan);

    // What ReadVariable found.
    enum EVariable { VARIABLE_UNSET, VARIABLE_READ, VARIABLE_TOO_LONG };

    // Reads the process's environment variable pszName into pszValue (nLen bytes, nLen >= 1):
    // VARIABLE_READ with the value, terminated; VARIABLE_UNSET, or VARIABLE_TOO_LONG when the
    // value and its terminator do not fit, each with pszValue empty. Allocates nothing. Defined
    // per platform (allocationcheck_posix.cpp, allocationcheck_windows.cpp).
    static EVariable ReadVariable(const char* pszName, char* pszValue, std::size_t nLen);

    // Once per process, at the first call of any export: reads BUFNET_FAIL_ALLOCATION, reports a
    // value that does not parse, and starts counting when it names allocations to fail. Later
    // calls do nothing. Allocates nothing and throws nothing.
    static void Start();

    // Before one of the library's own allocations: counts it once counting has started and throws
    // std::bad_alloc, after its report, when the plan names its number. One load and a branch
    // otherwise.
    static void Before(const char* pszWhat, const char* pszFile, unsigned int nLine) {
        if (BASIC_UNLIKELY(s_bCounting.load(std::memory_order_relaxed))) {
            Count(pszWhat, pszFile, nLine);
        }
    }

private:
    BASIC_NOINLINE static void Count(const char* pszWhat, const char* pszFile, unsigned int nLine);

    // Set by Start when the variable names allocations to fail; cleared once the last of them has
    // failed. The plan and the count of allocations since Start.
    static std::atomic<bool> s_bCounting;
    static std::atomic<unsigned long long> s_nFirst;
    static std::atomic<unsigned long long> s_nLast;
    static std::atomic<unsigned long long> s_nCount;
};

// std::allocator, with each allocation counted as one of the library's own.
template <typename T>
class CCheckedAllocator {
public:
    typedef T value_type;

    CCheckedAllocator() noexcept = default;
    template <typename U>
    CCheckedAllocator(const CCheckedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        CAllocationCheck::Before("a list place", __FILE__, __LINE__);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    template <typename U>
    bool operator==(const CCheckedAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const CCheckedAllocator<U>&) const noexcept {
        return false;
    }
};

template <typename T>
using BasicAllocator =
    typename std::conditional<kBasicCheckedBuild, CCheckedAllocator<T>, std::allocator<T>>::type;

#define BASIC_ALLOCATION_POINT(pszWhat) \
    BASIC_CHECKED_ONLY(CAllocationCheck::Before(pszWhat, __FILE__, __LINE__))
#define BASIC_ALLOCATION_START() BASIC_CHECKED_ONLY(CAllocationCheck::Start())

#endif  // BASICLIBRARY_COMMON_ALLOCATIONCHECK_H

// CAtomicCounter: a signed 32-bit reference count that saturates instead of wrapping.
//
// Increment and Decrement are atomic read-modify-write operations that return the new value, so
// exactly one of several threads that count down together sees a given value (0 in particular).
// No lock is taken. Decrement uses acquire-release ordering: the thread that sees 0 also sees every
// write that other holders made before they gave their reference back, and may destroy the object.
//
// Saturation: a count that has reached LIMIT (2147483647) stays there for good, so that it can
// never wrap round to 0 and have its object freed under a holder. Increment then gives LIMIT, and
// the first Increment that finds the count at LIMIT calls the report it was given, once: the
// owner of the count reports there, through the host (TOLVASDK_AbnormalOutput), what a person
// needs to find the object (a chain's handle, a node's address); Decrement gives LIMIT too, so the
// object is kept for the life of the process. Each side pays one test for it. Calls that race with
// each other on a count at the limit each move it by one before it is put back, so such a call may
// give a value just below LIMIT; none can bring the count anywhere near 0.
#ifndef BASICLIBRARY_COMMON_ATOMICCOUNTER_H
#define BASICLIBRARY_COMMON_ATOMICCOUNTER_H

#include <atomic>
#include <climits>
#include <cstdint>

#include "common/platform.h"
#include "common/types.h"

class CAtomicCounter {
public:
    enum { LIMIT = INT_MAX };

    explicit CAtomicCounter(tint32 nInitial) : m_nValue(nInitial), m_bReported(false) {}
    CAtomicCounter(const CAtomicCounter&) = delete;
    CAtomicCounter& operator=(const CAtomicCounter&) = delete;

    // Adds 1 and returns the new value; LIMIT once the count is there. The first call that finds
    // the count at LIMIT calls fnReport() (no parameters), once in the counter's life; it is
    // called on the rare path only, so a report that formats a message costs the common path
    // nothing. A holder that adds a reference already has one, so nothing needs to be ordered
    // against it. The step is made in unsigned arithmetic, so a step past LIMIT gives a negative
    // value instead of undefined behaviour, and that sign is all the test needs: a count at
    // LIMIT, or one a racing call has just stepped past it, gives a negative value; a count in
    // use never does.
    template <typename TReport>
    tint32 Increment(TReport fnReport) {
        const tint32 nNew = static_cast<tint32>(
            static_cast<std::uint32_t>(m_nValue.fetch_add(1, std::memory_order_relaxed)) + 1u);
        if (BASIC_UNLIKELY(nNew < 0)) {
            return IncrementAtLimit(fnReport);
        }
        return nNew;
    }

    // Takes 1 and returns the new value; LIMIT, with nothing taken, once the count is there (or
    // below 0: a step past LIMIT that a racing Increment has made and not yet put back). The
    // rare case is a plain store, so that the common one needs no stack frame for a call.
    tint32 Decrement() {
        const tint32 nOld = m_nValue.fetch_sub(1, std::memory_order_acq_rel);
        if (BASIC_UNLIKELY(static_cast<std::uint32_t>(nOld) >= static_cast<std::uint32_t>(LIMIT))) {
            m_nValue.store(LIMIT, std::memory_order_relaxed);
            return LIMIT;
        }
        return nOld - 1;
    }

    // The current value. Only meaningful where no other thread can change it concurrently, or as
    // a hint (a count of 1 seen under the lock of the only chain that holds a node stays 1).
    tint32 Get() const { return m_nValue.load(std::memory_order_acquire); }

private:
    // Puts the count back at LIMIT and gives LIMIT; the first call to get here calls fnReport.
    template <typename TReport>
    BASIC_NOINLINE tint32 IncrementAtLimit(TReport fnReport) {
        m_nValue.store(LIMIT, std::memory_order_relaxed);
        if (!m_bReported.exchange(true, std::memory_order_relaxed)) {
            fnReport();
        }
        return LIMIT;
    }

    std::atomic<tint32> m_nValue;
    // Whether the count has been reported at the limit.
    std::atomic<bool> m_bReported;
};

#endif  // BASICLIBRARY_COMMON_ATOMICCOUNTER_H

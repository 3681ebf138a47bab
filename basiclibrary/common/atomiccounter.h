// CAtomicCounter: a signed 32-bit reference count.
//
// Increment and Decrement are atomic read-modify-write operations that return the new value, so
// exactly one of several threads that count down together sees a given value (0 in particular).
// No lock is taken. Decrement uses acquire-release ordering: the thread that sees 0 also sees every
// write that other holders made before they gave their reference back, and may destroy the object.
#ifndef BASICLIBRARY_COMMON_ATOMICCOUNTER_H
#define BASICLIBRARY_COMMON_ATOMICCOUNTER_H

#include <atomic>

#include "common/types.h"

class CAtomicCounter {
public:
    explicit CAtomicCounter(tint32 nInitial) : m_nValue(nInitial) {}
    CAtomicCounter(const CAtomicCounter&) = delete;
    CAtomicCounter& operator=(const CAtomicCounter&) = delete;

    // Adds 1 and returns the new value. A holder that adds a reference already has one, so
    // nothing needs to be ordered against it.
    tint32 Increment() { return m_nValue.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Takes 1 and returns the new value.
    tint32 Decrement() { return m_nValue.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    // The current value. Only meaningful where no other thread can change it concurrently, or as
    // a hint (a count of 1 seen under the lock of the only chain that holds a node stays 1).
    tint32 Get() const { return m_nValue.load(std::memory_order_acquire); }

private:
    std::atomic<tint32> m_nValue;
};

#endif  // BASICLIBRARY_COMMON_ATOMICCOUNTER_H

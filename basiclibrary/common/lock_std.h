// CLock on platforms without a port of their own: the standard recursive mutex. Included by
// common/lock.h only, which states what CLock promises.
#ifndef BASICLIBRARY_COMMON_LOCK_STD_H
#define BASICLIBRARY_COMMON_LOCK_STD_H

#if !defined(BASICLIBRARY_COMMON_LOCK_PORT)
#error "include common/lock.h, not a port of the lock"
#endif

#include <mutex>

#define BASIC_AFTER_LOCK_TAKEN BASIC_NOINLINE

constexpr EBasicLockPort kBasicLockPort = BASIC_LOCK_STD;

class BASIC_CAPABILITY("mutex") CLock {
public:
    CLock() = default;
    ~CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock() BASIC_ACQUIRE() { m_mutex.lock(); }
    void Unlock() BASIC_RELEASE() { m_mutex.unlock(); }
    bool LockIfFree() BASIC_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    void UnlockIfFreeTaken() BASIC_RELEASE() { m_mutex.unlock(); }

private:
    // The lock tests reach a port's inner state through it; it is defined in test code alone.
    friend class CLockTestAccess;

    std::recursive_mutex m_mutex;
};

#endif  // BASICLIBRARY_COMMON_LOCK_STD_H

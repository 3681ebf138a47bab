// CLock: a recursive mutual-exclusion lock; CAutoLock: the scope guard that holds it.
//
// A thread that holds a CLock may take it again; it is free once every Lock has been matched by an
// Unlock. On Windows it is a critical section, elsewhere the standard recursive mutex. Neither
// Lock nor Unlock reports failure. Use CAutoLock rather than the raw calls: it also releases the
// lock when an exception passes.
#ifndef BASICLIBRARY_COMMON_LOCK_H
#define BASICLIBRARY_COMMON_LOCK_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <mutex>
#endif

class CLock {
public:
#if defined(_WIN32)
    CLock() {
        InitializeCriticalSection(&m_cs);
    }
    ~CLock() {
        DeleteCriticalSection(&m_cs);
    }
    void Lock() {
        EnterCriticalSection(&m_cs);
    }
    void Unlock() {
        LeaveCriticalSection(&m_cs);
    }
#else
    CLock() = default;
    ~CLock() = default;
    void Lock() {
        m_mutex.lock();
    }
    void Unlock() {
        m_mutex.unlock();
    }
#endif
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
#if defined(_WIN32)
    CRITICAL_SECTION m_cs;
#else
    std::recursive_mutex m_mutex;
#endif
};

class CAutoLock {
public:
    explicit CAutoLock(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CAutoLock() { m_lock.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CLock& m_lock;
};

#endif  // BASICLIBRARY_COMMON_LOCK_H

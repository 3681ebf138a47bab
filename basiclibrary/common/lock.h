// CLock: a recursive mutual-exclusion lock; CAutoLock: the scope guard that holds it.
//
// A thread that holds a CLock may take it again; it is free once every Lock has been matched by an
// Unlock. Neither Lock nor Unlock reports failure. Use CAutoLock rather than the raw calls: it also
// releases the lock when an exception passes.
//
// On Windows it is a critical section. On Linux it is one word in memory that holds the holder's
// thread id: taking a free lock is one atomic compare-and-swap, giving it back one atomic
// exchange, and taking it again on the holding thread writes no shared state at all. A thread that
// finds the lock taken spins for a short, bounded while (a holder usually lets go within a few
// hundred nanoseconds) and then sleeps in the kernel until the holder wakes it, so a waiting thread
// never burns a core. Elsewhere it is the standard recursive mutex.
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
#elif defined(__linux__)
#include "common/platform.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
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
#elif defined(__linux__)
    CLock() : m_nState(0), m_nDepth(0) {}
    ~CLock() = default;

    void Lock() {
        const int nSelf = CurrentThreadId();
        if ((m_nState.load(std::memory_order_relaxed) & ~WAITERS_BIT) == nSelf) {
            ++m_nDepth;  // only the holder ever finds its own id in the word
            return;
        }
        int nExpected = 0;
        if (!m_nState.compare_exchange_strong(nExpected, nSelf, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            LockContended(nSelf);
        }
        m_nDepth = 1;
    }

    // The outermost Unlock is one atomic exchange; the depth is left at 1 for the next holder to
    // overwrite, so that the lock's cache line is written once.
    void Unlock() {
        if (m_nDepth > 1) {
            --m_nDepth;
            return;
        }
        if ((m_nState.exchange(0, std::memory_order_release) & WAITERS_BIT) != 0) {
            syscall(SYS_futex, reinterpret_cast<int*>(&m_nState), FUTEX_WAKE_PRIVATE, 1, nullptr,
                    nullptr, 0);
        }
    }

    // Whether a thread that found the lock taken sleeps on it, or is about to (the waiters flag of
    // the lock word). For tests and diagnostics only: the answer may be stale at once, and the flag
    // may stay set after the sleepers have gone.
    bool HasSleepers() const {
        return (m_nState.load(std::memory_order_relaxed) & WAITERS_BIT) != 0;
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
#elif defined(__linux__)
    // The kernel's id of the calling thread (never 0), looked up once per thread. The variable
    // lives in the static thread-local block, so reading it is one load, also from a shared
    // library.
    static int CurrentThreadId() {
        static thread_local int t_nThreadId BASIC_TLS_INITIAL_EXEC = 0;
        if (t_nThreadId == 0) {
            t_nThreadId = static_cast<int>(syscall(SYS_gettid));
        }
        return t_nThreadId;
    }

    // The slow path of Lock: spin a bounded number of rounds, then sleep until woken. A sleeper
    // sets the waiters bit first, so that the Unlock that frees the word knows to wake a thread;
    // a thread that takes the lock after sleeping keeps the bit, as others may still sleep.
    void LockContended(int nSelf) {
        for (int nRound = 0; nRound < SPIN_ROUNDS; ++nRound) {
            // Back off a little more each round, so that spinners leave the lock's cache line
            // to the holder instead of pulling it away on every check.
            for (int nPause = 1 << (nRound < 24 ? nRound / 4 : 6); nPause > 0; --nPause) {
                Pause();
            }
            if (m_nState.load(std::memory_order_relaxed) == 0) {
                int nExpected = 0;
                if (m_nState.compare_exchange_weak(nExpected, nSelf, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
                    return;
                }
            }
        }
        for (;;) {
            int nState = m_nState.load(std::memory_order_relaxed);
            if (nState == 0) {
                if (m_nState.compare_exchange_weak(nState, nSelf | WAITERS_BIT,
                                                   std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
                    return;
                }
                continue;
            }
            if ((nState & WAITERS_BIT) == 0 &&
                !m_nState.compare_exchange_weak(nState, nState | WAITERS_BIT,
                                                std::memory_order_relaxed,
                                                std::memory_order_relaxed)) {
                continue;
            }
            syscall(SYS_futex, reinterpret_cast<int*>(&m_nState), FUTEX_WAIT_PRIVATE,
                    nState | WAITERS_BIT, nullptr, nullptr, 0);
        }
    }

    static void Pause() {
        BasicCpuRelax();
    }

    // Thread ids stay below 2^22, so the top bits of the word are free for the flag.
    enum { WAITERS_BIT = 1 << 30 };
    enum { SPIN_ROUNDS = 40 };  // about 1300 pauses in all, a few microseconds

    // The lock word: 0 when free, else the holder's thread id, with WAITERS_BIT when threads may
    // sleep on it. m_nDepth, how many times the holder has taken the lock, is only touched by the
    // holder.
    std::atomic<int> m_nState;
    int m_nDepth;
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word must be a plain int");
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

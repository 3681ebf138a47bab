// CLock: a recursive mutual-exclusion lock; CAutoLock: the scope guard that holds it.
//
// A thread that holds a CLock may take it again; it is free once every Lock has been matched by an
// Unlock. Neither Lock nor Unlock reports failure. Use CAutoLock rather than the raw calls: it also
// releases the lock when an exception passes.
//
// On Windows it is a critical section. On Linux it is a word in memory: taking a free lock is one
// atomic compare-and-swap, giving it back one atomic exchange, and taking it again on the holding
// thread touches no shared state at all. A thread that finds the lock taken spins for a short,
// bounded while (a holder usually lets go within a few hundred nanoseconds) and then sleeps in the
// kernel until the holder wakes it, so a waiting thread never burns a core. Elsewhere it is the
// standard recursive mutex.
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
#include <linux/futex.h>
#include <pthread.h>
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
    CLock() : m_nState(STATE_FREE), m_nOwner(0), m_nDepth(0) {}
    ~CLock() = default;

    void Lock() {
        const unsigned long nSelf = static_cast<unsigned long>(pthread_self());
        if (m_nOwner.load(std::memory_order_relaxed) == nSelf) {
            ++m_nDepth;  // only the holder ever sees its own id here
            return;
        }
        int nExpected = STATE_FREE;
        if (!m_nState.compare_exchange_strong(nExpected, STATE_HELD, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            LockContended();
        }
        m_nOwner.store(nSelf, std::memory_order_relaxed);
        m_nDepth = 1;
    }

    void Unlock() {
        if (--m_nDepth > 0) {
            return;
        }
        m_nOwner.store(0, std::memory_order_relaxed);
        if (m_nState.exchange(STATE_FREE, std::memory_order_release) == STATE_WAITERS) {
            syscall(SYS_futex, reinterpret_cast<int*>(&m_nState), FUTEX_WAKE_PRIVATE, 1, nullptr,
                    nullptr, 0);
        }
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
    // The slow path of Lock: spin a bounded number of rounds, then sleep until woken. A sleeper
    // marks the word STATE_WAITERS first, so the Unlock that frees it knows to wake one thread.
    void LockContended() {
        for (int nRound = 0; nRound < SPIN_ROUNDS; ++nRound) {
            // Back off a little more each round, so that spinners leave the lock's cache line
            // to the holder instead of pulling it away on every check.
            for (int nPause = 1 << (nRound < 24 ? nRound / 4 : 6); nPause > 0; --nPause) {
                Pause();
            }
            if (m_nState.load(std::memory_order_relaxed) == STATE_FREE) {
                int nExpected = STATE_FREE;
                if (m_nState.compare_exchange_weak(nExpected, STATE_HELD, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
                    return;
                }
            }
        }
        while (m_nState.exchange(STATE_WAITERS, std::memory_order_acquire) != STATE_FREE) {
            syscall(SYS_futex, reinterpret_cast<int*>(&m_nState), FUTEX_WAIT_PRIVATE, STATE_WAITERS,
                    nullptr, nullptr, 0);
        }
    }

    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    enum { STATE_FREE = 0, STATE_HELD = 1, STATE_WAITERS = 2 };
    enum { SPIN_ROUNDS = 40 };  // about 1300 pauses in all, a few microseconds

    // The lock word (free, held, held with sleepers), the holding thread (0 when free) and how
    // many times the holder has taken the lock. m_nDepth is only touched by the holder.
    std::atomic<int> m_nState;
    std::atomic<unsigned long> m_nOwner;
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

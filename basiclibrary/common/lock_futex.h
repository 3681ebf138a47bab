// CLock on Linux: one futex word. Included by common/lock.h only, which states what CLock
// promises.
//
// The word holds the holder's thread id: taking a free lock is one atomic compare-and-swap,
// giving it back one atomic exchange; taking it again on the holding thread (after the
// compare-and-swap has failed) and waiting are out of line, so that the inlined path holds nothing
// else. A thread that finds the lock taken spins for a short, bounded while (a holder usually lets
// go within a few hundred nanoseconds) and then sleeps in the kernel until the holder wakes it.
// The kernel calls of the slow paths keep the caller's errno: a sleep that the kernel refuses
// because the word has just changed (EAGAIN) or that a signal ends (EINTR) is the lock's own
// business.
#ifndef BASICLIBRARY_COMMON_LOCK_FUTEX_H
#define BASICLIBRARY_COMMON_LOCK_FUTEX_H

#if !defined(BASICLIBRARY_COMMON_LOCK_PORT)
#error "include common/lock.h, not a port of the lock"
#endif

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "common/diagnostics.h"
#include "common/platform.h"

#define BASIC_AFTER_LOCK_TAKEN BASIC_FORCE_INLINE

class BASIC_CAPABILITY("mutex") CLock {
public:
    CLock() : m_nState(0), m_nDepth(1) {}
    ~CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    // The free lock is taken by its compare-and-swap alone; a lock that is already held (by this
    // thread: one more level; by another: wait) is handled out of line.
    void Lock() BASIC_ACQUIRE() {
        const int nSelf = CurrentThreadId();
        int nExpected = 0;
        if (BASIC_LIKELY(m_nState.compare_exchange_strong(
                nExpected, nSelf, std::memory_order_acquire, std::memory_order_relaxed))) {
            return;  // the depth of a free lock is always 1
        }
        LockHeld(nSelf, nExpected);
    }

    // Takes the lock only where that is a single compare-and-swap: the lock is free and this
    // thread has taken a lock before. True when taken (to be given back with UnlockIfFreeTaken or
    // Unlock); false, with nothing taken, otherwise, and the caller then calls Lock. Lets a fast
    // path keep the waiting and the recursion entirely out of its code.
    bool LockIfFree() BASIC_TRY_ACQUIRE(true) {
        const int nSelf = s_nThreadId;
        int nExpected = 0;
        if (BASIC_UNLIKELY(nSelf == 0) ||
            BASIC_UNLIKELY(!m_nState.compare_exchange_strong(
                nExpected, nSelf, std::memory_order_acquire, std::memory_order_relaxed))) {
            return false;
        }
        return true;
    }

    // Gives back a hold that LockIfFree took, which must be the thread's only hold (common/lock.h):
    // one atomic exchange, without looking at the depth. The checked build (kBasicCheckedBuild)
    // looks at it first; elsewhere the test is left out of the code.
    void UnlockIfFreeTaken() BASIC_RELEASE() {
        if (kBasicCheckedBuild && BASIC_UNLIKELY(m_nDepth != 1)) {
            AbortUnlockIfFreeTakenNested();
        }
        if (BASIC_UNLIKELY((m_nState.exchange(0, std::memory_order_release) & WAITERS_BIT) != 0)) {
            WakeOne();
        }
    }

    // The outermost Unlock is one atomic exchange. The depth of a free lock is always 1 (the
    // outermost Unlock leaves it so), so taking a free lock writes nothing but the word.
    void Unlock() BASIC_RELEASE() {
        if (BASIC_UNLIKELY(m_nDepth > 1)) {
            --m_nDepth;
            return;
        }
        if (BASIC_UNLIKELY((m_nState.exchange(0, std::memory_order_release) & WAITERS_BIT) != 0)) {
            WakeOne();
        }
    }

private:
    // The lock tests read the waiters flag through it; it is defined in test code alone.
    friend class CLockTestAccess;

    // The kernel's id of the calling thread (never 0), looked up once per thread.
    static int CurrentThreadId() {
        if (BASIC_UNLIKELY(s_nThreadId == 0)) {
            s_nThreadId = static_cast<int>(syscall(SYS_gettid));
        }
        return s_nThreadId;
    }

    // The checked build's end of an UnlockIfFreeTaken under a second level, which would free a
    // lock that is still held: writes the message and ends the process. Only the checked build
    // calls it. It reads the depth itself, so that the caller's test is one compare with memory.
    [[noreturn]] BASIC_NOINLINE void AbortUnlockIfFreeTakenNested() const {
        BASIC_FATAL(
            "CLock::UnlockIfFreeTaken: the thread holds the lock %d times; only a hold that "
            "LockIfFree took, and the thread's only one, may be given back so",
            m_nDepth);
    }

    // Lock found the word holding nState: this thread's own id (only the holder ever finds it
    // there) means one more level; anything else, another holder to wait for.
    BASIC_NOINLINE void LockHeld(int nSelf, int nState) {
        if ((nState & ~WAITERS_BIT) == nSelf) {
            ++m_nDepth;
            return;
        }
        LockContended(nSelf);
    }

    // Wakes one thread that sleeps on the word, after the holder has let go.
    BASIC_NOINLINE void WakeOne() { Futex(FUTEX_WAKE_PRIVATE, 1); }

    // One futex call on the word, with the caller's errno kept whatever the kernel answers.
    void Futex(int nOperation, int nValue) {
        const int nSavedErrno = errno;
        syscall(SYS_futex, reinterpret_cast<int*>(&m_nState), nOperation, nValue, nullptr, nullptr,
                0);
        errno = nSavedErrno;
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
            // Returns at a wake, at once when the word no longer holds this value, or at a signal;
            // each way the loop looks at the word again.
            Futex(FUTEX_WAIT_PRIVATE, nState | WAITERS_BIT);
        }
    }

    static void Pause() { BasicCpuRelax(); }

    // Thread ids stay below 2^22, so the top bits of the word are free for the flag.
    enum { WAITERS_BIT = 1 << 30 };
    enum { SPIN_ROUNDS = 40 };  // about 1300 pauses in all, a few microseconds

    // This thread's id once CurrentThreadId has looked it up, else 0. It lives in the static
    // thread-local block, so reading it is one load, also from a shared library. It is read and
    // written by name only, never through a reference or a pointer: an address of a thread-local
    // variable is computed by an instruction that the linker may rewrite into one that sets no
    // flags, and a null check that the compiler's instrumentation puts on such an address would
    // then test flags that something else left.
    static inline thread_local int s_nThreadId BASIC_TLS_INITIAL_EXEC = 0;

    // The lock word: 0 when free, else the holder's thread id, with WAITERS_BIT when threads may
    // sleep on it. m_nDepth, how many times the holder has taken the lock (1 while it is free), is
    // only touched by the holder.
    std::atomic<int> m_nState;
    int m_nDepth;
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word must be a plain int");
};

#endif  // BASICLIBRARY_COMMON_LOCK_FUTEX_H

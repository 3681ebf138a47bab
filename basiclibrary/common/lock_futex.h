// CLock on Linux: one futex word. Included by common/lock.h only, which states what CLock
// promises.
//
// The word holds the holder's thread id: taking a free lock is one atomic compare-and-swap,
// giving it back one atomic exchange; taking it again on the holding thread (after the
// compare-and-swap has failed) and waiting are out of line, so that the inlined path holds nothing
// else. A thread that finds the lock taken spins for a short, bounded while (a holder usually lets
// go within a few hundred nanoseconds), and not at all once others sleep on the lock, and then
// sleeps in the kernel until a release wakes it.
//
// Under contention the cost is in the kernel calls, so a release makes one only when it must:
// - At most one woken thread at a time is on its way to the word: the release that wakes it takes
//   the lock's token (a slot of a small table shared by all locks), and releases that find the
//   token taken wake nobody. The woken thread gives the token back when it takes the lock or
//   sleeps again, and the next release then wakes the next sleeper.
// - While a woken thread is on its way, the free word stays bare: the sleepers' flag is set again
//   by that thread when it takes the word (or by a thread before it sleeps), so until then the
//   holders in between take and give back the word with the inline compare-and-swap and
//   exchange alone.
// models/futexlock.pml is the model of this protocol that models/check.sh checks.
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
#include <cstdint>

#include "common/diagnostics.h"
#include "common/platform.h"

#define BASIC_AFTER_LOCK_TAKEN BASIC_FORCE_INLINE

constexpr EBasicLockPort kBasicLockPort = BASIC_LOCK_FUTEX;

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
        Release();
    }

    // The outermost Unlock is one atomic exchange. The depth of a free lock is always 1 (the
    // outermost Unlock leaves it so), so taking a free lock writes nothing but the word.
    void Unlock() BASIC_RELEASE() {
        if (BASIC_UNLIKELY(m_nDepth > 1)) {
            --m_nDepth;
            return;
        }
        Release();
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
    // there) means one more level; a free word with SLEEPERS_BIT is taken with it at once;
    // anything else is another holder to wait for.
    BASIC_NOINLINE void LockHeld(int nSelf, int nState) {
        if ((nState & HOLDER_MASK) == nSelf) {
            ++m_nDepth;
            return;
        }
        if ((nState & HOLDER_MASK) == 0 && TakeFree(nState, nSelf, false)) {
            return;
        }
        LockContended(nSelf);
    }

    // Gives back the word that this thread holds: one atomic exchange. A word with SLEEPERS_BIT
    // is handed to the slow path.
    BASIC_FORCE_INLINE void Release() {
        if (BASIC_UNLIKELY((m_nState.exchange(0) & SLEEPERS_BIT) != 0)) {
            ReleaseWithSleepers();
        }
    }

    // The word was given back with SLEEPERS_BIT and is free now. When a woken thread is on its
    // way to the word (this lock's token is taken: the thread takes the lock, or sets
    // SLEEPERS_BIT again before it sleeps), nobody is woken. Otherwise this thread takes the
    // token and wakes one sleeper, which holds the token from then on. Either way the word stays
    // bare: the woken thread sets the flag again when it takes the word, so no sleeper is
    // forgotten, and the holders until then keep to the inline paths. When nobody sleeps, the
    // token is given back; a thread that went to sleep in between, trusting the token, is woken
    // by one more wake.
    //
    // The steps of this protocol, as in the model of it that models/futexlock.pml checks, are in
    // one total order: the release's exchange and the slow paths' operations are sequentially
    // consistent (on x86-64 the exchange is the same instruction as a release-only one).
    BASIC_NOINLINE void ReleaseWithSleepers() {
        std::atomic<const CLock*>& token = Token();
        if (token.load() == this) {
            return;
        }
        const CLock* pFree = nullptr;
        const bool bTook = token.compare_exchange_strong(pFree, this);
        if (Futex(FUTEX_WAKE_PRIVATE, 1) > 0) {
            return;
        }
        if (bTook) {
            GiveTokenBack();
            Futex(FUTEX_WAKE_PRIVATE, 1);
        }
    }

    // Gives this lock's token back, if it is still taken for this lock.
    void GiveTokenBack() {
        const CLock* pSelf = this;
        Token().compare_exchange_strong(pSelf, nullptr);
    }

    // The token of this lock: which lock a woken thread is on its way to. Locks share the slots
    // of a small table; a lock whose slot another lock holds wakes a sleeper at every release
    // with SLEEPERS_BIT, as if no thread were on its way.
    std::atomic<const CLock*>& Token() const {
        const uintptr_t nAddress = reinterpret_cast<uintptr_t>(this);
        return s_apToken[(nAddress >> 4 ^ nAddress >> 10) % TOKEN_SLOTS];
    }

    // One futex call on the word, with the caller's errno kept whatever the kernel answers: the
    // kernel's result, -1 for a failure.
    long Futex(int nOperation, int nValue) {
        const int nSavedErrno = errno;
        const long nResult = syscall(SYS_futex, reinterpret_cast<int*>(&m_nState), nOperation,
                                     nValue, nullptr, nullptr, 0);
        errno = nSavedErrno;
        return nResult;
    }

    // Takes a free word (no holder, perhaps with SLEEPERS_BIT) for nSelf, keeping the flag. A
    // woken thread (bWoken) sets it, since others may still sleep, and gives the token back.
    bool TakeFree(int nState, int nSelf, bool bWoken) {
        const int nTaken = nState | nSelf | (bWoken ? SLEEPERS_BIT : 0);
        if (!m_nState.compare_exchange_weak(nState, nTaken)) {
            return false;
        }
        if (bWoken) {
            GiveTokenBack();
        }
        return true;
    }

    // Spins for a bounded number of rounds, taking the word whenever it is free. Gives up early,
    // unless it is a woken thread (bWoken), once a thread sleeps on the word: the lock is then
    // busy enough that one more spinner only pulls its cache line away from the holder.
    bool Spin(int nSelf, bool bWoken, int nRounds) {
        for (int nRound = 0; nRound <= nRounds; ++nRound) {
            // Back off a little more each round after the first look, so that spinners leave
            // the lock's cache line to the holder instead of pulling it away on every check.
            for (int nPause = nRound == 0 ? 0 : 1 << (nRound < 24 ? nRound / 4 : 6); nPause > 0;
                 --nPause) {
                Pause();
            }
            const int nState = m_nState.load(std::memory_order_relaxed);
            if ((nState & HOLDER_MASK) == 0) {
                if (TakeFree(nState, nSelf, bWoken)) {
                    return true;
                }
            } else if (!bWoken && (nState & SLEEPERS_BIT) != 0) {
                return false;
            }
        }
        return false;
    }

    // The slow path of Lock: spin a bounded while, then sleep until woken. A sleeper sets
    // SLEEPERS_BIT first, so that the release of the word knows to wake a thread. A woken thread
    // spins once more, and then takes the lock, or sets the flag and gives the token back before
    // it sleeps again, after which the next release wakes the next sleeper.
    void LockContended(int nSelf) {
        if (Spin(nSelf, false, SPIN_ROUNDS)) {
            return;
        }
        bool bWoken = false;
        for (;;) {
            if (bWoken && Spin(nSelf, true, WOKEN_SPIN_ROUNDS)) {
                return;
            }
            int nState = m_nState.load(std::memory_order_relaxed);
            if ((nState & HOLDER_MASK) == 0) {
                if (TakeFree(nState, nSelf, bWoken)) {
                    return;
                }
                continue;
            }
            if ((nState & SLEEPERS_BIT) == 0 &&
                !m_nState.compare_exchange_weak(nState, nState | SLEEPERS_BIT)) {
                continue;
            }
            if (bWoken) {
                GiveTokenBack();
            }
            // Returns 0 at a wake, at once when the word no longer holds this value, or at a
            // signal; each way the loop looks at the word again. A woken thread whose wait
            // returns without sleeping has given the token back while a release may still count
            // on it, so it stays the thread on its way: it sets the flag when it takes the word.
            if (Futex(FUTEX_WAIT_PRIVATE, nState | SLEEPERS_BIT) == 0) {
                bWoken = true;
            }
        }
    }

    static void Pause() { BasicCpuRelax(); }

    // Thread ids stay below 2^22, so the top bit of the word is free for the flag.
    enum { SLEEPERS_BIT = 1 << 30, HOLDER_MASK = ~SLEEPERS_BIT };
    // Rounds of spinning after the first look: before a thread's first sleep, two (a few tens of
    // nanoseconds: a longer spin of a newcomer only pulled the cache line away from the holder,
    // and the lock did half the work at 4 and 8 threads with 40 rounds); a woken thread before
    // it sleeps again, 40 (about 1300 pauses, some tens of microseconds): a woken thread that
    // gives up sooner sleeps again with the flag set, so the holder's releases and takes leave the
    // inline paths and wake the next sleeper, and at 8 threads the lock did half the work with 20
    // rounds and a quarter with 6.
    enum { SPIN_ROUNDS = 2, WOKEN_SPIN_ROUNDS = 40 };
    enum { TOKEN_SLOTS = 64 };

    static inline std::atomic<const CLock*> s_apToken[TOKEN_SLOTS] = {};

    // This thread's id once CurrentThreadId has looked it up, else 0. It lives in the static
    // thread-local block, so reading it is one load, also from a shared library. It is read and
    // written by name only, never through a reference or a pointer: an address of a thread-local
    // variable is computed by an instruction that the linker may rewrite into one that sets no
    // flags, and a null check that the compiler's instrumentation puts on such an address would
    // then test flags that something else left.
    static inline thread_local int s_nThreadId BASIC_TLS_INITIAL_EXEC = 0;

    // The lock word: 0 when free, else the holder's thread id, with SLEEPERS_BIT when threads may
    // sleep on it. m_nDepth, how many times the holder has taken the lock (1 while it is free), is
    // only touched by the holder.
    std::atomic<int> m_nState;
    int m_nDepth;
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word must be a plain int");
};

#endif  // BASICLIBRARY_COMMON_LOCK_FUTEX_H

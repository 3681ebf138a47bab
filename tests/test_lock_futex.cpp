// CLock's futex port (Linux): a waiter sleeps in the kernel rather than spins, is woken when the
// holder lets go, and keeps its errno; the holder takes the lock again while a waiter sleeps. The
// tests watch the waiters flag of the lock word and the kernel's scheduler state of the waiting
// thread. Compiled on Linux only (tests/CMakeLists.txt), right after test_lock.cpp, so that the
// Lock tests keep their order.
#if !defined(__linux__)
#error "test_lock_futex.cpp tests the futex lock port, which is Linux's only"
#endif

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/lock.h"
#include "support/testplatform.h"
#include "support/watchdog.h"

static_assert(kBasicLockPort == BASIC_LOCK_FUTEX, "the build chose another lock port");

// These tests take the lock again while holding it, and hold it across threads and loops, on
// purpose; the compiler's thread-safety analysis follows neither, so it is off in this file.
TEST_THREAD_SAFETY_ANALYSIS_OFF

// The futex port's inner state, for these tests alone (CLock names this class its friend).
class CLockTestAccess {
public:
    // Whether a thread that found the lock taken sleeps on it, or is about to (the waiters flag of
    // the lock word). The answer may be stale at once, and the flag may stay set after the
    // sleepers have gone.
    static bool HasSleepers(const CLock& lock) {
        return (lock.m_nState.load(std::memory_order_relaxed) & CLock::SLEEPERS_BIT) != 0;
    }
    // The slot of the table of tokens (which lock a woken thread is on its way to) that the lock
    // uses; locks may share one.
    static const void* TokenSlot(const CLock& lock) { return &lock.Token(); }
};

namespace {

// The kernel's scheduler state of thread nTid of this process ('R' running, 'S' sleeping, ...).
char ThreadState(int nTid) {
    std::ifstream file("/proc/self/task/" + std::to_string(nTid) + "/stat");
    std::string strStat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t nEnd = strStat.rfind(')');  // the state follows the name, which may hold anything
    return nEnd == std::string::npos || nEnd + 2 >= strStat.size() ? '?' : strStat[nEnd + 2];
}

// The holder takes the lock again while another thread sleeps waiting for it. The re-entry must not
// wait, the waiter must stay out until both holds are given back, and then get the lock. The
// holder re-enters only once the waiter is known to sleep: the lock's waiters flag is set and the
// kernel reports the waiter asleep. A deadlock ends in the watchdog.
TEST(Lock, TheHolderTakesItAgainWhileAWaiterSleeps) {
    CWatchdog watchdog(30);
    CLock lock;
    lock.Lock();
    std::atomic<int> nWaiterTid{0};
    std::atomic<bool> bTaken{false};
    std::thread waiter([&] {
        nWaiterTid = static_cast<int>(syscall(SYS_gettid));
        lock.Lock();
        bTaken = true;
        lock.Unlock();
    });
    while (nWaiterTid.load() == 0 || !CLockTestAccess::HasSleepers(lock) ||
           ThreadState(nWaiterTid.load()) != 'S') {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lock.Lock();
    EXPECT_FALSE(bTaken);
    lock.Unlock();
    EXPECT_FALSE(bTaken) << "the waiter got the lock while the holder still held it once";
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(bTaken);
}

// Waits until the kernel reports thread nTid asleep. A waiter that has found the lock taken sleeps
// only in the lock, so this is the moment it sleeps on it.
void WaitUntilAsleep(const std::atomic<int>& nTid) {
    while (nTid.load() == 0 || ThreadState(nTid.load()) != 'S') {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// HasSleepers tells a held lock with a sleeper from one without: false while the holder holds it,
// also recursively, with nobody waiting; true once a waiter sleeps on it.
TEST(Lock, HasSleepersIsTrueExactlyOnceAWaiterSleeps) {
    CWatchdog watchdog(30);
    CLock lock;
    EXPECT_FALSE(CLockTestAccess::HasSleepers(lock)) << "a free lock";
    lock.Lock();
    EXPECT_FALSE(CLockTestAccess::HasSleepers(lock)) << "held, nobody waiting";
    lock.Lock();
    EXPECT_FALSE(CLockTestAccess::HasSleepers(lock)) << "held twice, nobody waiting";
    std::atomic<int> nWaiterTid{0};
    std::thread waiter([&] {
        nWaiterTid = static_cast<int>(syscall(SYS_gettid));
        CAutoLock guard(lock);
    });
    WaitUntilAsleep(nWaiterTid);
    EXPECT_TRUE(CLockTestAccess::HasSleepers(lock)) << "held, with a waiter asleep on it";
    lock.Unlock();
    lock.Unlock();
    waiter.join();
}

// A thread that slept on the lock and then takes it cannot tell whether others still sleep, so it
// must keep the waiters flag: two waiters sleep, the holder lets go, and the first waiter to get
// the lock must find the flag set while the other still sleeps. Were the flag dropped, that
// waiter's Unlock would wake nobody and the second would sleep for ever (the watchdog ends that).
TEST(Lock, AWaiterThatTakesTheLockAfterSleepingKeepsTheWaitersFlag) {
    CWatchdog watchdog(30);
    CLock lock;
    lock.Lock();
    std::atomic<int> anTid[2] = {{0}, {0}};
    std::atomic<int> nTakers{0};
    std::atomic<int> nFirstSawFlag{-1};
    std::vector<std::thread> vecWaiters;
    for (int i = 0; i < 2; ++i) {
        vecWaiters.emplace_back([&, i] {
            anTid[i] = static_cast<int>(syscall(SYS_gettid));
            CAutoLock guard(lock);
            if (nTakers.fetch_add(1) == 0) {
                nFirstSawFlag = CLockTestAccess::HasSleepers(lock) ? 1 : 0;
            }
        });
    }
    WaitUntilAsleep(anTid[0]);
    WaitUntilAsleep(anTid[1]);
    ASSERT_TRUE(CLockTestAccess::HasSleepers(lock));
    lock.Unlock();
    while (nFirstSawFlag.load() < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(nFirstSawFlag.load(), 1)
        << "the waiter that took the lock after sleeping dropped the waiters flag while another "
           "still slept";
    for (std::thread& thread : vecWaiters) {
        thread.join();
    }
    EXPECT_EQ(nTakers.load(), 2);
}

// A thread that sleeps waiting for a lock the test holds. It sets errno to a marker, calls Lock,
// and once it has the lock records errno and lets go. The constructor returns once the thread
// sleeps on the lock; Interrupt ends that sleep with a signal whose handler does nothing, so that
// the kernel's wait returns EINTR and the lock has to sleep again or take the word.
class CSleepingWaiter {
public:
    enum { ERRNO_MARKER = 4321 };  // no errno value of the kernel's

    // nHoldMs: how long the waiter holds the lock once it has it.
    explicit CSleepingWaiter(CLock& lock, int nHoldMs = 0) : m_lock(lock) {
        InstallHandler();
        m_thread = std::thread([this, nHoldMs] {
            m_nTid = static_cast<int>(syscall(SYS_gettid));
            errno = ERRNO_MARKER;
            m_lock.Lock();
            m_nErrnoAfterLock = errno;
            m_bTaken = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(nHoldMs));
            m_lock.Unlock();
        });
        WaitUntilAsleepOnTheLock();
    }
    ~CSleepingWaiter() { m_thread.join(); }
    CSleepingWaiter(const CSleepingWaiter&) = delete;
    CSleepingWaiter& operator=(const CSleepingWaiter&) = delete;

    // True once the waiter has the lock; waits for it at most nMs milliseconds. A waiter that is
    // woken runs at once (the wake makes it runnable before the holder's call returns), so a
    // generous bound only matters on a machine that is very busy.
    bool TakenWithin(int nMs) const {
        const auto tUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
        while (!m_bTaken.load() && std::chrono::steady_clock::now() < tUntil) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return m_bTaken.load();
    }

    // Sends the signal and waits until the handler has run on the waiter.
    void Interrupt() {
        const int nBefore = s_nSignals.load();
        pthread_kill(m_thread.native_handle(), SIGUSR1);
        while (s_nSignals.load() == nBefore) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Waits until the kernel reports the waiter asleep, with the lock's sleepers flag set.
    void WaitUntilAsleepOnTheLock() const {
        while (m_nTid.load() == 0 || !CLockTestAccess::HasSleepers(m_lock) ||
               ThreadState(m_nTid.load()) != 'S') {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int ErrnoAfterLock() const { return m_nErrnoAfterLock.load(); }

private:
    static void OnSignal(int) { s_nSignals.fetch_add(1); }

    // Without SA_RESTART, so that the kernel ends the waiter's sleep with EINTR instead of
    // restarting it unseen.
    static void InstallHandler() {
        struct sigaction action = {};
        action.sa_handler = &CSleepingWaiter::OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, nullptr);
    }

    static std::atomic<int> s_nSignals;
    CLock& m_lock;
    std::atomic<int> m_nTid{0};
    std::atomic<bool> m_bTaken{false};
    std::atomic<int> m_nErrnoAfterLock{0};
    std::thread m_thread;
};
std::atomic<int> CSleepingWaiter::s_nSignals{0};

// A thread that sleeps on the lock is woken when the holder lets go, whichever way the hold was
// taken and given back. A lost wake-up leaves it asleep on a free lock: that is reported by name
// after a few seconds, and the waiter is then freed with a signal so that the test ends.
TEST(Lock, ASleepingWaiterIsWokenWhenTheHolderLetsGo) {
    CWatchdog watchdog(60, "a sleeping waiter that a lost wake-up left asleep");
    struct SCase {
        const char* pszRelease;
        bool bIfFree;  // LockIfFree and UnlockIfFreeTaken; else Lock and Unlock
    };
    for (const SCase& test : {SCase{"Unlock", false}, SCase{"UnlockIfFreeTaken", true}}) {
        SCOPED_TRACE(test.pszRelease);
        CLock lock;
        lock.Lock();  // this thread's first lock: from now on LockIfFree may take a free lock
        lock.Unlock();
        if (test.bIfFree) {
            ASSERT_TRUE(lock.LockIfFree());
        } else {
            lock.Lock();
        }
        CSleepingWaiter waiter(lock);
        if (test.bIfFree) {
            lock.UnlockIfFreeTaken();
        } else {
            lock.Unlock();
        }
        if (!waiter.TakenWithin(5000)) {
            ADD_FAILURE() << "lost wake-up: after " << test.pszRelease
                          << " the waiter still sleeps on the free lock";
            waiter.Interrupt();  // it wakes with EINTR and finds the word free
        }
    }
}

// Several threads sleep on the lock, and each holds it a while once it has it, so that the others
// wake and sleep again in turn, and releases find a woken thread on its way to the word (and so
// wake nobody) or none (and wake the next); first the holder takes the lock back at once, twice,
// so that a woken thread finds it taken again. Every one of them must get the lock: a waiter that
// is never woken is reported by name after a few seconds, and freed with a signal. The table holds
// one lock, and two locks that share a slot of the token table, whose releases must not count on
// a thread that is on its way to the other lock.
TEST(Lock, EverySleeperGetsTheLockInTurn) {
    CWatchdog watchdog(90, "sleepers on the lock that a release never woke");
    CLock alocks[64];
    CLock* pShared = nullptr;
    for (int i = 1; i < 64 && pShared == nullptr; ++i) {
        if (CLockTestAccess::TokenSlot(alocks[i]) == CLockTestAccess::TokenSlot(alocks[0])) {
            pShared = &alocks[i];
        }
    }
    ASSERT_NE(pShared, nullptr) << "no two of 64 locks share a slot of the token table";
    struct SCase {
        const char* pszWhat;
        std::vector<CLock*> vecLocks;  // a sleeper on each, in turn
    };
    const SCase aCases[] = {
        {"three sleepers on one lock", {&alocks[0], &alocks[0], &alocks[0]}},
        {"two locks that share a token slot, two sleepers each",
         {&alocks[0], pShared, &alocks[0], pShared}},
    };
    for (const SCase& test : aCases) {
        SCOPED_TRACE(test.pszWhat);
        for (CLock* pLock : {&alocks[0], pShared}) {
            pLock->Lock();
        }
        std::vector<std::unique_ptr<CSleepingWaiter>> vecWaiters;
        for (CLock* pLock : test.vecLocks) {
            vecWaiters.push_back(std::make_unique<CSleepingWaiter>(*pLock, 20));
        }
        // Twice the holder lets go and takes the lock again at once, before the woken thread
        // gets to it, which then finds the lock taken and sleeps again.
        for (int nBarge = 0; nBarge < 2; ++nBarge) {
            for (CLock* pLock : {&alocks[0], pShared}) {
                pLock->Unlock();
                pLock->Lock();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (CLock* pLock : {&alocks[0], pShared}) {
            pLock->Unlock();
        }
        for (size_t i = 0; i < vecWaiters.size(); ++i) {
            if (!vecWaiters[i]->TakenWithin(5000)) {
                ADD_FAILURE() << "waiter " << i << " was never woken: it still sleeps while "
                              << "the others have had the lock";
                vecWaiters[i]->Interrupt();
            }
        }
        vecWaiters.clear();  // joins them
        for (CLock* pLock : {&alocks[0], pShared}) {
            EXPECT_TRUE(pLock->LockIfFree()) << "the lock is not free once every waiter is done";
            pLock->Unlock();
            EXPECT_FALSE(CLockTestAccess::HasSleepers(*pLock))
                << "the sleepers flag stayed on a lock that nobody waits for";
        }
    }
}

// A sleep on the lock that a signal ends (EINTR) is the lock's own business: the waiter sleeps
// again and, once it has the lock, finds errno as it left it.
TEST(Lock, ASleepEndedByASignalKeepsTheCallersErrno) {
    CWatchdog watchdog(60, "a waiter interrupted by a signal");
    CLock lock;
    lock.Lock();
    {
        CSleepingWaiter waiter(lock);
        waiter.Interrupt();
        waiter.WaitUntilAsleepOnTheLock();  // asleep again, on the same held lock
        lock.Unlock();
        ASSERT_TRUE(waiter.TakenWithin(5000));
        EXPECT_EQ(waiter.ErrnoAfterLock(), CSleepingWaiter::ERRNO_MARKER)
            << "errno after a sleep that a signal ended (EINTR is " << EINTR << ")";
    }
}

// Taking and giving back a contended lock keeps the caller's errno, also when it sleeps in the
// kernel and is woken: a sleep the kernel refuses because the word changed just before (EAGAIN,
// frequent with several waiters) must not leak out. Each holder stays inside longer than a waiter
// spins, so waiters sleep, and it checks that they did.
TEST(Lock, ContendedLockAndUnlockKeepTheCallersErrno) {
    CWatchdog watchdog(120, "contended holders and waiters (a waiter a lost wake-up left asleep)");
    CLock lock;
    const int kThreads = 4;
    const int kRounds = 4000;
    std::atomic<int> nChanged{0};
    std::atomic<int> nSleptOn{0};
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t) {
        vecThreads.emplace_back([&, t] {
            const int nMarker = 1000 + t;  // no errno value of the kernel's
            for (int i = 0; i < kRounds; ++i) {
                errno = nMarker;
                lock.Lock();
                nChanged += errno != nMarker;
                const auto tUntil =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                while (std::chrono::steady_clock::now() < tUntil) {
                }
                nSleptOn += CLockTestAccess::HasSleepers(lock);
                errno = nMarker;
                lock.Unlock();
                nChanged += errno != nMarker;
            }
        });
    }
    for (std::thread& thread : vecThreads) {
        thread.join();
    }
    EXPECT_GT(nSleptOn.load(), 0) << "no waiter slept: the kernel's wait was not exercised";
    EXPECT_EQ(nChanged.load(), 0) << "errno changed across Lock or Unlock";
}

// A thread that waits for a long-held lock spins only briefly and then sleeps: over a wait of
// 400 ms it uses a small fraction of that in processor time.
TEST(Lock, AWaiterSleepsInsteadOfSpinning) {
    CWatchdog watchdog(30);
    CLock lock;
    lock.Lock();
    std::atomic<bool> bWaiting{false};
    double nWaiterCpuMs = 0;
    std::thread waiter([&] {
        bWaiting = true;
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        lock.Lock();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        lock.Unlock();
        nWaiterCpuMs = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    });
    while (!bWaiting) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    lock.Unlock();
    waiter.join();
    EXPECT_LT(nWaiterCpuMs, 100.0) << "the waiter burned the processor while it waited";
}

}  // namespace

TEST_THREAD_SAFETY_ANALYSIS_ON

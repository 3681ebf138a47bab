// CLock: recursive and mutually exclusive under contention, whichever port the platform builds.
// The futex port's own promises (a waiter sleeps rather than spins, is woken when the holder lets
// go, and keeps its errno) are tested by test_lock_futex.cpp, which is compiled on Linux only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/lock.h"
#include "support/testplatform.h"
#include "support/watchdog.h"

// These tests take the lock again while holding it, and hold it across threads and loops, on
// purpose; the compiler's thread-safety analysis follows neither, so it is off in this file.
TEST_THREAD_SAFETY_ANALYSIS_OFF

namespace {

TEST(Lock, TheHolderTakesItAgainAndOthersWaitUntilEveryLockIsMatched) {
    CWatchdog watchdog(30);
    CLock lock;
    lock.Lock();
    lock.Lock();
    std::atomic<bool> bTaken{false};
    std::thread other([&] {
        CAutoLock guard(lock);
        bTaken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bTaken) << "taken while held twice";
    lock.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bTaken) << "taken while still held once";
    lock.Unlock();
    other.join();
    EXPECT_TRUE(bTaken);
}

// Increments that are not atomic stay exact only if no two threads are ever inside together;
// the nested guard checks that recursion works under contention as well.
TEST(Lock, CountsStayExactUnderContention) {
    CWatchdog watchdog(60);
    CLock lock;
    long nCount = 0;
    int nInside = 0;
    bool bOverlap = false;
    const int kThreads = 4;
    const int kRounds = 20000;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t) {
        vecThreads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CAutoLock guard(lock);
                CAutoLock nested(lock);
                bOverlap |= ++nInside != 1;
                ++nCount;
                --nInside;
            }
        });
    }
    for (std::thread& thread : vecThreads) {
        thread.join();
    }
    EXPECT_FALSE(bOverlap);
    EXPECT_EQ(nCount, static_cast<long>(kThreads) * kRounds);
}

}  // namespace

TEST_THREAD_SAFETY_ANALYSIS_ON

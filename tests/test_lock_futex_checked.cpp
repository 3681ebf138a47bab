// CLock's futex port in the checked build: UnlockIfFreeTaken's precondition is checked. Compiled
// on Linux in the checked build only (tests/CMakeLists.txt), right after test_lock_futex.cpp.
#if !defined(__linux__)
#error "test_lock_futex_checked.cpp tests the futex lock port, which is Linux's only"
#endif

#include <gtest/gtest.h>

#include <thread>

#include "common/lock.h"
#include "common/platform.h"
#include "support/testplatform.h"
#include "support/watchdog.h"

static_assert(kBasicLockPort == BASIC_LOCK_FUTEX, "the build chose another lock port");

static_assert(kBasicCheckedBuild, "test_lock_futex_checked.cpp belongs to the checked build only");

// The test takes the lock again while holding it, and gives back with UnlockIfFreeTaken a hold
// that the analysis cannot see taken (a LockIfFree whose result decides), on purpose.
TEST_THREAD_SAFETY_ANALYSIS_OFF

namespace {

// UnlockIfFreeTaken frees the futex word without looking at the depth, so under a second level it
// would free a lock that is still held. The checked build refuses such a call: the process ends
// with a message naming the depth. Once the second level is given back, the same call is right,
// and the lock is then free for another thread.
TEST(LockDeathTest, TheCheckedBuildEndsAnUnlockIfFreeTakenUnderASecondLevel) {
    CWatchdog watchdog(60);
    CLock lock;
    lock.Lock();  // this thread's first lock: from now on LockIfFree may take a free lock
    lock.Unlock();
    ASSERT_TRUE(lock.LockIfFree());
    lock.Lock();
    EXPECT_DEATH(lock.UnlockIfFreeTaken(),
                 "CLock::UnlockIfFreeTaken: the thread holds the lock 2 times");
    lock.Unlock();
    lock.UnlockIfFreeTaken();
    bool bOtherTook = false;
    std::thread other([&lock, &bOtherTook] {
        lock.Lock();
        lock.Unlock();
        bOtherTook = lock.LockIfFree();
        if (bOtherTook) {
            lock.UnlockIfFreeTaken();
        }
    });
    other.join();
    EXPECT_TRUE(bOtherTook) << "the lock was not free after both holds were given back";
}

}  // namespace

TEST_THREAD_SAFETY_ANALYSIS_ON

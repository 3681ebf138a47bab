// CHandleTable's lock-free free list with a taker stopped between reading the list's head and
// exchanging it, through the test build's hook: meanwhile the slot it read is taken, the one after
// it too, and the first is given back, so that the head names the same slot again but a different
// next one. The stopped taker must not then install its stale next slot as the head: every slot is
// held by one taker at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "bufnet/bufnetmanager/handletabletesthook.h"
#include "support/watchdog.h"

namespace {

// The one thread that stops at the hook, once; then it waits until the test lets it go on.
thread_local bool t_bStopAtTheHook = false;
std::atomic<bool> g_bStopped{false};
std::atomic<bool> g_bGoOn{false};

void StopOnce() {
    if (!t_bStopAtTheHook) {
        return;
    }
    t_bStopAtTheHook = false;
    g_bStopped = true;
    while (!g_bGoOn.load()) {
        std::this_thread::yield();
    }
}

TEST(HandleTable, ATakerStoppedBeforeItsExchangeNeverGetsASlotTakenMeanwhile) {
    CWatchdog watchdog(30);
    static CHandleTable s_table;  // its pages are kept for the life of the process
    // Makes the first page, so that the stopped taker finds slots and allocates nothing.
    unsigned int nWarm = s_table.Reserve();
    ASSERT_NE(nWarm, static_cast<unsigned int>(CHandleTable::NO_SLOT));
    s_table.Unreserve(nWarm);

    g_bStopped = false;
    g_bGoOn = false;
    g_pfnBufnetTestHookBeforeSlotTake = &StopOnce;
    unsigned int nTaken = CHandleTable::NO_SLOT;
    std::thread taker([&] {
        t_bStopAtTheHook = true;
        nTaken = s_table.Reserve();
    });
    while (!g_bStopped.load()) {
        std::this_thread::yield();
    }
    // The taker has read the head (slot A, followed by B). Take A and B, give A back: the head is A
    // again, now followed by the slot after B.
    unsigned int nA = s_table.Reserve();
    unsigned int nB = s_table.Reserve();
    s_table.Unreserve(nA);
    g_bGoOn = true;
    taker.join();
    g_pfnBufnetTestHookBeforeSlotTake = nullptr;

    unsigned int nNext = s_table.Reserve();
    EXPECT_EQ(nA, nWarm) << "the taker read this slot at the head";
    const std::set<unsigned int> setHeld = {nTaken, nB, nNext};
    EXPECT_EQ(setHeld.size(), 3u) << "one slot given to two takers: the stopped taker got "
                                  << nTaken << ", the slot taken meanwhile and kept is " << nB
                                  << ", the next taker got " << nNext;
    for (unsigned int nSlot : setHeld) {
        s_table.Unreserve(nSlot);
    }
}

}  // namespace

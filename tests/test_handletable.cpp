// CHandleTable's one encoding of handles, both ways, and the handles the table gives and takes.
//
// Its lock-free free list, with a taker stopped between reading the list's head and
// exchanging it, through the test program's hook: meanwhile the slot it read is taken, the one
// after it too, and the first is given back, so that the head names the same slot again but a
// different next one. The stopped taker must not then install its stale next slot as the head:
// every slot is held by one taker at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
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

struct SEncodingCase {
    unsigned int nSlot;
    unsigned long long nGeneration;  // as given to EncodeHandle
    Handle hExpected;
};

const unsigned long long kGenerationBits = 64 - CHandleTable::SLOT_BITS;
const unsigned int kLastSlot = (1u << CHandleTable::SLOT_BITS) - 2;  // its number plus 1 fits

const SEncodingCase kEncodingCases[] = {
    {0, 1, (1ull << 26) | 1},
    {1, 1, (1ull << 26) | 2},
    {4095, 3, (3ull << 26) | 4096},
    {4096, 3, (3ull << 26) | 4097},
    {kLastSlot, 1, (1ull << 26) | (kLastSlot + 1)},
    {7, (1ull << kGenerationBits) - 1, ~0ull << 26 | 8},
    // Only the low 38 bits of a generation are kept.
    {7, (1ull << kGenerationBits) | 5, (5ull << 26) | 8},
    {0, 0, 1},
};

TEST(HandleTable, EachHandleIsItsSlotPlusOneUnderItsGenerationAndSplitsBackIntoBoth) {
    static_assert(CHandleTable::SLOT_BITS == 26, "the cases are written for 26 slot bits");
    for (const SEncodingCase& row : kEncodingCases) {
        SCOPED_TRACE("slot " + std::to_string(row.nSlot) + ", generation " +
                     std::to_string(row.nGeneration));
        const Handle hBlock = CHandleTable::EncodeHandle(row.nSlot, row.nGeneration);
        EXPECT_EQ(hBlock, row.hExpected);
        const CHandleTable::SHandleParts parts = CHandleTable::DecodeHandle(hBlock);
        EXPECT_EQ(parts.nSlotPlusOne, row.nSlot + 1);
        EXPECT_EQ(parts.nGeneration, row.nGeneration & ((1ull << kGenerationBits) - 1));
    }
    // No slot at all: the slot bits 0, whatever the generation.
    EXPECT_EQ(CHandleTable::DecodeHandle(0).nSlotPlusOne, 0u);
    EXPECT_EQ(CHandleTable::DecodeHandle(0).nGeneration, 0u);
    EXPECT_EQ(CHandleTable::DecodeHandle(5ull << 26).nSlotPlusOne, 0u);
    EXPECT_EQ(CHandleTable::DecodeHandle(5ull << 26).nGeneration, 5u);
}

// A table of its own: what Enter gives is the encoding of the reserved slot at an odd generation
// one above the slot's last (its first is the process's, even), Find takes exactly that value,
// and Retire makes the next chain in the slot get the generation two higher.
TEST(HandleTable, EnterGivesTheSlotsEncodingThatFindAndRetireTakeBack) {
    static CHandleTable s_table;  // its pages are kept for the life of the process
    CMemBlock* const pFirst = reinterpret_cast<CMemBlock*>(std::uintptr_t(0x1000));
    CMemBlock* const pSecond = reinterpret_cast<CMemBlock*>(std::uintptr_t(0x2000));

    const unsigned int nSlot = s_table.Reserve();
    ASSERT_NE(nSlot, static_cast<unsigned int>(CHandleTable::NO_SLOT));
    const Handle hFirst = s_table.Enter(nSlot, pFirst, nullptr, CChainMakers::MAKER_NEW);
    const unsigned long long nGeneration = CHandleTable::DecodeHandle(hFirst).nGeneration;
    EXPECT_EQ(nGeneration & 1, 1u) << "a held slot's generation is odd";
    EXPECT_EQ(hFirst, CHandleTable::EncodeHandle(nSlot, nGeneration));
    EXPECT_EQ(s_table.Find(hFirst), pFirst);
    for (Handle hOther : {hFirst + 1, hFirst - 1, hFirst + (1ull << 26), hFirst + (2ull << 26),
                          Handle(0), CHandleTable::EncodeHandle(nSlot, nGeneration + 2)}) {
        EXPECT_EQ(s_table.Find(hOther), nullptr) << std::hex << "0x" << hOther;
    }

    EXPECT_TRUE(s_table.Retire(hFirst));
    EXPECT_EQ(s_table.Find(hFirst), nullptr);
    EXPECT_FALSE(s_table.Retire(hFirst)) << "retired twice";

    // The free list gives the slot given back last first.
    const unsigned int nAgain = s_table.Reserve();
    ASSERT_EQ(nAgain, nSlot);
    const Handle hSecond = s_table.Enter(nAgain, pSecond, nullptr, CChainMakers::MAKER_NEW);
    EXPECT_EQ(hSecond, CHandleTable::EncodeHandle(nSlot, nGeneration + 2));
    EXPECT_EQ(s_table.Find(hSecond), pSecond);
    EXPECT_EQ(s_table.Find(hFirst), nullptr);
    EXPECT_TRUE(s_table.Retire(hSecond));
}

}  // namespace

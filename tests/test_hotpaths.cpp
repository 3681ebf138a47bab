// The short paths of the small calls: an append into spare room (inline, no allocation), the
// cases it must leave to the general intake, the order in which a released stack of slices is
// destroyed, and the lock's single-step take.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/memnode/memblock.h"
#include "bufnet/memnode/refmemnode.h"
#include "common/lock.h"
#include "support/allocfail.h"
#include "support/chainutil.h"
#include "support/testplatform.h"

namespace {

// Every length an inline copy handles differently (1-3, 4-7, 8-16, 17-32, 33-64), and both sides of
// the largest one it takes: the bytes land behind the old ones, one segment, nothing allocated.
TEST(AppendIntoSpareRoom, EveryShortLengthCopiesExactlyItsBytes) {
    for (int nLen : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100}) {
        SCOPED_TRACE(nLen);
        Handle hBlock = NewChain("head", 256);
        const std::string strMore = Pattern(nLen, 7);
        allocfail::CScope scope;
        EXPECT_TRUE(Append(hBlock, strMore, 256));
        EXPECT_TRUE(Append(hBlock, "tail", 256));
        EXPECT_EQ(scope.Allocated(), 0);
        EXPECT_EQ(Content(hBlock), "head" + strMore + "tail");
        EXPECT_EQ(SegmentLengths(hBlock), std::vector<int>{8 + nLen});
        EXPECT_EQ(BUFNET_GetLength(hBlock), 8 + nLen);
        BUFNET_Delete(hBlock);
    }
}

// Cases the short path must not take: each must give the general intake's result.
TEST(AppendIntoSpareRoom, OtherCasesGetTheGeneralIntake) {
    struct SCase {
        const char* pszName;
        int nReserve;     // of the append
        bool bShareLast;  // another chain holds the last node
        bool bSliceLast;  // the last node is a slice (a cut at the back)
        int nAppendLen;
        std::vector<int> vecLengths;  // segments afterwards
    };
    // The chain starts as one node of 10 bytes with capacity 16.
    const SCase arrCases[] = {
        {"ExactlyTheSpareRoom", 16, false, false, 6, {16}},
        {"OneByteMoreThanTheSpareRoom", 16, false, false, 7, {16, 1}},
        {"NoReserve", 0, false, false, 2, {10, 2}},
        {"SharedLastNode", 16, true, false, 2, {10, 2}},
        {"SliceAsLastNode", 16, false, true, 2, {9, 2}},
    };
    for (const SCase& c : arrCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strFirst = Pattern(10);
        Handle hBlock = NewChain(strFirst, 16);
        Handle hOther = c.bShareLast ? BUFNET_NewCopyFrom(hBlock) : 0;
        std::string strWant = strFirst;
        if (c.bSliceLast) {
            ASSERT_TRUE(BUFNET_TruncateBack(hBlock, 1));
            strWant.pop_back();
        }
        const std::string strMore = Pattern(c.nAppendLen, 50);
        EXPECT_TRUE(Append(hBlock, strMore, c.nReserve));
        EXPECT_EQ(Content(hBlock), strWant + strMore);
        EXPECT_EQ(SegmentLengths(hBlock), c.vecLengths);
        if (hOther != 0) {
            EXPECT_EQ(Content(hOther), strFirst);  // the shared node gained no byte
            BUFNET_Delete(hOther);
        }
        BUFNET_Delete(hBlock);
    }
}

// The length limit holds on the short path too: bytes that fit into the spare room but would take
// the chain past 2147483647 bytes are refused, and the chain stays as it was.
TEST(AppendIntoSpareRoom, RefusesToPassTheLengthLimit) {
    Handle hBlock = ChainOfLength(INT_MAX - 100);
    ASSERT_EQ(BUFNET_GetLength(hBlock), INT_MAX - 100);
    ASSERT_TRUE(Append(hBlock, Pattern(50), 4096));  // a last node of its own, with spare room
    EXPECT_TRUE(Append(hBlock, Pattern(8), 4096));
    EXPECT_EQ(BUFNET_GetLength(hBlock), INT_MAX - 42);
    EXPECT_FALSE(Append(hBlock, Pattern(43), 4096));
    EXPECT_EQ(BUFNET_GetLength(hBlock), INT_MAX - 42);
    EXPECT_TRUE(Append(hBlock, Pattern(42), 4096));
    EXPECT_EQ(BUFNET_GetLength(hBlock), INT_MAX);
    std::vector<int> vecLengths = SegmentLengths(hBlock);
    EXPECT_EQ(vecLengths.back(), 100);
    BUFNET_Delete(hBlock);
}

// A data node that notes, when it is destroyed, whether the slices above it are still allocated.
class CWatchedNode : public CMemNode {
public:
    CWatchedNode(const BYTE* pData, tint32 nLen) : CMemNode(pData, nLen, 0) {}
    ~CWatchedNode() override {
        s_bSlicesLive = allocfail::InsideLiveBlock(s_pInner, sizeof(CRefMemNode)) &&
                        allocfail::InsideLiveBlock(s_pOuter, sizeof(CRefMemNode));
        s_bDestroyed = true;
    }
    static const void* s_pInner;
    static const void* s_pOuter;
    static bool s_bSlicesLive;
    static bool s_bDestroyed;
};
const void* CWatchedNode::s_pInner = nullptr;
const void* CWatchedNode::s_pOuter = nullptr;
bool CWatchedNode::s_bSlicesLive = false;
bool CWatchedNode::s_bDestroyed = false;

// Releasing the top of a stack destroys the data node at the bottom first and the slices after
// it, and gives back every block.
TEST(ReleaseOrder, TheDataNodeGoesBeforeTheSlicesAboveIt) {
    CBufnetManager* pManager = CBufnetManager::GetInstance();  // made before the count starts
    allocfail::TrackBlocks(true);
    allocfail::CScope scope;
    const std::string strData = Pattern(10);
    CWatchedNode* pNode = new CWatchedNode(reinterpret_cast<const BYTE*>(strData.data()), 10);
    CRefMemNode* pInner = pManager->NewRefMemNode();
    pInner->InitTakingReference(pNode, 3, REF_CUT_FRONT);  // takes the creator's reference
    CRefMemNode* pOuter = pManager->NewRefMemNode();
    pOuter->InitTakingReference(pInner, 2, REF_CUT_FRONT);
    EXPECT_EQ(pNode->GetReference(), 1);
    EXPECT_EQ(pInner->GetReference(), 1);
    CWatchedNode::s_pInner = pInner;
    CWatchedNode::s_pOuter = pOuter;
    EXPECT_EQ(pOuter->DecReference(), 0);
    EXPECT_TRUE(CWatchedNode::s_bDestroyed);
    EXPECT_TRUE(CWatchedNode::s_bSlicesLive);
    EXPECT_EQ(scope.Leaked(), 0);
    allocfail::TrackBlocks(false);
}

// The test below gives back with UnlockIfFreeTaken holds that the analysis cannot see taken (a
// LockIfFree whose result decides), and takes the lock again while holding it, on purpose.
TEST_THREAD_SAFETY_ANALYSIS_OFF
// LockIfFree takes a free lock at once, and takes nothing from another thread's hold. The futex
// port leaves a second level, and a thread's very first lock (which looks up the thread's id), to
// Lock; in the other ports the system's try-lock may take them.
TEST(Lock, LockIfFreeTakesOnlyWhatItCanInOneStep) {
    CLock lock;
    if (kBasicLockPort == BASIC_LOCK_FUTEX) {
        bool bFirstTook = true;
        std::thread fresh([&lock, &bFirstTook] { bFirstTook = lock.LockIfFree(); });
        fresh.join();
        EXPECT_FALSE(bFirstTook);
    }
    lock.Lock();  // this thread's id is known from here on
    lock.Unlock();
    ASSERT_TRUE(lock.LockIfFree());
    bool bOtherTook = true;
    std::thread other([&lock, &bOtherTook] {
        lock.Lock();  // waits for the hold below to go, then takes and gives back
        lock.Unlock();
        bOtherTook = lock.LockIfFree();
        if (bOtherTook) {
            lock.UnlockIfFreeTaken();
        }
    });
    std::thread busy([&lock] {
        CLock another;  // so that this thread's id is known
        another.Lock();
        another.Unlock();
        EXPECT_FALSE(lock.LockIfFree());
    });
    busy.join();
    if (kBasicLockPort == BASIC_LOCK_FUTEX) {
        EXPECT_FALSE(lock.LockIfFree());
        lock.Lock();  // the holder's second level
        lock.Unlock();
    }
    lock.UnlockIfFreeTaken();
    other.join();
    EXPECT_TRUE(bOtherTook);
}
TEST_THREAD_SAFETY_ANALYSIS_ON

}  // namespace

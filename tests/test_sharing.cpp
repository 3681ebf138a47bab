// Sharing: joins in front and behind, and copies. Segment pointers show which nodes are shared
// and in what order; no data byte is copied.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>

#include "support/chainutil.h"
#include "support/hostcapture.h"

namespace {

std::vector<SSegment> Concat(std::vector<SSegment> vecFirst, const std::vector<SSegment>& vecNext) {
    vecFirst.insert(vecFirst.end(), vecNext.begin(), vecNext.end());
    return vecFirst;
}

// Target with nodes a ("aa"), b ("bbb"); source with nodes x ("x"), y ("yyyy").
class SharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_hTarget = NewChain("aa");
        ASSERT_TRUE(Append(m_hTarget, "bbb"));
        m_hSource = NewChain("x");
        ASSERT_TRUE(Append(m_hSource, "yyyy"));
        m_vecTarget = Segments(m_hTarget);
        m_vecSource = Segments(m_hSource);
    }
    void TearDown() override {
        BUFNET_Delete(m_hTarget);
        BUFNET_Delete(m_hSource);
    }

    Handle m_hTarget = 0;
    Handle m_hSource = 0;
    std::vector<SSegment> m_vecTarget;
    std::vector<SSegment> m_vecSource;
};

TEST_F(SharingTest, PrependPutsTheSourceNodesInFront) {
    EXPECT_TRUE(BUFNET_Prepend(m_hTarget, m_hSource));
    EXPECT_EQ(Segments(m_hTarget), Concat(m_vecSource, m_vecTarget));
    EXPECT_EQ(Content(m_hTarget), "xyyyyaabbb");
    EXPECT_EQ(Segments(m_hSource), m_vecSource);
}

TEST_F(SharingTest, AppendingPutsTheSourceNodesBehind) {
    EXPECT_TRUE(BUFNET_Appending(m_hTarget, m_hSource));
    EXPECT_EQ(Segments(m_hTarget), Concat(m_vecTarget, m_vecSource));
    EXPECT_EQ(Content(m_hTarget), "aabbbxyyyy");
    EXPECT_EQ(Segments(m_hSource), m_vecSource);
}

TEST_F(SharingTest, DeletingTheSourceLeavesTheJoinedBytes) {
    ASSERT_TRUE(BUFNET_Appending(m_hTarget, m_hSource));
    BUFNET_Delete(m_hSource);
    m_hSource = NewChain("other");
    EXPECT_EQ(Content(m_hTarget), "aabbbxyyyy");
}

TEST_F(SharingTest, SelfJoinHoldsEveryNodeTwice) {
    ASSERT_TRUE(BUFNET_Appending(m_hSource, m_hSource));
    EXPECT_EQ(Segments(m_hSource), Concat(m_vecSource, m_vecSource));
    ASSERT_TRUE(BUFNET_Prepend(m_hTarget, m_hTarget));
    EXPECT_EQ(Segments(m_hTarget), Concat(m_vecTarget, m_vecTarget));
    EXPECT_EQ(Content(m_hTarget), "aabbbaabbb");
}

TEST_F(SharingTest, JoinWithItsOwnCopyDoublesTheChain) {
    Handle hCopy = BUFNET_NewCopyFrom(m_hSource);
    ASSERT_TRUE(BUFNET_Appending(m_hSource, hCopy));
    EXPECT_EQ(Segments(m_hSource), Concat(m_vecSource, m_vecSource));
    EXPECT_EQ(BUFNET_GetLength(m_hSource), 10);
    EXPECT_EQ(Segments(hCopy), m_vecSource);
    BUFNET_Delete(hCopy);
}

TEST_F(SharingTest, EmptySourceOrTargetAndZeroHandles) {
    Handle hEmpty = BUFNET_NewCopyFrom(m_hSource);
    ASSERT_TRUE(BUFNET_TruncateFront(hEmpty, 5));
    CHostCapture capture;
    EXPECT_TRUE(BUFNET_Prepend(m_hTarget, hEmpty));
    EXPECT_TRUE(BUFNET_Appending(m_hTarget, hEmpty));
    EXPECT_EQ(Segments(m_hTarget), m_vecTarget);
    EXPECT_TRUE(BUFNET_Appending(hEmpty, hEmpty));
    EXPECT_EQ(BUFNET_GetLength(hEmpty), 0);
    EXPECT_TRUE(BUFNET_Appending(hEmpty, m_hSource));
    EXPECT_EQ(Segments(hEmpty), m_vecSource);

    EXPECT_FALSE(BUFNET_Prepend(0, m_hSource));
    EXPECT_FALSE(BUFNET_Appending(0, m_hSource));
    EXPECT_FALSE(BUFNET_Prepend(m_hTarget, 0));
    EXPECT_FALSE(BUFNET_Appending(m_hTarget, 0));
    EXPECT_EQ(BUFNET_NewCopyFrom(0), 0u);
    EXPECT_EQ(Segments(m_hTarget), m_vecTarget);
    EXPECT_TRUE(capture.Reports().empty());
    BUFNET_Delete(hEmpty);
}

TEST_F(SharingTest, CopySharesEveryNodeAndOutlivesItsSource) {
    Handle hCopy = BUFNET_NewCopyFrom(m_hSource);
    ASSERT_NE(hCopy, 0u);
    EXPECT_EQ(Segments(hCopy), m_vecSource);
    EXPECT_EQ(BUFNET_AddReference(hCopy, 0), 2);  // a fresh chain with one reference
    BUFNET_Delete(hCopy);
    BUFNET_Delete(m_hSource);
    m_hSource = NewChain("other");
    EXPECT_EQ(Content(hCopy), "xyyyy");
    BUFNET_Delete(hCopy);
}

// A join is refused only past the largest length: one whose result is exactly 2147483647 bytes is
// accepted, in front and behind, whether the target or the source is the long chain. The long
// chain is one 1 MiB node shared many times, so the case costs little memory.
struct SLimitJoinCase {
    const char* pszName;
    bool bPrepend;
    bool bLongTarget;  // else the source is the long chain and the target the short one
};

void PrintTo(const SLimitJoinCase& param, std::ostream* pStream) {
    *pStream << param.pszName;
}

class LimitJoinTest : public ::testing::TestWithParam<SLimitJoinCase> {};

TEST_P(LimitJoinTest, AJoinToExactlyTheLargestLengthIsAcceptedAndOneByteMoreIsNot) {
    const SLimitJoinCase& param = GetParam();
    const std::string strShort = "short";
    const int nShort = static_cast<int>(strShort.size());
    const int nLong = INT_MAX - nShort;
    Handle hLong = ChainOfLength(nLong);
    ASSERT_EQ(BUFNET_GetLength(hLong), nLong);
    Handle hShort = NewChain(strShort);
    Handle hTarget = param.bLongTarget ? hLong : hShort;
    Handle hSource = param.bLongTarget ? hShort : hLong;
    const size_t nSourceSegments = Segments(hSource).size();

    ASSERT_TRUE(param.bPrepend ? BUFNET_Prepend(hTarget, hSource)
                               : BUFNET_Appending(hTarget, hSource));
    ASSERT_EQ(BUFNET_GetLength(hTarget), INT_MAX);
    EXPECT_EQ(Segments(hSource).size(), nSourceSegments);

    // The short chain's bytes stand at the end it went to, the long chain's next to them (byte i
    // of the long chain is i mod 256).
    const bool bShortInFront = param.bPrepend == param.bLongTarget;
    BYTE aBuf[8];
    if (bShortInFront) {
        ASSERT_EQ(BUFNET_Memcpy(hTarget, 0, aBuf, 8), 8);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(aBuf), 8), strShort + Pattern(3));
    } else {
        ASSERT_EQ(BUFNET_Memcpy(hTarget, INT_MAX - 8, aBuf, 8), 8);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(aBuf), 8),
                  Pattern(3, (nLong - 3) & 0xff) + strShort);
    }

    // At the limit, a join of one more byte is refused at either end and changes nothing.
    const size_t nSegments = Segments(hTarget).size();
    Handle hByte = NewChain("x");
    EXPECT_FALSE(BUFNET_Appending(hTarget, hByte));
    EXPECT_FALSE(BUFNET_Prepend(hTarget, hByte));
    EXPECT_EQ(BUFNET_GetLength(hTarget), INT_MAX);
    EXPECT_EQ(Segments(hTarget).size(), nSegments);
    BUFNET_Delete(hByte);
    BUFNET_Delete(hShort);
    BUFNET_Delete(hLong);
}

INSTANTIATE_TEST_SUITE_P(Ends, LimitJoinTest,
                         ::testing::Values(SLimitJoinCase{"ShortSourceBehind", false, true},
                                           SLimitJoinCase{"ShortSourceInFront", true, true},
                                           SLimitJoinCase{"LongSourceBehind", false, false},
                                           SLimitJoinCase{"LongSourceInFront", true, false}),
                         [](const ::testing::TestParamInfo<SLimitJoinCase>& info) {
                             return info.param.pszName;
                         });

TEST(Sharing, CopyOfAnEmptyChainIsAnEmptyChain) {
    Handle hBlock = NewChain("abc");
    ASSERT_TRUE(BUFNET_TruncateBack(hBlock, 3));
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    EXPECT_NE(hCopy, 0u);
    EXPECT_EQ(BUFNET_GetLength(hCopy), 0);
    EXPECT_TRUE(Segments(hCopy).empty());
    BUFNET_Delete(hCopy);
    BUFNET_Delete(hBlock);
}

// Appending with a reserve must never write into a node another chain also holds: the other
// chain's bytes and length stay exactly as they were.
TEST(Sharing, FillStepNeverWritesIntoASharedNode) {
    Handle hBlock = NewChain("base", 1024);
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    std::vector<SSegment> vecCopy = Segments(hCopy);
    ASSERT_TRUE(Append(hBlock, "more", 1024));
    EXPECT_EQ(Content(hBlock), "basemore");
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{4, 4}));
    EXPECT_EQ(Content(hCopy), "base");
    EXPECT_EQ(Segments(hCopy), vecCopy);
    ASSERT_TRUE(Append(hCopy, "copy", 1024));
    EXPECT_EQ(Content(hBlock), "basemore");
    EXPECT_EQ(Content(hCopy), "basecopy");

    // Once the copy lets go, the node is this chain's alone again and fills as before.
    BUFNET_Delete(hCopy);
    Handle hJoined = NewChain("j", 1024);
    ASSERT_TRUE(BUFNET_Appending(hJoined, hBlock));  // shares the last node "more"
    ASSERT_TRUE(Append(hJoined, "!", 1024));
    EXPECT_EQ(Content(hBlock), "basemore");
    EXPECT_EQ(Content(hJoined), "jbasemore!");
    BUFNET_Delete(hJoined);
    ASSERT_TRUE(Append(hBlock, "+", 1024));
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{4, 5}));
    BUFNET_Delete(hBlock);
}

TEST(Sharing, FillStepNeverWritesIntoANodeHeldTwiceByOneChain) {
    Handle hBlock = NewChain("ab", 64);
    ASSERT_TRUE(BUFNET_Appending(hBlock, hBlock));
    ASSERT_TRUE(Append(hBlock, "c", 64));
    EXPECT_EQ(Content(hBlock), "ababc");
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{2, 2, 1}));
    BUFNET_Delete(hBlock);
}

}  // namespace

// Truncation: cutting bytes off either end without copying. A node cut part-way is replaced by a
// slice whose segment pointer lies inside the node's buffer.
#include <gtest/gtest.h>

#include "support/chainutil.h"
#include "support/hostcapture.h"

namespace {

enum EEnd { FRONT, BACK };

bool Truncate(EEnd nEnd, Handle hBlock, unsigned int nLen) {
    return nEnd == FRONT ? BUFNET_TruncateFront(hBlock, nLen) : BUFNET_TruncateBack(hBlock, nLen);
}

// What a segment must be after the cut: a stretch of node a (0) or node b (1).
struct SView {
    int nNode;
    int nOffset;
    int nLen;
};

struct STruncCase {
    const char* pszName;
    EEnd nEnd;
    unsigned int nTruncLen;
    bool bResult;
    std::vector<SView> vecViews;
};

// Node a holds 16 bytes, node b 400; the bytes are a pattern, so each tells its chain offset.
class TruncateTest : public ::testing::TestWithParam<STruncCase> {
protected:
    void SetUp() override {
        m_strBytes = Pattern(416);
        m_hBlock = NewChain(m_strBytes.substr(0, 16));
        ASSERT_TRUE(Append(m_hBlock, m_strBytes.substr(16)));
        m_vecNodes = Segments(m_hBlock);
    }
    void TearDown() override { BUFNET_Delete(m_hBlock); }

    std::string m_strBytes;
    Handle m_hBlock = 0;
    std::vector<SSegment> m_vecNodes;
};

TEST_P(TruncateTest, RemovesWholeNodesAndSlicesTheOneItCuts) {
    const STruncCase& param = GetParam();
    EXPECT_EQ(Truncate(param.nEnd, m_hBlock, param.nTruncLen), param.bResult);
    std::vector<SSegment> vecExpected;
    std::string strExpected;
    for (const SView& view : param.vecViews) {
        const SSegment& node = m_vecNodes[static_cast<size_t>(view.nNode)];
        vecExpected.push_back(SSegment{node.pBuf + view.nOffset, view.nLen});
        strExpected.append(reinterpret_cast<const char*>(node.pBuf) + view.nOffset,
                           static_cast<size_t>(view.nLen));
    }
    EXPECT_EQ(Segments(m_hBlock), vecExpected);
    EXPECT_EQ(Content(m_hBlock), strExpected);
    EXPECT_EQ(BUFNET_GetLength(m_hBlock), static_cast<int>(strExpected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncateTest,
    ::testing::Values(STruncCase{"FrontZero", FRONT, 0, true, {{0, 0, 16}, {1, 0, 400}}},
                      STruncCase{"BackZero", BACK, 0, true, {{0, 0, 16}, {1, 0, 400}}},
                      STruncCase{"FrontInsideFirst", FRONT, 1, true, {{0, 1, 15}, {1, 0, 400}}},
                      STruncCase{"FrontOnBoundary", FRONT, 16, true, {{1, 0, 400}}},
                      STruncCase{"FrontInsideSecond", FRONT, 116, true, {{1, 100, 300}}},
                      STruncCase{"FrontEverything", FRONT, 416, true, {}},
                      STruncCase{"FrontPastTheEnd", FRONT, 417, false, {}},
                      STruncCase{"FrontLargest", FRONT, 4294967295u, false, {}},
                      STruncCase{"BackInsideLast", BACK, 1, true, {{0, 0, 16}, {1, 0, 399}}},
                      STruncCase{"BackOnBoundary", BACK, 400, true, {{0, 0, 16}}},
                      STruncCase{"BackInsideFirst", BACK, 401, true, {{0, 0, 15}}},
                      STruncCase{"BackEverything", BACK, 416, true, {}},
                      STruncCase{"BackPastTheEnd", BACK, 417, true, {}},
                      STruncCase{"BackLargest", BACK, 4294967295u, true, {}}),
    [](const ::testing::TestParamInfo<STruncCase>& info) { return info.param.pszName; });

TEST(Truncate, EmptyChainAndZeroHandle) {
    Handle hBlock = NewChain("abc");
    ASSERT_TRUE(BUFNET_TruncateBack(hBlock, 3));
    CHostCapture capture;
    EXPECT_FALSE(BUFNET_TruncateFront(hBlock, 1));
    EXPECT_TRUE(BUFNET_TruncateBack(hBlock, 1));
    EXPECT_TRUE(BUFNET_TruncateFront(0, 0));
    EXPECT_TRUE(BUFNET_TruncateBack(0, 0));
    EXPECT_FALSE(BUFNET_TruncateFront(0, 5));
    EXPECT_FALSE(BUFNET_TruncateBack(0, 5));
    EXPECT_TRUE(capture.Reports().empty());
    // An emptied chain takes bytes as a new one does: one node with the reserve as capacity.
    ASSERT_TRUE(Append(hBlock, "0123456789", 100));
    ASSERT_TRUE(Append(hBlock, "abc", 100));
    EXPECT_EQ(SegmentLengths(hBlock), std::vector<int>{13});
    BUFNET_Delete(hBlock);
}

TEST(Truncate, RepeatedCutsInsideOneNodeStackSlicesOverTheSameBytes) {
    Handle hBlock = NewChain(Pattern(10));
    const BYTE* pNode = Segments(hBlock)[0].pBuf;
    for (int nCut = 1; nCut <= 3; ++nCut) {
        ASSERT_TRUE(BUFNET_TruncateFront(hBlock, 1));
        EXPECT_EQ(BUFNET_GetLength(hBlock), 10 - nCut);
        EXPECT_EQ(Segments(hBlock), (std::vector<SSegment>{{pNode + nCut, 10 - nCut}}));
    }
    ASSERT_TRUE(BUFNET_TruncateBack(hBlock, 2));
    EXPECT_EQ(Segments(hBlock), (std::vector<SSegment>{{pNode + 3, 5}}));
    EXPECT_EQ(Content(hBlock), Pattern(5, 3));
    BUFNET_Delete(hBlock);
}

TEST(Truncate, CuttingAChainLeavesItsCopyIntact) {
    Handle hBlock = NewChain(Pattern(10));
    ASSERT_TRUE(Append(hBlock, Pattern(10, 10)));
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    std::vector<SSegment> vecCopy = Segments(hCopy);
    ASSERT_TRUE(BUFNET_TruncateFront(hBlock, 5));
    ASSERT_TRUE(BUFNET_TruncateBack(hBlock, 12));
    EXPECT_EQ(Content(hBlock), Pattern(3, 5));
    EXPECT_EQ(Segments(hCopy), vecCopy);
    EXPECT_EQ(Content(hCopy), Pattern(20));
    BUFNET_Delete(hBlock);
    EXPECT_EQ(Content(hCopy), Pattern(20));
    BUFNET_Delete(hCopy);
}

TEST(Truncate, AppendAfterACutAtTheBackGoesIntoANewNode) {
    Handle hBlock = NewChain(Pattern(10), 1024);
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    BUFNET_Delete(hCopy);  // the node is this chain's alone again, with spare room
    ASSERT_TRUE(BUFNET_TruncateBack(hBlock, 4));
    Handle hOther = BUFNET_NewCopyFrom(hBlock);
    const BYTE* pNode = Segments(hBlock)[0].pBuf;
    ASSERT_TRUE(Append(hBlock, "NEW", 1024));
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{6, 3}));
    EXPECT_NE(Segments(hBlock)[1].pBuf, pNode + 6);
    EXPECT_EQ(Content(hBlock), Pattern(6) + "NEW");
    // The bytes cut off are untouched in the node, which the slice still keeps.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pNode), 10), Pattern(10));
    EXPECT_EQ(Content(hOther), Pattern(6));
    BUFNET_Delete(hOther);
    BUFNET_Delete(hBlock);
}

// A million cuts inside one node build a million levels of slices; releasing them must neither
// overflow the stack nor leak (the sanitizer builds check the latter).
TEST(Truncate, DeepStackOfSlicesIsReleasedIteratively) {
    const int nCuts = 1000000;
    Handle hBlock = NewChain(Pattern(nCuts + 1));
    const BYTE* pNode = Segments(hBlock)[0].pBuf;
    for (int i = 0; i < nCuts; ++i) {
        ASSERT_TRUE(BUFNET_TruncateFront(hBlock, 1));
    }
    EXPECT_EQ(Segments(hBlock), (std::vector<SSegment>{{pNode + nCuts, 1}}));
    EXPECT_EQ(Content(hBlock), Pattern(1, nCuts));
    EXPECT_EQ(BUFNET_DecReference(hBlock, 0), 0);
}

}  // namespace

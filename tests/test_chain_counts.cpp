// Reference counts of nodes across the chain operations, seen from inside the library.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/memnode/memblock.h"
#include "bufnet/memnode/refmemnode.h"
#include "support/allocfail.h"
#include "support/chainutil.h"
#include "support/hostcapture.h"

// Starts the count of a chain or a node at a chosen value (a friend of both), so that a test
// reaches the limit without counting up to it. The counter is made anew in place.
class CCountTestAccess {
public:
    static void SetCount(CMemBlock* pBlock, tint32 nCount) {
        new (&pBlock->m_Reference) CAtomicCounter(nCount);
    }
    static void SetCount(CMemNode* pNode, tint32 nCount) {
        new (&pNode->m_Reference) CAtomicCounter(nCount);
    }
};

namespace {

CMemBlock* BlockOf(Handle hBlock) {
    return CBufnetManager::BlockOfHandle(hBlock);
}

std::vector<CMemNode*> Nodes(Handle hBlock) {
    CMemBlock::MemNodeList listNodes;
    BlockOf(hBlock)->CopyNodeList(listNodes);
    return std::vector<CMemNode*>(listNodes.begin(), listNodes.end());
}

std::vector<int> Counts(const std::vector<CMemNode*>& vecNodes) {
    std::vector<int> vecCounts;
    for (CMemNode* pNode : vecNodes) {
        vecCounts.push_back(pNode->GetReference());
    }
    return vecCounts;
}

Handle TwoNodeChain(const char* pszFirst, const char* pszSecond) {
    Handle hBlock = NewChain(pszFirst);
    EXPECT_TRUE(Append(hBlock, pszSecond));
    return hBlock;
}

TEST(ChainCounts, AddRefAllNodesThenReleaseAllNodesChangesNothing) {
    Handle hBlock = TwoNodeChain("ab", "cd");
    std::vector<CMemNode*> vecNodes = Nodes(hBlock);
    BlockOf(hBlock)->AddRefAllNodes();
    EXPECT_EQ(Counts(vecNodes), (std::vector<int>{2, 2}));
    BlockOf(hBlock)->ReleaseAllNodes();
    EXPECT_EQ(Counts(vecNodes), (std::vector<int>{1, 1}));
    EXPECT_EQ(Content(hBlock), "abcd");
    BUFNET_Delete(hBlock);
}

TEST(ChainCounts, ReleasingTheLastChainFreesEveryNodeAndBuffer) {
    BUFNET_Quit();  // the manager lives for the whole process and is not counted
    allocfail::CScope scope;
    Handle hBlock = TwoNodeChain("ab", "cd");
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    ASSERT_TRUE(BUFNET_TruncateFront(hCopy, 1));
    BUFNET_Delete(hBlock);
    EXPECT_EQ(Content(hCopy), "bcd");
    BUFNET_Delete(hCopy);
    EXPECT_EQ(scope.Leaked(), 0);
}

TEST(ChainCounts, JoinsAddOneReferencePerPlace) {
    Handle hTarget = TwoNodeChain("a", "b");
    Handle hSource = TwoNodeChain("x", "y");
    std::vector<CMemNode*> vecTarget = Nodes(hTarget);
    std::vector<CMemNode*> vecSource = Nodes(hSource);
    ASSERT_TRUE(BUFNET_Prepend(hTarget, hSource));
    EXPECT_EQ(Nodes(hTarget),
              (std::vector<CMemNode*>{vecSource[0], vecSource[1], vecTarget[0], vecTarget[1]}));
    EXPECT_EQ(Counts(vecSource), (std::vector<int>{2, 2}));
    EXPECT_EQ(Counts(vecTarget), (std::vector<int>{1, 1}));
    ASSERT_TRUE(BUFNET_Appending(hTarget, hSource));
    EXPECT_EQ(Counts(vecSource), (std::vector<int>{3, 3}));
    EXPECT_EQ(Nodes(hSource), vecSource);
    BUFNET_Delete(hTarget);
    EXPECT_EQ(Counts(vecSource), (std::vector<int>{1, 1}));
    BUFNET_Delete(hSource);
}

TEST(ChainCounts, ChainJoinedWithItsCopyHoldsEachNodeThreeTimes) {
    Handle hBlock = TwoNodeChain("a", "b");
    std::vector<CMemNode*> vecNodes = Nodes(hBlock);
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    EXPECT_EQ(Nodes(hCopy), vecNodes);
    EXPECT_EQ(Counts(vecNodes), (std::vector<int>{2, 2}));
    ASSERT_TRUE(BUFNET_Appending(hBlock, hCopy));
    EXPECT_EQ(Nodes(hBlock),
              (std::vector<CMemNode*>{vecNodes[0], vecNodes[1], vecNodes[0], vecNodes[1]}));
    EXPECT_EQ(Counts(vecNodes), (std::vector<int>{3, 3}));
    BUFNET_Delete(hCopy);
    BUFNET_Delete(hBlock);
}

TEST(ChainCounts, CutNodeKeepsItsCountAndTheSliceTakesItsPlace) {
    Handle hBlock = TwoNodeChain("0123456789abcdef", "tail");
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    std::vector<CMemNode*> vecNodes = Nodes(hBlock);
    ASSERT_TRUE(BUFNET_TruncateFront(hBlock, 5));
    std::vector<CMemNode*> vecAfter = Nodes(hBlock);
    ASSERT_EQ(vecAfter.size(), 2u);
    CRefMemNode* pSlice = dynamic_cast<CRefMemNode*>(vecAfter[0]);
    ASSERT_NE(pSlice, nullptr);
    EXPECT_EQ(pSlice->GetRefNode(), vecNodes[0]);
    EXPECT_EQ(pSlice->GetReference(), 1);
    EXPECT_EQ(vecAfter[1], vecNodes[1]);
    EXPECT_EQ(Counts(vecNodes), (std::vector<int>{2, 2}));  // cut node: place gone, slice added
    ASSERT_TRUE(BUFNET_TruncateFront(hBlock, 11));          // on the boundary: no slice
    EXPECT_EQ(Nodes(hBlock), (std::vector<CMemNode*>{vecNodes[1]}));
    EXPECT_EQ(Counts(vecNodes), (std::vector<int>{1, 2}));
    EXPECT_EQ(Content(hCopy), "0123456789abcdeftail");
    BUFNET_Delete(hBlock);
    BUFNET_Delete(hCopy);
}

TEST(ChainCounts, CutInsideASliceStacksANewLevel) {
    Handle hBlock = NewChain(Pattern(10));
    CMemNode* pData = Nodes(hBlock)[0];
    ASSERT_TRUE(BUFNET_TruncateFront(hBlock, 3));
    CRefMemNode* pInner = dynamic_cast<CRefMemNode*>(Nodes(hBlock)[0]);
    ASSERT_TRUE(BUFNET_TruncateFront(hBlock, 2));
    CRefMemNode* pOuter = dynamic_cast<CRefMemNode*>(Nodes(hBlock)[0]);
    ASSERT_NE(pOuter, nullptr);
    EXPECT_EQ(pOuter->GetRefNode(), pInner);
    EXPECT_EQ(pInner->GetRefNode(), pData);
    EXPECT_EQ(pInner->GetReference(), 1);
    EXPECT_EQ(pData->GetReference(), 1);
    EXPECT_EQ(pOuter->GetBuf(), pData->GetBuf() + 5);
    allocfail::CScope scope;
    BUFNET_Delete(hBlock);
    EXPECT_EQ(scope.Leaked(), -6);  // the chain, its place, two slices, the data node, its buffer
}

// A count saturates: the call that takes it to 2147483647 is not reported, every later call gives
// 2147483647, and the first one that would pass it calls its report, once.
TEST(ChainCounts, ACountAtTheLimitStaysThereAndIsReportedOnce) {
    CHostCapture capture;
    CAtomicCounter count(INT_MAX - 1);
    int nReports = 0;
    auto fnReport = [&nReports] { ++nReports; };
    EXPECT_EQ(count.Increment(fnReport), INT_MAX);
    EXPECT_EQ(count.Decrement(), INT_MAX) << "a count that has reached the limit stays there";
    EXPECT_EQ(nReports, 0) << "reaching the limit is not reported";
    EXPECT_EQ(count.Increment(fnReport), INT_MAX);
    EXPECT_EQ(count.Increment(fnReport), INT_MAX);
    EXPECT_EQ(count.Decrement(), INT_MAX);
    EXPECT_EQ(count.Get(), INT_MAX);
    EXPECT_EQ(nReports, 1) << "one report for a count that stays at the limit";
    EXPECT_TRUE(capture.Reports().empty()) << "the counter reports through its owner alone";
}

// The text of the one abnormal report in vecReports, or a description of what came instead.
std::string OnlyReport(const std::vector<SHostCall>& vecReports) {
    if (vecReports.size() != 1 || vecReports[0].nKind != STolvaRecord::KIND_ABNORMAL) {
        return "(" + std::to_string(vecReports.size()) + " reports)";
    }
    return vecReports[0].strText;
}

std::string Hex(const char* pszFormat, unsigned long long nValue) {
    char szText[64];
    std::snprintf(szText, sizeof(szText), pszFormat, nValue);
    return szText;
}

// Through the exports: a chain at the limit gives 2147483647 to every AddReference and
// DecReference, and however many references are given back, nothing is freed and its bytes stay.
TEST(ChainCounts, AChainAtTheLimitIsKeptWithItsNodes) {
    BUFNET_Quit();
    Handle hBlock = TwoNodeChain("ab", "cd");
    std::vector<CMemNode*> vecNodes = Nodes(hBlock);
    CCountTestAccess::SetCount(BlockOf(hBlock), INT_MAX - 2);
    CHostCapture capture;
    EXPECT_EQ(BUFNET_AddReference(hBlock, 0), INT_MAX - 1);
    EXPECT_EQ(BUFNET_AddReference(hBlock, 0), INT_MAX);
    EXPECT_EQ(BUFNET_DecReference(hBlock, 0), INT_MAX);
    EXPECT_TRUE(capture.Reports().empty()) << "reaching the limit is not reported";
    EXPECT_EQ(BUFNET_AddReference(hBlock, 0), INT_MAX);
    EXPECT_EQ(BUFNET_AddReference(hBlock, 0), INT_MAX);
    // The handle the caller holds, not an address inside the library.
    EXPECT_EQ(OnlyReport(capture.Reports()),
              Hex("chain 0x%016llx", hBlock) +
                  ": its reference count stays at 2147483647, and the chain is kept for the life "
                  "of the process")
        << "the first AddReference past the limit, once";
    {
        allocfail::CScope scope;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(BUFNET_DecReference(hBlock, 0), INT_MAX);
            BUFNET_Delete(hBlock);
        }
        EXPECT_EQ(scope.Leaked(), 0) << "a chain at the limit freed memory";
    }
    EXPECT_EQ(Content(hBlock), "abcd");
    EXPECT_EQ(Counts(vecNodes), (std::vector<int>{1, 1}));
    CCountTestAccess::SetCount(BlockOf(hBlock), 1);  // the test's own clean-up
    BUFNET_Delete(hBlock);
}

// A node at the limit: more places keep it there (reported once), and when every chain that held
// it is gone, the chains and their places are freed but the node and its buffer stay.
TEST(ChainCounts, ANodeAtTheLimitIsNeverFreed) {
    BUFNET_Quit();
    Handle hBlock = NewChain("node");
    CMemNode* pNode = Nodes(hBlock)[0];
    CCountTestAccess::SetCount(pNode, INT_MAX - 1);
    CHostCapture capture;
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    EXPECT_EQ(pNode->GetReference(), INT_MAX);
    EXPECT_TRUE(capture.Reports().empty()) << "reaching the limit is not reported";
    ASSERT_TRUE(BUFNET_Appending(hCopy, hBlock));
    ASSERT_TRUE(BUFNET_Appending(hCopy, hBlock));
    EXPECT_EQ(pNode->GetReference(), INT_MAX);
    // The node, and its bytes as a content read gives them to the caller.
    CChildPairContainer<BYTE*, int> listContent;
    ASSERT_TRUE(BUFNET_GetContent(hBlock, listContent));
    ASSERT_EQ(listContent.GetCount(), 1);
    char szNode[96];
    std::snprintf(szNode, sizeof(szNode), "node %p (its bytes at %p)",
                  static_cast<const void*>(pNode),
                  static_cast<const void*>(listContent.begin()->first));
    EXPECT_EQ(OnlyReport(capture.Reports()),
              std::string(szNode) +
                  ": its reference count stays at 2147483647, and the node is kept for the life "
                  "of the process")
        << "the first place past the limit, once";
    EXPECT_EQ(Content(hCopy), "nodenodenode");
    {
        allocfail::CScope scope;
        BUFNET_Delete(hCopy);
        BUFNET_Delete(hBlock);
        EXPECT_EQ(scope.Leaked(), -6) << "two chains and four places go, the node and its buffer "
                                         "stay";
    }
    EXPECT_EQ(pNode->GetReference(), INT_MAX);
    EXPECT_EQ(std::memcmp(pNode->GetBuf(), "node", 4), 0);
    CCountTestAccess::SetCount(pNode, 1);  // the test's own clean-up
    allocfail::CScope scope;
    pNode->DecReference();
    EXPECT_EQ(scope.Leaked(), -2);
}

}  // namespace

// The node classes on their own: data nodes with and without a reserve, counting, and slices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/memnode/memnode.h"
#include "bufnet/memnode/refmemnode.h"
#include "common/platform.h"
#include "support/allocfail.h"
#include "support/chainutil.h"
#include "support/hostcapture.h"
#include "support/testplatform.h"

namespace {

// The pointer refers to the string's own storage, so the string has to outlive every use of it and
// must not be changed meanwhile.
const BYTE* Bytes(const std::string& str) {
    return reinterpret_cast<const BYTE*>(str.data());
}

// Copies by explicit length, so zero bytes inside the node are kept. A node whose buffer could not
// be allocated still reports its data length, so it must not be passed here.
std::string ViewOf(const CMemNode* pNode) {
    return std::string(reinterpret_cast<const char*>(pNode->GetBuf()),
                       static_cast<size_t>(pNode->GetDataLen()));
}

// One constructor call and the spare room it must leave: nMemLen - nDataLen when that is positive,
// otherwise 0.
struct SReserveCase {
    int nDataLen;
    int nMemLen;
    int nSpare;
};

class NodeReserveTest : public ::testing::TestWithParam<SReserveCase> {};

TEST_P(NodeReserveTest, ReserveOnlyEverEnlargesTheBuffer) {
    const SReserveCase& param = GetParam();
    std::string strData = Pattern(param.nDataLen);
    CMemNode* pNode = new CMemNode(Bytes(strData), param.nDataLen, param.nMemLen);
    EXPECT_EQ(pNode->GetReference(), 1);
    EXPECT_EQ(pNode->GetDataLen(), param.nDataLen);
    EXPECT_EQ(pNode->GetSpareLen(), param.nSpare);
    EXPECT_EQ(ViewOf(pNode), strData);
    // Gives back the reference the constructor started with. At 0 the node is gone, so this has to
    // be the last use of pNode.
    EXPECT_EQ(pNode->DecReference(), 0);
}

// A reserve of 1024 for 100 bytes leaves 924 spare. A reserve smaller than the data (1024 for
// 2000), equal to it, zero or negative leaves none, and the data is still kept whole.
INSTANTIATE_TEST_SUITE_P(Cases, NodeReserveTest,
                         ::testing::Values(SReserveCase{100, 1024, 924},
                                           SReserveCase{2000, 1024, 0}, SReserveCase{100, 0, 0},
                                           SReserveCase{100, 100, 0}, SReserveCase{100, -5, 0}));

TEST(Node, AppendDataFillsTheSpareRoomAndNoMore) {
    std::string strData = Pattern(100);
    CMemNode* pNode = new CMemNode(Bytes(strData), 100, 1024);
    // Starts at 100, where the node's bytes end, so that after each append the whole content can
    // be compared with one unbroken pattern.
    std::string strMore = Pattern(1050, 100);
    EXPECT_EQ(pNode->AppendData(Bytes(strMore), 50), 50);
    EXPECT_EQ(ViewOf(pNode), Pattern(150));
    // Skips the 50 bytes already appended. The node then holds 150 of 1024, so only 874 of the
    // 1000 offered bytes fit; the append takes those and returns their count instead of refusing
    // the lot.
    EXPECT_EQ(pNode->AppendData(Bytes(strMore) + 50, 1000), 874);
    EXPECT_EQ(ViewOf(pNode), Pattern(1024));
    EXPECT_EQ(pNode->AppendData(Bytes(strMore), 10), 0);
    EXPECT_EQ(pNode->GetDataLen(), 1024);
    pNode->DecReference();
}

TEST(Node, SizedNodeIsZeroFilledAndStartsUncounted) {
    CMemNode* pNode = new CMemNode(16);
    EXPECT_EQ(pNode->GetReference(), 0);
    EXPECT_EQ(ViewOf(pNode), std::string(16, '\0'));
    EXPECT_EQ(pNode->GetSpareLen(), 0);
    // This constructor starts the count at 0, unlike the one that takes data, so a holder must add
    // a reference before it can give one back.
    EXPECT_EQ(pNode->AddReference(), 1);
    EXPECT_EQ(pNode->DecReference(), 0);
}

TEST(Node, LivesUntilItsLastReferenceIsGivenBack) {
    allocfail::CScope scope;
    std::string strData = Pattern(8);
    CMemNode* pNode = new CMemNode(Bytes(strData), 8, 0);
    EXPECT_EQ(pNode->AddReference(), 2);
    EXPECT_EQ(pNode->DecReference(), 1);
    EXPECT_EQ(ViewOf(pNode), strData);
    EXPECT_EQ(scope.Leaked(), 2);  // the node and its buffer
    EXPECT_EQ(pNode->DecReference(), 0);
    EXPECT_EQ(scope.Leaked(), 0);
}

TEST(Node, BufferThatCannotBeAllocatedIsReportedAndLeavesANodeWithoutBuffer) {
    // Built before the failure is armed, so that the string's own allocation cannot shift the
    // count.
    std::string strData = Pattern(100);
    {
        CHostCapture capture;
        allocfail::FailAt(2);  // the object is the first allocation, its buffer the second
        CMemNode* pNode = new CMemNode(Bytes(strData), 100, 3000);
        // Disarmed before the checks, which may allocate memory themselves.
        allocfail::FailAt(0);
        ASSERT_EQ(capture.Reports().size(), 1u);
        EXPECT_EQ(capture.Reports()[0].nKind, STolvaRecord::KIND_ABNORMAL);
        // The reported size is the reserve of 3000, not the 100 data bytes, because the buffer is
        // allocated at the larger of the two.
        EXPECT_EQ(capture.Reports()[0].strText, " m_pBuf=new BYTE[m_nBufLen=3000];");
        EXPECT_FALSE(pNode->HasBuffer());
        EXPECT_EQ(pNode->GetReference(), 1);
        EXPECT_EQ(pNode->GetDataLen(), 100);
        EXPECT_EQ(pNode->GetSpareLen(), 0);
        delete pNode;
    }
    {
        // A fresh capture, so that the report from the first block is not counted here.
        CHostCapture capture;
        allocfail::FailAt(2);
        CMemNode* pNode = new CMemNode(16);
        allocfail::FailAt(0);
        ASSERT_EQ(capture.Reports().size(), 1u);
        EXPECT_EQ(capture.Reports()[0].strText, "m_pBuf=new BYTE[nBufLen];");
        EXPECT_FALSE(pNode->HasBuffer());
        EXPECT_EQ(pNode->GetReference(), 0);
        // The count is still 0, so there is no reference to give back and the node is deleted
        // directly.
        delete pNode;
    }
}

TEST(NodeDeathTest, NullSourceEndsTheProcess) {
    // In this style the child process runs the test binary anew up to the death test, rather than
    // continuing from a bare fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        { CMemNode node(nullptr, 10, 0); },
        "abort CMemNode::CMemNode\\(BYTE \\*pDataBuf, tint32 nDataLen\\) : m_Reference\\(1\\)");
}

// A data node with bytes 0..9 that a test holds one reference on.
class SliceTest : public ::testing::Test {
protected:
    // strData ends with this method, yet the tests read the node afterwards: the constructor
    // copies the bytes.
    void SetUp() override {
        std::string strData = Pattern(10);
        m_pNode = new CMemNode(Bytes(strData), 10, 0);
    }
    void TearDown() override {
        // A test that gives back the fixture's reference itself must set m_pNode to null, or it
        // would be released twice.
        if (m_pNode != nullptr) {
            m_pNode->DecReference();
        }
    }

    // Binds a new slice that leaves out nCut bytes at the front or back of pSource. The caller
    // owns one reference to the slice, and the slice holds one on pSource until it is released.
    CRefMemNode* NewSlice(CMemNode* pSource, unsigned int nCut, int nMode) {
        CRefMemNode* pSlice = CBufnetManager::GetInstance()->NewRefMemNode();
        pSlice->Init(pSource, nCut, nMode);
        return pSlice;
    }

    CMemNode* m_pNode = nullptr;
};

TEST_F(SliceTest, FreshSliceIsUnbound) {
    CRefMemNode* pSlice = CBufnetManager::GetInstance()->NewRefMemNode();
    EXPECT_EQ(pSlice->GetReference(), 1);
    EXPECT_EQ(pSlice->GetDataLen(), 0);
    EXPECT_EQ(pSlice->GetBuf(), nullptr);
    EXPECT_EQ(pSlice->GetRefNode(), nullptr);
    EXPECT_EQ(pSlice->GetSpareLen(), 0);
    EXPECT_EQ(pSlice->DecReference(), 0);
    EXPECT_TRUE(CBufnetManager::GetInstance()->DeleteRefMemNode(nullptr));
}

TEST_F(SliceTest, ViewsTheRestOfItsSourceAndHoldsIt) {
    CRefMemNode* pFront = NewSlice(m_pNode, 3, REF_CUT_FRONT);
    EXPECT_EQ(pFront->GetBuf(), m_pNode->GetBuf() + 3);
    EXPECT_EQ(pFront->GetDataLen(), 7);
    CRefMemNode* pBack = NewSlice(m_pNode, 3, REF_CUT_BACK);
    EXPECT_EQ(pBack->GetBuf(), m_pNode->GetBuf());
    EXPECT_EQ(ViewOf(pBack), Pattern(7));
    // One reference from the fixture and one from each slice.
    EXPECT_EQ(m_pNode->GetReference(), 3);
    EXPECT_EQ(pFront->AppendData(m_pNode->GetBuf(), 1), 0);
    EXPECT_EQ(pFront->GetDataLen(), 7);
    EXPECT_EQ(pFront->DecReference(), 0);
    EXPECT_EQ(pBack->DecReference(), 0);
    EXPECT_EQ(m_pNode->GetReference(), 1);
}

TEST_F(SliceTest, SliceOfASliceAddsTheOffsetsAndHoldsOnlyTheLevelBelow) {
    CRefMemNode* pInner = NewSlice(m_pNode, 3, REF_CUT_FRONT);
    CRefMemNode* pOuter = NewSlice(pInner, 2, REF_CUT_FRONT);
    // The cuts add up: 3 + 2 = 5 bytes are skipped, which leaves bytes 5 to 9 of the ten.
    EXPECT_EQ(ViewOf(pOuter), Pattern(5, 5));
    EXPECT_EQ(pInner->GetReference(), 2);
    // The fixture and the inner slice make 2; the outer slice counts on the inner one only.
    EXPECT_EQ(m_pNode->GetReference(), 2);
    EXPECT_EQ(pInner->DecReference(), 1);  // only the outer slice holds it now
    EXPECT_EQ(ViewOf(pOuter), Pattern(5, 5));
    EXPECT_EQ(m_pNode->DecReference(), 1);  // only the inner slice holds the data node now
    m_pNode = nullptr;

    // Releasing the top releases every level that nothing else holds, the data node included.
    allocfail::CScope scope;
    // The scope opened after everything was allocated, so each block freed by this one call takes
    // the balance below zero.
    EXPECT_EQ(pOuter->DecReference(), 0);
    EXPECT_EQ(scope.Leaked(), -4);  // two slices, the data node and its buffer
}

TEST_F(SliceTest, ViewIsFixedWhenTheSourceGrowsLater) {
    std::string strData = Pattern(4);
    // The reserve of 16 leaves 12 bytes spare, so the later append goes into the same buffer.
    CMemNode* pRoomy = new CMemNode(Bytes(strData), 4, 16);
    CRefMemNode* pSlice = NewSlice(pRoomy, 1, REF_CUT_BACK);
    std::string strMore = Pattern(4, 4);
    EXPECT_EQ(pRoomy->AppendData(Bytes(strMore), 4), 4);
    // The length was settled at Init as 4 - 1 = 3. Worked out again from the grown node it would
    // be 7.
    EXPECT_EQ(ViewOf(pSlice), Pattern(3));
    pRoomy->DecReference();
    pSlice->DecReference();
}

TEST(SliceDeathTest, BindingToNoSourceEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CRefMemNode* pSlice = CBufnetManager::GetInstance()->NewRefMemNode();
            pSlice->Init(nullptr, 1, REF_CUT_FRONT);
        },
        "abort CRefMemNode::CRefMemNode");
}

}  // namespace

namespace {

// Gives a nested type, whose name has an enclosing scope. What the compiler writes for the unnamed
// namespace varies, so the test checks only the start and end of the name.
struct SOuter {
    struct SInner {};
};

template <typename T>
struct STemplate {};

TEST(Platform, ReadableTypeNamesOfClasses) {
    // On Windows MSVC's form, also from other compilers, so that the host sees one name there;
    // only Microsoft's compiler itself tells a struct from a class.
    const std::string strClass = kTestWindows ? "class " : "";
    const std::string strStruct = kTestMicrosoftCompiler ? "struct " : strClass;
    EXPECT_EQ(BasicReadableTypeName(typeid(CBufnetManager)), strClass + "CBufnetManager");
    EXPECT_THAT(
        BasicReadableTypeName(typeid(SOuter::SInner)),
        ::testing::AllOf(::testing::StartsWith(strStruct), ::testing::EndsWith("SOuter::SInner")));
    // Other forms come back as the compiler gives them, never empty.
    EXPECT_EQ(BasicReadableTypeName(typeid(STemplate<int>)), typeid(STemplate<int>).name());
}

}  // namespace

// Data intake: BUFNET_Prepend and BUFNET_Appending with bytes, the fill step and its limits.
#include <gtest/gtest.h>

#include <climits>

#include "support/chainutil.h"
#include "support/hostcapture.h"

// The zero length decides the result before anything else: handle 0 and a null pointer both still
// give true. The loop runs the four calls once with a live chain and once with handle 0.
TEST(Intake, ZeroLengthIsTrueAndChangesNothingWhateverTheOtherArguments) {
    Handle hBlock = NewChain("abc", 16);
    std::vector<SSegment> vecBefore = Segments(hBlock);
    CHostCapture capture;
    for (Handle h : {hBlock, Handle(0)}) {
        EXPECT_TRUE(BUFNET_Prepend(h, "x", 0));
        EXPECT_TRUE(BUFNET_Prepend(h, nullptr, 0));
        EXPECT_TRUE(BUFNET_Appending(h, "x", 0, 0));
        EXPECT_TRUE(BUFNET_Appending(h, nullptr, 0, 100));
    }
    EXPECT_TRUE(capture.Reports().empty());
    // Equal content alone would not show that the same bytes had been split over other nodes, so
    // the segments are compared too.
    EXPECT_EQ(Segments(hBlock), vecBefore);
    EXPECT_EQ(Content(hBlock), "abc");
    BUFNET_Delete(hBlock);
}

TEST(Intake, ZeroHandleOrNegativeLengthIsFalseWithoutAMessage) {
    Handle hBlock = NewChain("abc", 16);
    CHostCapture capture;
    EXPECT_FALSE(BUFNET_Prepend(0, "x", 1));
    EXPECT_FALSE(BUFNET_Appending(0, "x", 1, 0));
    EXPECT_FALSE(BUFNET_Appending(0, "x", 1, 10));
    EXPECT_FALSE(BUFNET_Prepend(0, nullptr, -1));  // the handle is tested before the length
    EXPECT_FALSE(BUFNET_Prepend(hBlock, "x", -1));
    EXPECT_FALSE(BUFNET_Appending(hBlock, "x", -1, 0));
    // INT_MIN has no positive counterpart in an int, so this call would expose a check that
    // negates the length. The chain has 13 spare bytes here (3 of 16 used), so the refusal has to
    // come before the fill.
    EXPECT_FALSE(BUFNET_Appending(hBlock, "x", INT_MIN, 16));
    EXPECT_TRUE(capture.Reports().empty());
    EXPECT_EQ(Content(hBlock), "abc");
    EXPECT_EQ(SegmentLengths(hBlock), std::vector<int>{3});
    BUFNET_Delete(hBlock);
}

// Each case starts from BUFNET_New(first, reserve) and then appends.
struct SFillCase {
    // Also becomes the suffix of the test's name, so it must be unique among the cases and hold
    // only letters, digits and underscores.
    const char* pszName;
    int nFirstLen;
    int nFirstReserve;
    int nAppendLen;
    // 0 turns filling off even where the last node has room; a negative value still fills.
    int nAppendReserve;
    // Front to back after the append; the lengths add up to nFirstLen + nAppendLen.
    std::vector<int> vecSegmentLengths;
};

class FillStepTest : public ::testing::TestWithParam<SFillCase> {};

TEST_P(FillStepTest, BytesGoIntoSpareRoomFirstAndTheRestIntoOneNode) {
    const SFillCase& param = GetParam();
    std::string strFirst = Pattern(param.nFirstLen);
    std::string strMore = Pattern(param.nAppendLen, param.nFirstLen);
    Handle hBlock = NewChain(strFirst, param.nFirstReserve);
    // Read before the append, so that a first node copied into a bigger buffer would show up as a
    // changed address.
    const BYTE* pFirstBuf = Segments(hBlock)[0].pBuf;
    ASSERT_TRUE(Append(hBlock, strMore, param.nAppendReserve));
    EXPECT_EQ(SegmentLengths(hBlock), param.vecSegmentLengths);
    EXPECT_EQ(Segments(hBlock)[0].pBuf, pFirstBuf);  // filled in place, never moved
    EXPECT_EQ(Content(hBlock), strFirst + strMore);
    BUFNET_Delete(hBlock);
}

// Two cases traced: 924 bytes in 1024 leave 100 spare, so 1000 more split into 100 and a new node
// of 900. 1000 bytes leave 24 spare, so 3000 more split into 24 and 2976.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillStepTest,
    ::testing::Values(SFillCase{"AllFitsInSpareRoom", 100, 1024, 300, 1024, {400}},
                      SFillCase{
                          "NoReserveMakesANodeDespiteSpareRoom", 100, 1024, 300, 0, {100, 300}},
                      SFillCase{"RestSmallerThanReserve", 924, 1024, 1000, 1024, {1024, 900}},
                      SFillCase{"RestLargerThanReserve", 1000, 1024, 3000, 1024, {1024, 2976}},
                      SFillCase{"NegativeReserveStillFills", 10, 100, 5, -1, {15}},
                      SFillCase{"NegativeReserveOnAFullNode", 10, 0, 5, -1, {10, 5}},
                      SFillCase{"NegativeFirstReserveLeavesNoRoom", 10, -5, 5, 64, {10, 5}},
                      SFillCase{"FullNodeTakesNothing", 10, 0, 5, 64, {10, 5}}),
    [](const ::testing::TestParamInfo<SFillCase>& info) { return info.param.pszName; });

TEST(Intake, NewNodeCapacityIsTheReserveWhenTheRestIsSmaller) {
    // 924 + 1000 bytes: the new node holds 900 and has room for 1024, so 124 more fit in it.
    Handle hBlock = NewChain(Pattern(924), 1024);
    ASSERT_TRUE(Append(hBlock, Pattern(1000), 1024));
    ASSERT_TRUE(Append(hBlock, Pattern(124), 1024));
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{1024, 1024}));
    // The second node is now exactly full, so one more byte must open a third. Without this step a
    // capacity above 1024 would go unnoticed.
    ASSERT_TRUE(Append(hBlock, Pattern(1), 1024));
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{1024, 1024, 1}));
    BUFNET_Delete(hBlock);
}

TEST(Intake, NewNodeIsExactlyTheRestWhenTheRestIsLarger) {
    Handle hBlock = NewChain(Pattern(1000), 1024);
    ASSERT_TRUE(Append(hBlock, Pattern(3000), 1024));
    // The rest of 2976 exceeded the reserve of 1024, so its node was made without spare room and
    // even one byte needs a new node.
    ASSERT_TRUE(Append(hBlock, Pattern(1), 1024));
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{1024, 2976, 1}));
    BUFNET_Delete(hBlock);
}

TEST(Intake, PrependMakesAnExactFirstNodeWhateverTheSpareRoom) {
    Handle hBlock = NewChain("payload", 1024);
    ASSERT_TRUE(Prepend(hBlock, "header-16-bytes!"));
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{16, 7}));
    EXPECT_EQ(Content(hBlock), "header-16-bytes!payload");
    // The second prepend does not join the 16-byte node made just before; each prepend adds its
    // own node at the front.
    ASSERT_TRUE(Prepend(hBlock, "0"));
    EXPECT_EQ(Content(hBlock), "0header-16-bytes!payload");
    EXPECT_EQ(SegmentLengths(hBlock), (std::vector<int>{1, 16, 7}));
    BUFNET_Delete(hBlock);
}

TEST(Intake, NoChainGrowsPastTheLargestLength) {
    Handle hBlock = ChainOfLength(INT_MAX - 10);
    ASSERT_EQ(BUFNET_GetLength(hBlock), INT_MAX - 10);
    // Kept to prove that a refused call leaves no extra node behind.
    size_t nSegments = Segments(hBlock).size();
    std::string strEleven = Pattern(11);
    EXPECT_FALSE(Append(hBlock, strEleven, 0));
    // With a reserve the append could begin by filling spare room, so the limit has to be checked
    // for the whole length before any byte is copied.
    EXPECT_FALSE(Append(hBlock, strEleven, 4096));
    EXPECT_FALSE(Prepend(hBlock, strEleven));
    EXPECT_EQ(BUFNET_GetLength(hBlock), INT_MAX - 10);
    EXPECT_EQ(Segments(hBlock).size(), nSegments);
    // The limit is inclusive: INT_MAX - 10 plus 10 is exactly INT_MAX and is accepted, while the
    // 11 bytes above would have overflowed an int.
    EXPECT_TRUE(Append(hBlock, Pattern(10), 0));
    EXPECT_EQ(BUFNET_GetLength(hBlock), INT_MAX);
    EXPECT_FALSE(Prepend(hBlock, "x"));
    // This overload appends a chain, here to itself, which would double the length; the same limit
    // refuses it.
    EXPECT_FALSE(BUFNET_Appending(hBlock, hBlock));
    EXPECT_EQ(BUFNET_GetLength(hBlock), INT_MAX);
    BUFNET_Delete(hBlock);
}

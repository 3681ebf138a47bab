// CBufnetChain as its users hold it: one reference per object, handed on by moves, given back
// exactly once; the wrappers give the exports' results; Split cuts without copying a byte.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bufnet/exports/bufnetchain.h"
#include "bufnet/exports/bufnetexports.h"
#include "support/chainutil.h"
#include "support/hostcapture.h"

namespace {

// Which member of CBufnetChain wraps each export of the list (bufnet/exports/bufnetexports.h), or
// why none does: one row per export, so that an entry of the list without a row here fails to
// compile and a new export cannot be left out of the wrapper unseen.
template <typename TId>
struct SChainRow {
    static_assert(
        sizeof(TId*) == 0,
        "tests/test_bufnetchain.cpp: an export of the list has no row for the wrapper "
        "CBufnetChain (bufnet/exports/bufnetchain.h): name its member, or why it has none");
};

// A row names the member (which must exist, with the parameters written), or says why none wraps
// the export.
#define BUFNET_CHAIN_WRAPS(Id, Member)                       \
    template <>                                              \
    struct SChainRow<BufnetExportId::Id> {                   \
        static constexpr bool bWrapped = sizeof(Member) > 0; \
        static constexpr const char* pszWhyNot = "";         \
    };
#define BUFNET_CHAIN_LEAVES(Id, Why)                  \
    template <>                                       \
    struct SChainRow<BufnetExportId::Id> {            \
        static constexpr bool bWrapped = false;       \
        static constexpr const char* pszWhyNot = Why; \
    };
BUFNET_CHAIN_LEAVES(Initial, "starts the library, not a chain")
BUFNET_CHAIN_LEAVES(Quit, "stops the library, not a chain")
BUFNET_CHAIN_WRAPS(New, &CBufnetChain::FromBytes)
BUFNET_CHAIN_WRAPS(NewNoData, &CBufnetChain::ZeroFilled)
BUFNET_CHAIN_LEAVES(SetDataLen, "does nothing")
BUFNET_CHAIN_WRAPS(NewCopyFrom, &CBufnetChain::Copy)
BUFNET_CHAIN_WRAPS(Delete, &CBufnetChain::Reset)
BUFNET_CHAIN_WRAPS(AddReference, &CBufnetChain::AddReference)
BUFNET_CHAIN_LEAVES(DecReference, "Reset and the destructor give the reference back with Delete")
BUFNET_CHAIN_WRAPS(PrependBytes,
                   static_cast<bool (CBufnetChain::*)(const void*, int)>(&CBufnetChain::Prepend))
BUFNET_CHAIN_WRAPS(AppendingBytes, static_cast<bool (CBufnetChain::*)(const void*, int, int)>(
                                       &CBufnetChain::Append))
BUFNET_CHAIN_WRAPS(PrependChain,
                   static_cast<bool (CBufnetChain::*)(const CBufnetChain&)>(&CBufnetChain::Prepend))
BUFNET_CHAIN_WRAPS(AppendingChain,
                   static_cast<bool (CBufnetChain::*)(const CBufnetChain&)>(&CBufnetChain::Append))
BUFNET_CHAIN_WRAPS(GetContent, &CBufnetChain::GetSegments)
BUFNET_CHAIN_WRAPS(GetLength, &CBufnetChain::GetLength)
BUFNET_CHAIN_WRAPS(Memcpy,
                   static_cast<int (CBufnetChain::*)(BYTE*, int) const>(&CBufnetChain::Memcpy))
BUFNET_CHAIN_WRAPS(MemcpyAt,
                   static_cast<int (CBufnetChain::*)(int, BYTE*, int) const>(&CBufnetChain::Memcpy))
BUFNET_CHAIN_WRAPS(TruncateFront, &CBufnetChain::TruncateFront)
BUFNET_CHAIN_WRAPS(TruncateBack, &CBufnetChain::TruncateBack)
#undef BUFNET_CHAIN_WRAPS
#undef BUFNET_CHAIN_LEAVES

#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero)   \
    static_assert(SChainRow<BufnetExportId::Id>::bWrapped !=                 \
                      (SChainRow<BufnetExportId::Id>::pszWhyNot[0] != '\0'), \
                  "a row names a member or says why there is none");
#include "bufnet/exports/bufnetexports.inc"

// The chain's reference count, read without changing it.
int Count(Handle hBlock) {
    // BUFNET_AddReference with 0 gives the count after its own addition, hence the one subtracted
    // below. With two owners it gives 3, and Count answers 2. Adding before giving back keeps the
    // chain alive throughout.
    int nCount = BUFNET_AddReference(hBlock, 0);
    BUFNET_DecReference(hBlock, 0);
    return nCount - 1;
}

// The length is passed on its own, so bytes of value zero inside strBytes are kept. An empty
// string gives a null chain.
CBufnetChain Chain(const std::string& strBytes, int nMemLen = 0) {
    return CBufnetChain::FromBytes(strBytes.data(), static_cast<int>(strBytes.size()), nMemLen);
}

// True when every byte that the segments of vecInner describe lies inside one of vecOuter's
// segments: the bytes were not copied.
bool Inside(const CBufnetChain::SegmentList& vecInner, const CBufnetChain::SegmentList& vecOuter) {
    // The test is on addresses, not on values: equal bytes at another place do not count as
    // inside. An inner segment must fit into one outer segment, and an empty vecInner gives true.
    for (const auto& inner : vecInner) {
        bool bFound = false;
        for (const auto& outer : vecOuter) {
            if (inner.first >= outer.first &&
                inner.first + inner.second <= outer.first + outer.second) {
                bFound = true;
            }
        }
        if (!bFound) {
            return false;
        }
    }
    return true;
}

// The result of GetSegments is not passed on: a null chain gives an empty list, just as a failure
// does.
CBufnetChain::SegmentList SegmentsOf(const CBufnetChain& chain) {
    CBufnetChain::SegmentList vecSegments;
    chain.GetSegments(vecSegments);
    return vecSegments;
}

// The test keeps a reference of its own on a chain that CBufnetChain objects also hold, so that
// the count can still be read after every object has given its reference back.
class BufnetChainOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_hBlock = NewChain("abc");
        ASSERT_NE(m_hBlock, 0u);
    }
    // Runs after the test body's objects are destroyed, so the fixture's reference must be the
    // last one. A reference that an object failed to give back would make the result greater than
    // 0.
    void TearDown() override { EXPECT_EQ(BUFNET_DecReference(m_hBlock, 0), 0); }

    // An object owning one more reference on the test's chain.
    CBufnetChain Owner() {
        // Adopt takes over a reference without adding one, so it is added first. Without this line
        // the object would give back the fixture's own reference.
        BUFNET_AddReference(m_hBlock, 0);
        return CBufnetChain::Adopt(m_hBlock);
    }

    Handle m_hBlock = 0;
};

TEST_F(BufnetChainOwnershipTest, DestructionGivesBackExactlyOneReference) {
    {
        CBufnetChain chain = Owner();
        EXPECT_EQ(Count(m_hBlock), 2);
        EXPECT_EQ(chain.GetHandle(), m_hBlock);
    }
    EXPECT_EQ(Count(m_hBlock), 1);
}

TEST_F(BufnetChainOwnershipTest, MovesHandTheReferenceOnAndLeaveTheSourceNull) {
    CBufnetChain first = Owner();
    CBufnetChain second(std::move(first));
    // Reading the moved-from object is intended: a move leaves it null, and a null chain answers
    // with length 0. The count of 2 below is the fixture's reference and the one that second now
    // holds.
    EXPECT_TRUE(first.IsNull());
    EXPECT_EQ(first.GetLength(), 0);
    EXPECT_EQ(second.GetHandle(), m_hBlock);
    EXPECT_EQ(Count(m_hBlock), 2);

    CBufnetChain third;
    third = std::move(second);
    EXPECT_TRUE(second.IsNull());
    EXPECT_EQ(Count(m_hBlock), 2);

    // Assigning over an owner gives its old reference back.
    third = Chain("other");
    EXPECT_EQ(Count(m_hBlock), 1);
    EXPECT_EQ(third.ToString(), "other");
}

TEST_F(BufnetChainOwnershipTest, SelfMoveAssignmentKeepsTheReference) {
    CBufnetChain chain = Owner();
    CBufnetChain& alias = chain;
    // Source and target are the same object here. An assignment that gave back its old reference
    // first and then took the source's would end with a null handle or a count of 1.
    chain = std::move(alias);
    EXPECT_EQ(chain.GetHandle(), m_hBlock);
    EXPECT_EQ(Count(m_hBlock), 2);
    EXPECT_EQ(chain.ToString(), "abc");
}

TEST_F(BufnetChainOwnershipTest, AddReferenceIsTheOnlyWayToASecondOwner) {
    CBufnetChain chain = Owner();
    {
        CBufnetChain other = chain.AddReference();
        EXPECT_EQ(other.GetHandle(), m_hBlock);
        EXPECT_EQ(Count(m_hBlock), 3);
        // Both see every change: they hold the same chain.
        EXPECT_TRUE(other.Append("d", 1));
        EXPECT_EQ(chain.ToString(), "abcd");
    }
    EXPECT_EQ(Count(m_hBlock), 2);
    EXPECT_TRUE(CBufnetChain().AddReference().IsNull());
}

TEST_F(BufnetChainOwnershipTest, ReleaseResetAndSwap) {
    CBufnetChain chain = Owner();
    Handle hReleased = chain.Release();
    EXPECT_TRUE(chain.IsNull());
    EXPECT_EQ(hReleased, m_hBlock);
    EXPECT_EQ(Count(m_hBlock), 2);  // the reference is the caller's now

    // Reset takes over the released reference without adding one. The count stays 2 through Reset
    // and Swap, and falls to 1 only when other, which holds the handle after the swap, is reset.
    chain.Reset(hReleased);
    CBufnetChain other = Chain("xy");
    chain.Swap(other);
    EXPECT_EQ(chain.ToString(), "xy");
    EXPECT_EQ(other.GetHandle(), m_hBlock);
    other.Reset();
    EXPECT_TRUE(other.IsNull());
    EXPECT_EQ(Count(m_hBlock), 1);
}

TEST(BufnetChainMake, FromBytesKeepsTheReserveForLaterAppends) {
    CBufnetChain chain = Chain("head", 64);
    ASSERT_FALSE(chain.IsNull());
    EXPECT_EQ(Count(chain.GetHandle()), 1);
    // The four new bytes fit behind the first four in the 64 reserved, so no second segment is
    // needed.
    EXPECT_TRUE(chain.Append("tail", 4, 64));
    EXPECT_EQ(chain.ToString(), "headtail");
    EXPECT_EQ(SegmentsOf(chain).size(), 1u);  // the bytes went into the spare room

    EXPECT_TRUE(Chain("").IsNull());
    EXPECT_TRUE(CBufnetChain::FromBytes("x", -1).IsNull());
}

TEST(BufnetChainMake, ZeroFilledGivesTheBufferToFillInPlace) {
    BYTE* pBuf = nullptr;
    CBufnetChain chain = CBufnetChain::ZeroFilled(8, &pBuf);
    ASSERT_FALSE(chain.IsNull());
    ASSERT_NE(pBuf, nullptr);
    EXPECT_EQ(chain.ToString(), std::string(8, '\0'));
    pBuf[3] = 'z';
    // The length 8 is given because the text starts with a zero byte, at which a plain C string
    // would end. The 'z' written through pBuf shows that the pointer leads to the chain's own
    // bytes.
    EXPECT_EQ(chain.ToString(), std::string("\0\0\0z\0\0\0\0", 8));
    EXPECT_FALSE(CBufnetChain::ZeroFilled(4).IsNull());

    CHostCapture capture;  // a zero length is reported by the library's check
    // Starts with a known address, so that the last check shows that neither failing call wrote to
    // the output pointer.
    BYTE* pUntouched = pBuf;
    EXPECT_TRUE(CBufnetChain::ZeroFilled(0, &pUntouched).IsNull());
    EXPECT_TRUE(CBufnetChain::ZeroFilled(-3, &pUntouched).IsNull());
    EXPECT_EQ(pUntouched, pBuf);
}

TEST(BufnetChainEdit, BytesAndChainsAtBothEnds) {
    CBufnetChain chain = Chain("mid");
    CBufnetChain other = Chain("XY");
    // The text grows from "mid" to "<mid", "<mid>", "<mid>XY" and at last "XY<mid>XY"; other is
    // joined twice and keeps its own bytes.
    EXPECT_TRUE(chain.Prepend("<", 1));
    EXPECT_TRUE(chain.Append(">", 1));
    EXPECT_TRUE(chain.Append(other));
    EXPECT_TRUE(chain.Prepend(other));
    EXPECT_EQ(chain.ToString(), "XY<mid>XY");
    EXPECT_EQ(other.ToString(), "XY");
    // The joined segments are other's own.
    const CBufnetChain::SegmentList vecChain = SegmentsOf(chain);
    EXPECT_EQ(vecChain.front(), SegmentsOf(other).front());
    EXPECT_EQ(vecChain.back(), SegmentsOf(other).front());

    // Joining a chain to itself must stop at the segments it had before the call: "XY" is doubled
    // once.
    EXPECT_TRUE(other.Append(other));
    EXPECT_EQ(other.ToString(), "XYXY");
}

TEST(BufnetChainEdit, CopySharesTheSegmentsAndIsAChainOfItsOwn) {
    CBufnetChain chain = Chain("abc");
    ASSERT_TRUE(chain.Append("def", 3));
    CBufnetChain copy = chain.Copy();
    ASSERT_FALSE(copy.IsNull());
    EXPECT_NE(copy.GetHandle(), chain.GetHandle());
    // Segments compare by address and length, so equal lists mean shared memory. The cuts that
    // follow change only what the copy shows of it.
    EXPECT_EQ(SegmentsOf(copy), SegmentsOf(chain));
    EXPECT_TRUE(copy.TruncateFront(1));
    EXPECT_TRUE(copy.TruncateBack(1));
    EXPECT_EQ(copy.ToString(), "bcde");
    EXPECT_EQ(chain.ToString(), "abcdef");
    chain.Reset();
    EXPECT_EQ(copy.ToString(), "bcde");  // the shared segments outlive the first holder
}

TEST(BufnetChainRead, CopiesOutAndListsSegments) {
    CBufnetChain chain = Chain("hello ");
    ASSERT_TRUE(chain.Append("world", 5));
    EXPECT_EQ(chain.GetLength(), 11);
    BYTE szBuf[8] = {};
    EXPECT_EQ(chain.Memcpy(szBuf, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(szBuf), 5), "hello");
    // The first argument is the offset. From offset 4 of 11 bytes only 7 remain, so 7 are copied
    // although 8 are asked for; at offset 11 nothing remains and the result is 0.
    EXPECT_EQ(chain.Memcpy(4, szBuf, 8), 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(szBuf), 7), "o world");
    EXPECT_EQ(chain.Memcpy(11, szBuf, 8), 0);

    CBufnetChain::SegmentList vecSegments{{nullptr, 99}};  // replaced, not appended to
    ASSERT_TRUE(chain.GetSegments(vecSegments));
    ASSERT_EQ(vecSegments.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vecSegments[0].first), 6), "hello ");
    EXPECT_EQ(vecSegments[1].second, 5);
    for (size_t i = 0; i < vecSegments.size(); ++i) {
        EXPECT_EQ(vecSegments[i].first, Segments(chain.GetHandle())[i].pBuf);
    }
}

TEST(BufnetChainRead, TruncationAtBothEnds) {
    CBufnetChain chain = Chain("0123456789");
    EXPECT_TRUE(chain.TruncateFront(2));
    EXPECT_TRUE(chain.TruncateBack(3));
    EXPECT_EQ(chain.ToString(), "23456");
    // Asking for too much differs between the ends: TruncateBack empties the chain and gives true,
    // while TruncateFront below empties it and gives false. An emptied chain is not null and still
    // takes bytes.
    EXPECT_TRUE(chain.TruncateBack(100));  // cuts what there is
    EXPECT_EQ(chain.GetLength(), 0);
    EXPECT_FALSE(chain.IsNull());
    EXPECT_TRUE(chain.Append("z", 1));
    EXPECT_FALSE(chain.TruncateFront(2));  // held fewer: now empty
    EXPECT_EQ(chain.GetLength(), 0);
}

TEST(BufnetChainRead, ANullChainGetsTheExportsAnswersForHandleZero) {
    CBufnetChain chain;
    BYTE szBuf[4] = {};
    // Filled with one entry, so that the check below shows that a failing GetSegments empties the
    // list.
    CBufnetChain::SegmentList vecSegments{{nullptr, 1}};
    EXPECT_FALSE(chain.Append("x", 1));
    EXPECT_FALSE(chain.Prepend("x", 1));
    EXPECT_FALSE(chain.Append(Chain("y")));
    // A join fails when either side is null: the target in the line above, the source here.
    EXPECT_FALSE(Chain("y").Prepend(chain));
    EXPECT_EQ(chain.GetLength(), 0);
    EXPECT_EQ(chain.Memcpy(szBuf, 4), 0);
    EXPECT_EQ(chain.ToString(), "");
    EXPECT_FALSE(chain.GetSegments(vecSegments));
    EXPECT_TRUE(vecSegments.empty());
    EXPECT_FALSE(chain.TruncateFront(1));
    EXPECT_FALSE(chain.TruncateBack(1));
    EXPECT_TRUE(chain.Copy().IsNull());
    EXPECT_TRUE(chain.Split(1).IsNull());
}

struct SSplitCase {
    unsigned int nAt;
    const char* pszHead;
    const char* pszRest;
};

// GoogleTest finds this function by its name and the argument's type, and prints the case with it
// when a test fails.
void PrintTo(const SSplitCase& test, std::ostream* pOut) {
    *pOut << "at " << test.nAt;
}

class BufnetChainSplitTest : public ::testing::TestWithParam<SSplitCase> {};

// Three segments: "abc", "defg", "hi".
TEST_P(BufnetChainSplitTest, GivesTheFirstBytesAndKeepsTheRestWithoutCopying) {
    const SSplitCase& test = GetParam();
    CBufnetChain chain = Chain("abc");
    ASSERT_TRUE(chain.Append("defg", 4));
    ASSERT_TRUE(chain.Append("hi", 2));
    // Taken before the split, as the addresses that both parts are compared with. A split at 5
    // gives head "abc" and the "de" of "defg", and leaves "fg" and "hi" in chain.
    const CBufnetChain::SegmentList vecBefore = SegmentsOf(chain);

    CBufnetChain head = chain.Split(test.nAt);
    // Holds for every place in the table: a split at 0 gives an empty chain, not a null one, and a
    // split beyond the end gives all nine bytes.
    ASSERT_FALSE(head.IsNull());
    EXPECT_NE(head.GetHandle(), chain.GetHandle());
    EXPECT_EQ(head.ToString(), test.pszHead);
    EXPECT_EQ(chain.ToString(), test.pszRest);
    EXPECT_TRUE(Inside(SegmentsOf(head), vecBefore));
    EXPECT_TRUE(Inside(SegmentsOf(chain), vecBefore));
    EXPECT_EQ(Count(head.GetHandle()), 1);
    EXPECT_EQ(Count(chain.GetHandle()), 1);

    // Both parts stay usable on their own, also after the other is gone.
    chain.Reset();
    EXPECT_TRUE(head.Append("!", 1));
    EXPECT_EQ(head.ToString(), std::string(test.pszHead) + "!");
}

// The places are the start, inside the first segment, between two segments, inside the second, the
// exact end and beyond it. The largest unsigned value would become negative if it were narrowed to
// int.
INSTANTIATE_TEST_SUITE_P(
    Places, BufnetChainSplitTest,
    ::testing::Values(SSplitCase{0, "", "abcdefghi"}, SSplitCase{2, "ab", "cdefghi"},
                      SSplitCase{3, "abc", "defghi"}, SSplitCase{5, "abcde", "fghi"},
                      SSplitCase{9, "abcdefghi", ""}, SSplitCase{10, "abcdefghi", ""},
                      SSplitCase{0xffffffffu, "abcdefghi", ""}));

TEST(BufnetChainSplit, RepeatedSplitsCutAStreamIntoItsRecords) {
    CBufnetChain chain = Chain("one", 64);
    ASSERT_TRUE(chain.Append("twothree", 8, 64));
    std::vector<CBufnetChain> vecParts;
    // The first three lengths use up all 11 bytes (3 + 3 + 5), so the last split asks an empty
    // chain for one byte and gets no text.
    for (unsigned int nLen : {3u, 3u, 5u, 1u}) {
        vecParts.push_back(chain.Split(nLen));
    }
    ASSERT_EQ(vecParts.size(), 4u);
    EXPECT_EQ(vecParts[0].ToString(), "one");
    EXPECT_EQ(vecParts[1].ToString(), "two");
    EXPECT_EQ(vecParts[2].ToString(), "three");
    EXPECT_EQ(vecParts[3].ToString(), "");
    EXPECT_EQ(chain.GetLength(), 0);
    // A chain emptied by splits takes new bytes.
    EXPECT_TRUE(chain.Append("more", 4, 64));
    EXPECT_EQ(chain.ToString(), "more");
    // The parts still show the bytes they were cut from, so the append to the emptied chain must
    // not write over them.
    EXPECT_EQ(vecParts[2].ToString(), "three");
}

}  // namespace

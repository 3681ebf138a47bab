// Reads: length, copies from the start and from an offset, and the segment list.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/chainutil.h"
#include "support/hostcapture.h"
#include "support/watchdog.h"

namespace {

// Two nodes, bytes 0-4 and 5-7: each byte equals its offset in the chain.
class ReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_hBlock = NewChain(Pattern(5));
        ASSERT_TRUE(Append(m_hBlock, Pattern(3, 5)));
    }
    void TearDown() override { BUFNET_Delete(m_hBlock); }

    Handle m_hBlock = 0;
};

struct SCopyCase {
    int nOffset;  // INT_MIN: the copy from the start
    int nDstLen;
    int nFirstByte;
    int nCopied;
};

class CopyTest : public ReadsTest, public ::testing::WithParamInterface<SCopyCase> {};

TEST_P(CopyTest, CopiesTheBytesInRangeAndGivesTheirCount) {
    const SCopyCase& param = GetParam();
    BYTE aBuf[64];
    std::memset(aBuf, 0xee, sizeof(aBuf));
    int nCopied = param.nOffset == INT_MIN
                      ? BUFNET_Memcpy(m_hBlock, aBuf, param.nDstLen)
                      : BUFNET_Memcpy(m_hBlock, param.nOffset, aBuf, param.nDstLen);
    ASSERT_EQ(nCopied, param.nCopied);
    for (int i = 0; i < nCopied; ++i) {
        EXPECT_EQ(aBuf[i], param.nFirstByte + i) << "at " << i;
    }
    EXPECT_EQ(aBuf[nCopied], 0xee) << "wrote past the bytes it reported";
}

INSTANTIATE_TEST_SUITE_P(FromStart, CopyTest,
                         ::testing::Values(SCopyCase{INT_MIN, 6, 0, 6}, SCopyCase{INT_MIN, 8, 0, 8},
                                           SCopyCase{INT_MIN, 60, 0, 8},
                                           SCopyCase{INT_MIN, 0, 0, 0},
                                           SCopyCase{INT_MIN, -1, 0, 0}));

INSTANTIATE_TEST_SUITE_P(FromOffset, CopyTest,
                         ::testing::Values(SCopyCase{3, 4, 3, 4}, SCopyCase{5, 3, 5, 3},
                                           SCopyCase{4, 2, 4, 2}, SCopyCase{7, 10, 7, 1},
                                           SCopyCase{8, 10, 0, 0}, SCopyCase{100, 10, 0, 0},
                                           SCopyCase{-2, 4, 0, 4}, SCopyCase{0, 60, 0, 8},
                                           SCopyCase{3, 0, 0, 0}, SCopyCase{3, -4, 0, 0}));

TEST_F(ReadsTest, LengthAndSegmentsDescribeTheNodesInOrder) {
    EXPECT_EQ(BUFNET_GetLength(m_hBlock), 8);
    CChildPairContainer<BYTE*, int> listContent;
    ASSERT_TRUE(BUFNET_GetContent(m_hBlock, listContent));
    ASSERT_EQ(listContent.GetCount(), 2);
    auto it = listContent.begin();
    EXPECT_EQ(it->second, 5);
    EXPECT_EQ(std::memcmp(it->first, Pattern(5).data(), 5), 0);
    ++it;
    EXPECT_EQ(it->second, 3);
    EXPECT_EQ(std::memcmp(it->first, Pattern(3, 5).data(), 3), 0);
}

TEST_F(ReadsTest, GetContentAppendsBehindWhatTheContainerHeld) {
    CChildPairContainer<BYTE*, int> listContent;
    BYTE aMarker[3];
    for (int i = 0; i < 3; ++i) {
        listContent.PushBack(&aMarker[0] + i, i);
    }
    ASSERT_TRUE(BUFNET_GetContent(m_hBlock, listContent));
    ASSERT_EQ(listContent.GetCount(), 5);
    std::vector<int> vecLengths;
    for (const auto& entry : listContent) {
        vecLengths.push_back(entry.second);
    }
    EXPECT_EQ(vecLengths, (std::vector<int>{0, 1, 2, 5, 3}));
    EXPECT_EQ(listContent.begin()->first, &aMarker[0]);
}

// The container's own helpers, as a caller uses them on a segment list: stepping back from the end
// visits the entries last to first (and one step back from the first reaches the end again), and
// Clear leaves an empty container that the next GetContent fills as a new one.
TEST_F(ReadsTest, SegmentListStepsBackwardsAndIsReusableAfterClear) {
    ASSERT_TRUE(Append(m_hBlock, Pattern(1, 8)));
    ASSERT_TRUE(Prepend(m_hBlock, "xy"));
    const std::vector<SSegment> vecForward = Segments(m_hBlock);
    ASSERT_EQ(vecForward.size(), 4u);
    CChildPairContainer<BYTE*, int> listContent;
    for (int nFill = 0; nFill < 2; ++nFill) {
        ASSERT_TRUE(BUFNET_GetContent(m_hBlock, listContent));
        ASSERT_EQ(listContent.GetCount(), 4) << "fill " << nFill;
        CChildPairContainer<BYTE*, int>::const_iterator it = listContent.end();
        for (size_t i = vecForward.size(); i > 0; --i) {
            --it;
            EXPECT_EQ(it->first, vecForward[i - 1].pBuf) << "fill " << nFill << ", entry " << i - 1;
            EXPECT_EQ(it->second, vecForward[i - 1].nLen)
                << "fill " << nFill << ", entry " << i - 1;
        }
        EXPECT_TRUE(it == listContent.begin());
        EXPECT_TRUE(--it == listContent.end());

        listContent.Clear();
        EXPECT_EQ(listContent.GetCount(), 0);
        EXPECT_TRUE(listContent.IsEmpty());
        EXPECT_TRUE(listContent.begin() == listContent.end());
    }
    listContent.PushBack(nullptr, 7);
    EXPECT_EQ(listContent.GetCount(), 1);
    EXPECT_EQ(listContent.begin()->second, 7);
    EXPECT_TRUE(--listContent.end() == listContent.begin());
}

TEST(Reads, EmptyChainReadsNothing) {
    Handle hBlock = NewChain("abc");
    ASSERT_TRUE(BUFNET_TruncateFront(hBlock, 3));
    BYTE aBuf[4] = {9, 9, 9, 9};
    EXPECT_EQ(BUFNET_GetLength(hBlock), 0);
    EXPECT_EQ(BUFNET_Memcpy(hBlock, aBuf, 4), 0);
    EXPECT_EQ(BUFNET_Memcpy(hBlock, 0, aBuf, 4), 0);
    EXPECT_EQ(BUFNET_Memcpy(hBlock, -1, aBuf, 4), 0);  // a negative offset reads from 0: nothing
    EXPECT_EQ(aBuf[0], 9);
    CChildPairContainer<BYTE*, int> listContent;
    EXPECT_TRUE(BUFNET_GetContent(hBlock, listContent));
    EXPECT_EQ(listContent.GetCount(), 0);
    BUFNET_Delete(hBlock);
}

TEST(Reads, ZeroHandleReadsNothingAndLeavesTheContainerAlone) {
    CHostCapture capture;
    BYTE aBuf[4] = {9, 9, 9, 9};
    EXPECT_EQ(BUFNET_GetLength(0), 0);
    EXPECT_EQ(BUFNET_Memcpy(0, aBuf, 4), 0);
    EXPECT_EQ(BUFNET_Memcpy(0, 1, aBuf, 4), 0);
    EXPECT_EQ(aBuf[0], 9);
    CChildPairContainer<BYTE*, int> listContent;
    listContent.PushBack(aBuf, 1);
    EXPECT_FALSE(BUFNET_GetContent(0, listContent));
    EXPECT_EQ(listContent.GetCount(), 1);
    EXPECT_TRUE(capture.Reports().empty());
}

// A null destination is refused, with one report, whenever there are bytes to ask for (nDstLen >
// 0), even past the end of the chain; with nDstLen 0 or less it gives 0 without a report, as any
// destination does. Either way nothing is copied and the chain is unchanged.
TEST_F(ReadsTest, ANullDestinationWithALengthIsRefusedWithAReport) {
    struct SCase {
        int nOffset;  // INT_MIN: the copy from the start
        int nDstLen;
        bool bReported;
    };
    for (const SCase& test :
         {SCase{INT_MIN, 6, true}, SCase{INT_MIN, 1, true}, SCase{INT_MIN, 0, false},
          SCase{INT_MIN, -1, false}, SCase{3, 4, true}, SCase{100, 10, true}, SCase{-2, 4, true},
          SCase{3, 0, false}, SCase{3, -4, false}}) {
        SCOPED_TRACE("offset " + std::to_string(test.nOffset) + ", nDstLen " +
                     std::to_string(test.nDstLen));
        CHostCapture capture;
        int nCopied = test.nOffset == INT_MIN
                          ? BUFNET_Memcpy(m_hBlock, nullptr, test.nDstLen)
                          : BUFNET_Memcpy(m_hBlock, test.nOffset, nullptr, test.nDstLen);
        EXPECT_EQ(nCopied, 0);
        std::vector<SHostCall> vecReports = capture.Reports();
        ASSERT_EQ(vecReports.size(), test.bReported ? 1u : 0u);
        if (test.bReported) {
            EXPECT_EQ(vecReports[0].nKind, STolvaRecord::KIND_ABNORMAL);
            EXPECT_NE(vecReports[0].strText.find("pDstBuf = NULL"), std::string::npos)
                << vecReports[0].strText;
        }
        EXPECT_EQ(Content(m_hBlock), Pattern(8));
    }
    CHostCapture capture;
    EXPECT_EQ(BUFNET_Memcpy(0, nullptr, 4), 0);
    EXPECT_EQ(BUFNET_Memcpy(0, 1, nullptr, 4), 0);
    EXPECT_TRUE(capture.Reports().empty()) << "a zero handle is answered without a report";
}

TEST(Reads, ANodeHeldTwiceIsReadTwice) {
    Handle hBlock = NewChain("ab");
    ASSERT_TRUE(BUFNET_Appending(hBlock, hBlock));
    EXPECT_EQ(BUFNET_GetLength(hBlock), 4);
    EXPECT_EQ(Content(hBlock), "abab");
    std::vector<SSegment> vecSegments = Segments(hBlock);
    ASSERT_EQ(vecSegments.size(), 2u);
    EXPECT_EQ(vecSegments[0], vecSegments[1]);
    BYTE aBuf[3];
    ASSERT_EQ(BUFNET_Memcpy(hBlock, 1, aBuf, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(aBuf), 3), "bab");
    BUFNET_Delete(hBlock);
}

// Offset reads remember where they stopped; any change of the chain between reads must be seen.
// A chain and a plain copy of its bytes go through a seeded mix of every kind of change, and
// after each change reads at advancing, backward and random offsets must match the copy.
TEST(Reads, OffsetReadsFollowEveryChangeOfTheChain) {
    std::mt19937 rng(12345);
    std::string strModel = Pattern(300);
    Handle hBlock = NewChain(strModel, 512);
    int nNext = 300;
    auto fnFresh = [&nNext](int nLen) {
        std::string strBytes = Pattern(nLen, nNext);
        nNext += nLen;
        return strBytes;
    };
    auto fnRead = [hBlock, &strModel](int nOffset, int nLen) {
        std::vector<BYTE> vecBuf(static_cast<size_t>(nLen) + 1, 0xee);
        int nCopied = BUFNET_Memcpy(hBlock, nOffset, vecBuf.data(), nLen);
        int nFrom = nOffset < 0 ? 0 : nOffset;
        int nModelLen = static_cast<int>(strModel.size());
        int nWant = nFrom >= nModelLen ? 0 : std::min(nLen, nModelLen - nFrom);
        ASSERT_EQ(nCopied, nWant) << "offset " << nOffset << " length " << nLen;
        ASSERT_EQ(std::string(reinterpret_cast<char*>(vecBuf.data()), static_cast<size_t>(nWant)),
                  strModel.substr(static_cast<size_t>(nWant == 0 ? 0 : nFrom),
                                  static_cast<size_t>(nWant)))
            << "offset " << nOffset << " length " << nLen;
        ASSERT_EQ(vecBuf[static_cast<size_t>(nWant)], 0xee) << "wrote past the count";
    };
    for (int nStep = 0; nStep < 600; ++nStep) {
        int nLen = static_cast<int>(rng() % 200) + 1;
        switch (rng() % 7) {
            case 0: {
                std::string strBytes = fnFresh(nLen);
                ASSERT_TRUE(Append(hBlock, strBytes, static_cast<int>(rng() % 2) * 256));
                strModel += strBytes;
                break;
            }
            case 1: {
                std::string strBytes = fnFresh(nLen);
                ASSERT_TRUE(Prepend(hBlock, strBytes));
                strModel.insert(0, strBytes);
                break;
            }
            case 2: {
                unsigned int nCut = static_cast<unsigned int>(rng() % (strModel.size() / 2 + 1));
                ASSERT_TRUE(BUFNET_TruncateFront(hBlock, nCut));
                strModel.erase(0, nCut);
                break;
            }
            case 3: {
                unsigned int nCut = static_cast<unsigned int>(rng() % (strModel.size() / 2 + 1));
                ASSERT_TRUE(BUFNET_TruncateBack(hBlock, nCut));
                strModel.erase(strModel.size() - nCut);
                break;
            }
            case 4: {
                if (strModel.size() < 4000) {
                    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
                    ASSERT_TRUE(rng() % 2 == 0 ? BUFNET_Appending(hBlock, hCopy)
                                               : BUFNET_Prepend(hBlock, hCopy));
                    strModel += strModel;
                    BUFNET_Delete(hCopy);
                }
                break;
            }
            default:
                break;  // reads only
        }
        int nSize = static_cast<int>(strModel.size());
        for (int nOffset = 0; nOffset <= nSize; nOffset += 1 + nSize / 5) {
            fnRead(nOffset, 37);
        }
        for (int nOffset = nSize; nOffset >= -3; nOffset -= 1 + nSize / 4) {
            fnRead(nOffset, 11);
        }
        fnRead(static_cast<int>(rng() % static_cast<unsigned>(nSize + 10)) - 5,
               static_cast<int>(rng() % 300) + 1);
        ASSERT_EQ(Content(hBlock), strModel);
    }
    BUFNET_Delete(hBlock);
}

// Offset copies of every length that an inline copy handles differently (0-3, 4-7, 8-16, 17-32,
// 33-64) and of longer ones, from every offset of a chain whose nodes have such lengths too: each
// gives exactly the bytes in range, in order, and writes nothing before or after them.
TEST(Reads, OffsetCopiesOfEveryShortLengthAreExactFromEveryOffset) {
    const std::vector<int> vecNodeLens = {3, 17, 1, 64, 9, 33, 100, 5};
    std::string strModel;
    for (int nLen : vecNodeLens) {
        strModel += Pattern(nLen, static_cast<int>(strModel.size()) * 7 + 1);
    }
    Handle hBlock = NewChain(strModel.substr(0, 3));
    size_t nAt = 3;
    for (size_t i = 1; i < vecNodeLens.size(); ++i) {
        ASSERT_TRUE(Append(hBlock, strModel.substr(nAt, static_cast<size_t>(vecNodeLens[i]))));
        nAt += static_cast<size_t>(vecNodeLens[i]);
    }
    ASSERT_EQ(SegmentLengths(hBlock), vecNodeLens);
    const int nTotal = static_cast<int>(strModel.size());
    std::vector<BYTE> vecBuf(static_cast<size_t>(nTotal) + 32);
    for (int nOffset = 0; nOffset < nTotal; ++nOffset) {
        for (int nDstLen : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130}) {
            std::fill(vecBuf.begin(), vecBuf.end(), 0xee);
            const int nWant = std::min(nDstLen, nTotal - nOffset);
            ASSERT_EQ(BUFNET_Memcpy(hBlock, nOffset, vecBuf.data() + 8, nDstLen), nWant)
                << "offset " << nOffset << " length " << nDstLen;
            ASSERT_EQ(std::memcmp(vecBuf.data() + 8, strModel.data() + nOffset,
                                  static_cast<size_t>(nWant)),
                      0)
                << "offset " << nOffset << " length " << nDstLen;
            for (size_t i = 0; i < vecBuf.size(); ++i) {
                if (i < 8 || i >= static_cast<size_t>(8 + nWant)) {
                    ASSERT_EQ(vecBuf[i], 0xee) << "offset " << nOffset << " length " << nDstLen
                                               << ": wrote outside the copy at " << i;
                }
            }
        }
    }
    BUFNET_Delete(hBlock);
}

// Each way a read or a small append can go gives the chain's lock back: another thread then takes
// it at once (BUFNET_Memcpy from the start holds it for its walk). The offset reads include the
// second short read inside the node where the first stopped, which has a path of its own.
TEST(Reads, EveryReadAndSmallAppendGivesTheLockBack) {
    struct SCase {
        const char* pszWhat;
        void (*pfnCall)(Handle hBlock);
    };
    static const SCase arrCases[] = {
        {"BUFNET_Memcpy from the start",
         [](Handle hBlock) {
             BYTE arrBuf[64];
             BUFNET_Memcpy(hBlock, arrBuf, 64);
         }},
        {"a short offset BUFNET_Memcpy inside the node the last read stopped in",
         [](Handle hBlock) {
             BYTE arrBuf[8];
             BUFNET_Memcpy(hBlock, 2, arrBuf, 8);
             BUFNET_Memcpy(hBlock, 10, arrBuf, 8);
         }},
        {"a short offset BUFNET_Memcpy across nodes",
         [](Handle hBlock) {
             BYTE arrBuf[16];
             BUFNET_Memcpy(hBlock, 90, arrBuf, 16);
         }},
        {"a long offset BUFNET_Memcpy",
         [](Handle hBlock) {
             BYTE arrBuf[150];
             BUFNET_Memcpy(hBlock, 1, arrBuf, 150);
         }},
        {"BUFNET_GetContent",
         [](Handle hBlock) {
             CChildPairContainer<BYTE*, int> listContent;
             BUFNET_GetContent(hBlock, listContent);
         }},
        {"an append into spare room",
         [](Handle hBlock) { BUFNET_Appending(hBlock, "12345678", 8, 1024); }},
    };
    for (const SCase& c : arrCases) {
        Handle hBlock = BUFNET_New(Pattern(100, 1).data(), 100, 1024);
        // Two nodes, the last with spare room.
        ASSERT_TRUE(BUFNET_Prepend(hBlock, Pattern(100, 2).data(), 100)) << c.pszWhat;
        c.pfnCall(hBlock);
        {
            const std::string strWhat =
                std::string("BUFNET_Memcpy on another thread, after ") + c.pszWhat + ",";
            CWatchdog watchdog(10, strWhat.c_str());
            std::thread reader([hBlock] {
                BYTE nByte = 0;
                BUFNET_Memcpy(hBlock, &nByte, 1);
            });
            reader.join();
        }
        BUFNET_Delete(hBlock);
    }
}

// Very large copies from the start take a separate bulk path: the bytes, the count and the bytes
// beside the destination must be exact at any alignment and across nodes of any size.
TEST(Reads, LargeCopyFromTheStartIsExactAtAnyAlignment) {
    const int nFirst = 1024 * 1024 + 7;
    const int nSecond = 64 * 1024 * 1024;
    const int nThird = 123;
    std::string strModel = Pattern(nFirst + nSecond + nThird, 3);
    Handle hBlock = BUFNET_New(strModel.data(), nFirst, 0);
    ASSERT_TRUE(BUFNET_Appending(hBlock, strModel.data() + nFirst, nSecond, 0));
    ASSERT_TRUE(BUFNET_Appending(hBlock, strModel.data() + nFirst + nSecond, nThird, 0));
    const int nTotal = static_cast<int>(strModel.size());
    std::vector<BYTE> vecBuf(strModel.size() + 64);
    for (int nAlign : {0, 1, 9}) {
        for (int nDstLen : {nTotal, nTotal - 5, nTotal + 100}) {
            std::fill(vecBuf.begin(), vecBuf.end(), 0xee);
            int nWant = std::min(nDstLen, nTotal);
            ASSERT_EQ(BUFNET_Memcpy(hBlock, vecBuf.data() + nAlign, nDstLen), nWant);
            EXPECT_EQ(
                std::memcmp(vecBuf.data() + nAlign, strModel.data(), static_cast<size_t>(nWant)), 0)
                << "alignment " << nAlign << " length " << nDstLen;
            for (int i = 0; i < nAlign; ++i) {
                EXPECT_EQ(vecBuf[static_cast<size_t>(i)], 0xee);
            }
            EXPECT_EQ(vecBuf[static_cast<size_t>(nAlign + nWant)], 0xee);
        }
    }
    BUFNET_Delete(hBlock);
}

}  // namespace

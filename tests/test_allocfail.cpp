// Allocation failure at every allocation of every allocating path: the call either succeeds fully
// or fails as documented (a report and false/0, or std::bad_alloc), every chain keeps its length,
// its bytes and a free lock, and nothing leaks. Also the number of allocations the common paths
// make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "support/allocfail.h"
#include "support/chainutil.h"
#include "support/hostcapture.h"
#include "support/watchdog.h"

namespace {

// A chain's observable state: its length, its bytes and its segments. The length is the chain's
// running total, kept apart from the bytes, so it is compared on its own.
struct SState {
    int nLength;
    std::string strBytes;
    std::vector<SSegment> vecSegments;
    bool operator==(const SState& other) const {
        return nLength == other.nLength && strBytes == other.strBytes &&
               vecSegments == other.vecSegments;
    }
};

SState StateOf(Handle hBlock) {
    return SState{BUFNET_GetLength(hBlock), Content(hBlock), Segments(hBlock)};
}

// Takes the chain's lock on another thread: BUFNET_Memcpy holds it for its walk (BUFNET_GetLength
// takes none). A hold that a failed call kept makes that thread wait for ever, and the watchdog
// then ends the test, naming the call.
void ExpectLockFreeOnAnotherThread(Handle hBlock) {
    CWatchdog watchdog(10,
                       "BUFNET_Memcpy on another thread, waiting for the lock of a chain that "
                       "a call has just failed on,");
    std::thread reader([hBlock] {
        BYTE nByte = 0;
        BUFNET_Memcpy(hBlock, &nByte, 1);
    });
    reader.join();
}

const std::set<std::string>& AllocationReports() {
    static const std::set<std::string> s_setReports = {
        "pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);", "m_pBuf=new BYTE[nBufLen];",
        " m_pBuf=new BYTE[m_nBufLen=100];", " m_pBuf=new BYTE[m_nBufLen=1024];",
        " m_pBuf=new BYTE[m_nBufLen=300];"};
    return s_setReports;
}

struct SPath {
    const char* pszName;
    // Makes the chains the operation works on.
    std::function<std::vector<Handle>()> fnSetup;
    // Runs the operation; true for success. A chain it makes is added to vecMade.
    std::function<bool(const std::vector<Handle>&, std::vector<Handle>&)> fnOperation;
    // The number of allocations the operation makes when nothing fails.
    long nAllocations;
};

std::string Bytes(int nLen) {
    return Pattern(nLen, 7);
}

std::vector<Handle> OneChain(int nLen, int nMemLen) {
    return {NewChain(Bytes(nLen), nMemLen)};
}

std::vector<Handle> TwoChains() {
    Handle hTarget = NewChain(Bytes(10));
    EXPECT_TRUE(Append(hTarget, Bytes(20)));
    Handle hSource = NewChain(Bytes(5));
    EXPECT_TRUE(Append(hSource, Bytes(6)));
    EXPECT_TRUE(Append(hSource, Bytes(7)));
    return {hTarget, hSource};
}

// A chain whose last node has spare room, and a copy that shares that node.
std::vector<Handle> ChainAndCopy() {
    Handle hBlock = NewChain(Bytes(10), 1024);
    return {hBlock, BUFNET_NewCopyFrom(hBlock)};
}

// TwoChains, with the source's first node already cut into a slice.
std::vector<Handle> TwoChainsWithASlice() {
    std::vector<Handle> vecChains = TwoChains();
    EXPECT_TRUE(BUFNET_TruncateFront(vecChains[1], 1));
    return vecChains;
}

bool MadeChain(Handle hBlock, std::vector<Handle>& vecMade) {
    if (hBlock == 0) {
        return false;
    }
    vecMade.push_back(hBlock);
    return true;
}

const std::string g_strData = Bytes(300);

std::vector<SPath> Paths() {
    return {
        {"NewWithoutReserve", [] { return std::vector<Handle>(); },
         [](const std::vector<Handle>&, std::vector<Handle>& vecMade) {
             return MadeChain(BUFNET_New(g_strData.data(), 100, 0), vecMade);
         },
         4},
        {"NewWithReserve", [] { return std::vector<Handle>(); },
         [](const std::vector<Handle>&, std::vector<Handle>& vecMade) {
             return MadeChain(BUFNET_New(g_strData.data(), 100, 1024), vecMade);
         },
         4},
        {"NewNoData", [] { return std::vector<Handle>(); },
         [](const std::vector<Handle>&, std::vector<Handle>& vecMade) {
             int nMarker = 0;
             void* pBuf = &nMarker;
             int nLen = 100;
             bool bMade = MadeChain(BUFNET_NewNoData(pBuf, nLen), vecMade);
             EXPECT_EQ(bMade, pBuf != &nMarker) << "pBuf is written exactly when the call succeeds";
             return bMade;
         },
         4},
        {"AppendWithoutFill", [] { return OneChain(10, 1024); },
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Appending(vecChains[0], g_strData.data(), 300, 0);
         },
         3},
        {"AppendWithFill", [] { return OneChain(1000, 1024); },
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Appending(vecChains[0], g_strData.data(), 300, 1024);
         },
         3},
        {"AppendIntoSpareRoom", [] { return OneChain(10, 1024); },
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Appending(vecChains[0], g_strData.data(), 300, 1024);
         },
         0},
        {"AppendOntoASharedNode", ChainAndCopy,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Appending(vecChains[0], g_strData.data(), 300, 1024);
         },
         3},
        {"Prepend", [] { return OneChain(10, 1024); },
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Prepend(vecChains[0], g_strData.data(), 100);
         },
         3},
        {"JoinBehind", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Appending(vecChains[0], vecChains[1]);
         },
         3},
        {"JoinInFront", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Prepend(vecChains[0], vecChains[1]);
         },
         3},
        {"SelfJoin", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Appending(vecChains[1], vecChains[1]);
         },
         3},
        {"SelfJoinInFront", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_Prepend(vecChains[1], vecChains[1]);
         },
         3},
        {"Copy", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>& vecMade) {
             return MadeChain(BUFNET_NewCopyFrom(vecChains[1]), vecMade);
         },
         4},
        {"TruncateFrontWholeNodes", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_TruncateFront(vecChains[1], 11);
         },
         0},
        {"TruncateFrontThroughACut", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_TruncateFront(vecChains[1], 8);
         },
         1},
        {"TruncateFrontInsideASlice", TwoChainsWithASlice,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_TruncateFront(vecChains[1], 2);
         },
         1},
        {"TruncateSharedChainThroughACut", ChainAndCopy,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_TruncateBack(vecChains[1], 3);
         },
         1},
        {"TruncateBackWholeNodes", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_TruncateBack(vecChains[1], 13);
         },
         0},
        {"TruncateBackThroughACut", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             return BUFNET_TruncateBack(vecChains[1], 9);
         },
         1},
        // The caller's container makes its sentinel first (the first allocation counted), then
        // the library appends one entry per segment. Entries appended before a failure stay in
        // the container, which frees them: every entry made before it, the chain's first
        // segments in order, with the count telling exactly the entries it holds.
        {"GetContent", TwoChains,
         [](const std::vector<Handle>& vecChains, std::vector<Handle>&) {
             const long nStart = allocfail::Allocations();
             CChildPairContainer<BYTE*, int> listContent;
             try {
                 return BUFNET_GetContent(vecChains[1], listContent) && listContent.GetCount() == 3;
             } catch (const std::bad_alloc&) {
                 const long nEntriesMade = allocfail::Allocations() - nStart - 1;
                 std::vector<SSegment> vecHeld;
                 for (const auto& entry : listContent) {
                     vecHeld.push_back(SSegment{entry.first, entry.second});
                 }
                 EXPECT_EQ(listContent.GetCount(), static_cast<int>(vecHeld.size()))
                     << "the count after a failed append differs from the entries held";
                 EXPECT_EQ(static_cast<long>(vecHeld.size()), nEntriesMade)
                     << "entries appended before the failure left the container";
                 std::vector<SSegment> vecFirst = Segments(vecChains[1]);
                 vecFirst.resize(std::min(vecFirst.size(), vecHeld.size()));
                 EXPECT_TRUE(vecHeld == vecFirst) << "the entries held are not the first segments";
                 throw;
             }
         },
         4},
    };
}

void PrintTo(const SPath& path, std::ostream* pStream) {
    *pStream << path.pszName;
}

// Records host reports without allocating, so that recording cannot use up or hit the failure
// being injected.
class CReportRecorder {
public:
    enum { MAX_REPORTS = 8, MAX_TEXT = 128 };

    CReportRecorder() { TOLVAHOST_SetSink(&CReportRecorder::Sink, this); }
    ~CReportRecorder() { TOLVAHOST_SetSink(nullptr, nullptr); }
    CReportRecorder(const CReportRecorder&) = delete;
    CReportRecorder& operator=(const CReportRecorder&) = delete;

    int GetCount() const { return m_nCount; }
    const char* GetText(int i) const { return m_aszText[i]; }
    STolvaRecord::EKind GetKind(int i) const { return m_aKind[i]; }

private:
    static void Sink(const STolvaRecord& record, void* pContext) {
        CReportRecorder* pThis = static_cast<CReportRecorder*>(pContext);
        if (record.nKind == STolvaRecord::KIND_SINGLETON || pThis->m_nCount == MAX_REPORTS) {
            return;
        }
        std::snprintf(pThis->m_aszText[pThis->m_nCount], MAX_TEXT, "%s", record.pszText);
        pThis->m_aKind[pThis->m_nCount] = record.nKind;
        ++pThis->m_nCount;
    }

    int m_nCount = 0;
    char m_aszText[MAX_REPORTS][MAX_TEXT] = {};
    STolvaRecord::EKind m_aKind[MAX_REPORTS] = {};
};

// Runs the path once with its nNth allocation failing and checks the outcome; gives whether the
// failure was reached. Everything it allocates is gone when it returns.
bool RunWithFailure(const SPath& path, long nNth) {
    SCOPED_TRACE("failing allocation " + std::to_string(nNth));
    std::vector<Handle> vecChains = path.fnSetup();
    std::vector<SState> vecBefore;
    for (Handle hBlock : vecChains) {
        vecBefore.push_back(StateOf(hBlock));
    }
    std::vector<Handle> vecMade;
    vecMade.reserve(4);
    bool bFired = false;
    {
        CReportRecorder recorder;
        bool bSucceeded = false;
        bool bThrew = false;
        allocfail::FailAt(nNth);
        try {
            bSucceeded = path.fnOperation(vecChains, vecMade);
        } catch (const std::bad_alloc&) {
            bThrew = true;
        }
        allocfail::FailAt(0);
        bFired = allocfail::Fired();
        if (!bFired) {
            EXPECT_TRUE(bSucceeded);
            EXPECT_EQ(nNth - 1, path.nAllocations) << "allocations the path makes";
            EXPECT_EQ(recorder.GetCount(), 0);
        } else {
            EXPECT_FALSE(bSucceeded);
            EXPECT_TRUE(vecMade.empty());
            for (size_t i = 0; i < vecChains.size(); ++i) {
                EXPECT_EQ(BUFNET_GetLength(vecChains[i]), vecBefore[i].nLength)
                    << "the length of chain " << i;
                EXPECT_TRUE(StateOf(vecChains[i]) == vecBefore[i]) << "chain " << i << " changed";
                ExpectLockFreeOnAnotherThread(vecChains[i]);
            }
            EXPECT_LE(recorder.GetCount(), 1);
            for (int i = 0; i < recorder.GetCount(); ++i) {
                EXPECT_FALSE(bThrew) << "a report and an exception for one failure";
                EXPECT_EQ(recorder.GetKind(i), STolvaRecord::KIND_ABNORMAL);
                EXPECT_EQ(AllocationReports().count(recorder.GetText(i)), 1u)
                    << recorder.GetText(i);
            }
        }
    }
    for (Handle hBlock : vecChains) {
        BUFNET_Delete(hBlock);
    }
    for (Handle hBlock : vecMade) {
        BUFNET_Delete(hBlock);
    }
    return bFired;
}

class AllocFailTest : public ::testing::TestWithParam<SPath> {};

TEST_P(AllocFailTest, EveryAllocationFailureLeavesNoTrace) {
    BUFNET_Quit();  // the manager exists before anything is counted
    { SCOPED_TRACE("gtest keeps its trace stack for the whole test: made here, not counted"); }
    AllocationReports();  // likewise the table of reports
    for (long nNth = 1;; ++nNth) {
        allocfail::CScope scope;
        bool bFired = RunWithFailure(GetParam(), nNth);
        if (::testing::Test::HasFailure()) {
            break;
        }
        EXPECT_EQ(scope.Leaked(), 0) << "failing allocation " << nNth;
        if (!bFired) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, AllocFailTest, ::testing::ValuesIn(Paths()),
                         [](const ::testing::TestParamInfo<SPath>& info) {
                             return std::string(info.param.pszName);
                         });

TEST(AllocFail, NodeFailuresAreReportedAndGiveFalseOrZero) {
    BUFNET_Quit();
    Handle hBlock = NewChain(Bytes(10));
    struct SCase {
        long nNth;
        const char* pszReport;
    };
    // BUFNET_Prepend allocates the node, then its buffer.
    for (const SCase& test : {SCase{1, "pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);"},
                              SCase{2, " m_pBuf=new BYTE[m_nBufLen=300];"}}) {
        CHostCapture capture;
        allocfail::FailAt(test.nNth);
        EXPECT_FALSE(BUFNET_Prepend(hBlock, g_strData.data(), 300));
        allocfail::FailAt(0);
        ASSERT_EQ(capture.Reports().size(), 1u);
        EXPECT_EQ(capture.Reports()[0].strText, test.pszReport);
    }
    // BUFNET_NewNoData allocates the chain, the node, then its buffer.
    for (const SCase& test : {SCase{2, "pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);"},
                              SCase{3, "m_pBuf=new BYTE[nBufLen];"}}) {
        CHostCapture capture;
        void* pBuf = nullptr;
        int nLen = 64;
        allocfail::FailAt(test.nNth);
        EXPECT_EQ(BUFNET_NewNoData(pBuf, nLen), 0u);
        allocfail::FailAt(0);
        EXPECT_EQ(pBuf, nullptr);
        ASSERT_EQ(capture.Reports().size(), 1u);
        EXPECT_EQ(capture.Reports()[0].strText, test.pszReport);
    }
    // BUFNET_New catches the chain's own failure without a message.
    {
        CHostCapture capture;
        allocfail::FailAt(1);
        EXPECT_EQ(BUFNET_New(g_strData.data(), 5, 0), 0u);
        allocfail::FailAt(0);
        EXPECT_TRUE(capture.Reports().empty());
    }
    EXPECT_EQ(Content(hBlock), Bytes(10));
    BUFNET_Delete(hBlock);
}

TEST(AllocFail, InitialLogsItsLineEvenWithoutMemoryForTheText) {
    BUFNET_Quit();
    int nSavedLevel = TOLVAHOST_GetLogLevel();
    TOLVAHOST_SetLogLevel(20000);
    for (long nNth = 1;; ++nNth) {
        CReportRecorder recorder;
        allocfail::FailAt(nNth);
        EXPECT_TRUE(BUFNET_Initial(0));
        allocfail::FailAt(0);
        ASSERT_EQ(recorder.GetCount(), 1);
        EXPECT_STREQ(recorder.GetText(0), "CBufnetManager::Initial");
        if (!allocfail::Fired()) {
            break;
        }
    }
    TOLVAHOST_SetLogLevel(nSavedLevel);
}

TEST(AllocFail, NegativeLengthsAllocateNothing) {
    BUFNET_Quit();
    allocfail::CScope scope;
    void* pBuf = nullptr;
    int nLen = -1;
    EXPECT_EQ(BUFNET_New(g_strData.data(), -1, 0), 0u);
    EXPECT_EQ(BUFNET_NewNoData(pBuf, nLen), 0u);
    EXPECT_EQ(BUFNET_NewCopyFrom(0), 0u);
    EXPECT_EQ(scope.Allocated(), 0);
}

TEST(AllocFail, JoinAndCopyOfAnNNodeChainMakeNPlaces) {
    BUFNET_Quit();
    Handle hSource = NewChain(Bytes(1));
    for (int i = 1; i < 16; ++i) {
        ASSERT_TRUE(Append(hSource, Bytes(1)));
    }
    Handle hTarget = NewChain(Bytes(1));
    allocfail::CScope scopeJoin;
    ASSERT_TRUE(BUFNET_Appending(hTarget, hSource));
    EXPECT_EQ(scopeJoin.Allocated(), 16);
    allocfail::CScope scopeCopy;
    Handle hCopy = BUFNET_NewCopyFrom(hSource);
    EXPECT_EQ(scopeCopy.Allocated(), 17);  // the chain and one place per node
    BUFNET_Delete(hCopy);
    BUFNET_Delete(hTarget);
    BUFNET_Delete(hSource);
}

}  // namespace

// The checked build: every export refuses a handle that is not a live chain made by this library
// (a handle used after its last give-back, given back twice, whose slot or address a new chain has
// taken, or a value that was never a handle) with one report naming the export and the value, and
// gives the answer it gives for a zero handle; no chain, node or count changes and nothing is
// allocated. Legal use from many threads never raises a report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/bufnetmanager/handletable.h"
#include "bufnet/exports/bufnetexports.h"
#include "bufnet/memnode/memblock.h"
#include "support/allocfail.h"
#include "support/chainutil.h"
#include "support/exportcall.h"
#include "support/watchdog.h"
#include "tolvalib/tolvahost.h"

// These tests are built with the checked build only, which must pick the checked policy.
static_assert(std::is_same<CHandlePolicy, CCheckedHandles>::value,
              "the checked build hands out the table's handles");

namespace {

// The number plus 1 of the slot a handle names, and its generation.
unsigned long long SlotOf(Handle hBlock) {
    return CHandleTable::DecodeHandle(hBlock).nSlotPlusOne;
}
unsigned long long GenerationOf(Handle hBlock) {
    return CHandleTable::DecodeHandle(hBlock).nGeneration;
}

// The handle of hBlock's slot at another generation.
Handle AtGeneration(Handle hBlock, unsigned long long nGeneration) {
    return CHandleTable::EncodeHandle(static_cast<unsigned int>(SlotOf(hBlock) - 1), nGeneration);
}

// Records host reports without allocating, so that a refused call can be shown to allocate
// nothing. Thread-safe: the host delivers one record at a time.
class CReportRecorder {
public:
    enum { MAX_REPORTS = 8, MAX_TEXT = 512 };

    CReportRecorder() { TOLVAHOST_SetSink(&CReportRecorder::Sink, this); }
    ~CReportRecorder() { TOLVAHOST_SetSink(nullptr, nullptr); }
    CReportRecorder(const CReportRecorder&) = delete;
    CReportRecorder& operator=(const CReportRecorder&) = delete;

    int GetCount() const { return m_nCount.load(); }
    const char* GetText(int i) const { return m_aszText[i]; }
    STolvaRecord::EKind GetKind(int i) const { return m_aKind[i]; }

private:
    static void Sink(const STolvaRecord& record, void* pContext) {
        CReportRecorder* pThis = static_cast<CReportRecorder*>(pContext);
        if (record.nKind == STolvaRecord::KIND_SINGLETON) {
            return;
        }
        int n = pThis->m_nCount.fetch_add(1);
        if (n < MAX_REPORTS) {
            std::snprintf(pThis->m_aszText[n], MAX_TEXT, "%s", record.pszText);
            pThis->m_aKind[n] = record.nKind;
        }
    }

    std::atomic<int> m_nCount{0};
    char m_aszText[MAX_REPORTS][MAX_TEXT] = {};
    STolvaRecord::EKind m_aKind[MAX_REPORTS] = {};
};

// What a caller and the library's own bookkeeping can see of a chain.
struct SChainState {
    std::string strBytes;
    std::vector<SSegment> vecSegments;
    std::vector<int> vecNodeCounts;
    int nCount = 0;
    bool operator==(const SChainState& other) const {
        return strBytes == other.strBytes && vecSegments == other.vecSegments &&
               vecNodeCounts == other.vecNodeCounts && nCount == other.nCount;
    }
};

SChainState StateOf(Handle hBlock) {
    SChainState state;
    CMemBlock* pBlock = CBufnetManager::BlockOfHandle(hBlock);
    if (pBlock == nullptr) {
        ADD_FAILURE() << "not a live chain";
        return state;
    }
    state.strBytes = Content(hBlock);
    state.vecSegments = Segments(hBlock);
    CMemBlock::MemNodeList listNodes;
    pBlock->CopyNodeList(listNodes);
    for (CMemNode* pNode : listNodes) {
        state.vecNodeCounts.push_back(pNode->GetReference());
    }
    state.nCount = BUFNET_AddReference(hBlock, 0) - 1;
    BUFNET_DecReference(hBlock, 0);
    return state;
}

std::string Hex(Handle hValue) {
    char szText[32];
    std::snprintf(szText, sizeof(szText), "0x%016llx", hValue);
    return szText;
}

// One export, given the value under test in one of its handle parameters; hOther, a live chain,
// fills the other one where there is one. The result folds in whatever the call writes for the
// caller (the destination buffer, the container), so that a refused call can be compared whole
// with the same call on a zero handle. The arguments are made before the call, so that the call
// allocates only what the export allocates.
struct SExportCase {
    std::string strName;
    const char* pszExport;
    std::string strParameter;
    std::function<long long(CExportArguments& arguments, Handle hValue, Handle hOther)> fnCall;
};

template <typename TId>
long long CallFolded(CExportArguments& arguments, Handle hValue, Handle hOther, int nAt) {
    typedef SBufnetExport<TId> SExport;
    long long nResult = 0;
    if constexpr (std::is_void<typename SExport::Result>::value) {
        arguments.Call(SExport::Address(), hValue, hOther, nAt);
    } else {
        nResult = static_cast<long long>(arguments.Call(SExport::Address(), hValue, hOther, nAt));
    }
    return arguments.OutputsChanged() ? 1000000 + nResult : nResult;
}

// Every handle parameter of export TId, each a case: named by the list's Id, and by the parameter
// when there are several.
template <typename TId>
void AddHandleCases(std::vector<SExportCase>& vecCases, const char* pszId,
                    const char* pszParameters) {
    typedef SBufnetExport<TId> SExport;
    typedef SHandleParameters<typename SExport::Type> SHandles;
    const std::vector<std::string> vecNames = ParameterNames(pszParameters);
    for (int nAt = 0; nAt < SHandles::nCount; ++nAt) {
        const std::string strParameter = vecNames.at(static_cast<size_t>(SHandles::IndexOf(nAt)));
        std::string strName = pszId;
        if (SHandles::nCount > 1) {
            strName += "_" + strParameter;
        }
        vecCases.push_back({strName, SExport::szName, strParameter,
                            [nAt](CExportArguments& arguments, Handle h, Handle hOther) {
                                return CallFolded<TId>(arguments, h, hOther, nAt);
                            }});
    }
}

// The cases of export TId; none for an export without a handle.
template <typename TId>
void AddExportCases(std::vector<SExportCase>& vecCases, const char* pszId,
                    const char* pszParameters) {
    if constexpr (SHandleParameters<typename SBufnetExport<TId>::Type>::nCount > 0) {
        AddHandleCases<TId>(vecCases, pszId, pszParameters);
    } else {
        (void)vecCases;
        (void)pszId;
        (void)pszParameters;
    }
}

// The cases made from the list, and one more: a refused prepend of no bytes, which the handle's
// test must come before.
std::vector<SExportCase> ExportCases() {
    std::vector<SExportCase> vecCases;
#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero) \
    AddExportCases<BufnetExportId::Id>(vecCases, #Id, #Parameters);
#include "bufnet/exports/bufnetexports.inc"
    vecCases.push_back(
        {"PrependNoBytes", "BUFNET_Prepend", "hBlock", [](CExportArguments&, Handle h, Handle) {
             return static_cast<long long>(BUFNET_Prepend(h, "xyz", 0));
         }});
    return vecCases;
}

void PrintTo(const SExportCase& exportCase, std::ostream* pStream) {
    *pStream << exportCase.strName;
}

// A value that is not the handle of a live chain. hLive is a live chain; a kind that makes a new
// chain in the place of a dead one returns it in hReused, and that chain must not change either.
struct SBadHandle {
    const char* pszName;
    std::function<Handle(Handle hLive, Handle& hReused)> fnMake;
};

std::vector<SBadHandle> BadHandles() {
    return {
        {"UsedAfterTheLastGiveBack",
         [](Handle, Handle&) {
             Handle hBlock = NewChain("stale");
             EXPECT_EQ(BUFNET_AddReference(hBlock, 0), 2);
             EXPECT_EQ(BUFNET_DecReference(hBlock, 0), 1);
             BUFNET_Delete(hBlock);
             return hBlock;
         }},
        {"ItsSlotTakenByANewChain",
         [](Handle, Handle& hReused) {
             Handle hBlock = NewChain("stale");
             BUFNET_Delete(hBlock);
             hReused = NewChain("taken over");
             EXPECT_EQ(SlotOf(hReused), SlotOf(hBlock)) << "the slot was not reused";
             return hBlock;
         }},
        {"ItsAddressTakenByANewChain",
         [](Handle, Handle& hReused) {
             allocfail::RecycleSize(sizeof(CMemBlock));
             Handle hBlock = NewChain("stale");
             CMemBlock* pBlock = CBufnetManager::BlockOfHandle(hBlock);
             BUFNET_Delete(hBlock);
             hReused = NewChain("taken over");
             allocfail::RecycleSize(0);
             EXPECT_EQ(CBufnetManager::BlockOfHandle(hReused), pBlock)
                 << "the address was not reused";
             return hBlock;
         }},
        {"ForgedOne", [](Handle, Handle&) { return Handle(1); }},
        {"ForgedAllBitsSet", [](Handle, Handle&) { return ~Handle(0); }},
        // What a handle of the default build would be.
        {"ForgedAddressOfALiveChain",
         [](Handle hLive, Handle&) {
             return static_cast<Handle>(
                 reinterpret_cast<std::uintptr_t>(CBufnetManager::BlockOfHandle(hLive)));
         }},
        // The very last slot number, which the table never gives out.
        {"ForgedSlotBeyondTheTable",
         [](Handle hLive, Handle&) {
             return CHandleTable::EncodeHandle((1u << CHandleTable::SLOT_BITS) - 2,
                                               GenerationOf(hLive));
         }},
        // Slot bits 0 name no slot, whatever the generation; an odd one would pass the
        // generation's test and must not be taken for the slot before the first.
        {"ForgedNoSlotWithAnOddGeneration",
         [](Handle, Handle&) { return Handle(1) << CHandleTable::SLOT_BITS; }},
        {"LiveSlotWithAnEvenGeneration",
         [](Handle hLive, Handle&) { return AtGeneration(hLive, GenerationOf(hLive) + 1); }},
        {"LiveSlotWithALaterGeneration",
         [](Handle hLive, Handle&) { return AtGeneration(hLive, GenerationOf(hLive) + 2); }},
    };
}

class CheckedHandlesTest : public ::testing::TestWithParam<SExportCase> {};

TEST_P(CheckedHandlesTest, EveryBadHandleIsRefusedWithOneReportAndChangesNothing) {
    const SExportCase& exportCase = GetParam();
    BUFNET_Quit();
    for (const SBadHandle& bad : BadHandles()) {
        SCOPED_TRACE(bad.pszName);
        // A live chain of two nodes that a copy shares, so that node counts are 2.
        Handle hLive = NewChain("abc");
        ASSERT_TRUE(Append(hLive, "defg"));
        Handle hCopy = BUFNET_NewCopyFrom(hLive);
        Handle hReused = 0;
        Handle hBad = bad.fnMake(hLive, hReused);
        ASSERT_NE(CBufnetManager::BlockOfHandle(hLive), nullptr);
        ASSERT_EQ(CBufnetManager::BlockOfHandle(hBad), nullptr) << Hex(hBad);

        long long nZeroAnswer = 0;
        {
            CReportRecorder recorder;
            CExportArguments arguments;
            nZeroAnswer = exportCase.fnCall(arguments, 0, hLive);
            EXPECT_EQ(recorder.GetCount(), 0) << "a zero handle is answered without a report";
        }
        SChainState stateLive = StateOf(hLive);
        SChainState stateReused = hReused != 0 ? StateOf(hReused) : SChainState();

        long long nResult = 0;
        long nAllocated = 0;
        {
            CReportRecorder recorder;
            CExportArguments arguments;
            allocfail::CScope scope;
            nResult = exportCase.fnCall(arguments, hBad, hLive);
            nAllocated = scope.Allocated();
            EXPECT_EQ(nResult, nZeroAnswer) << "the answer for a zero handle";
            EXPECT_EQ(nAllocated, 0);
            ASSERT_EQ(recorder.GetCount(), 1);
            EXPECT_EQ(recorder.GetKind(0), STolvaRecord::KIND_ABNORMAL);
            std::string strExpected = std::string(exportCase.pszExport) + ": " +
                                      exportCase.strParameter + " " + Hex(hBad) +
                                      " is not a live chain of this library";
            EXPECT_EQ(recorder.GetText(0), strExpected);
        }
        EXPECT_TRUE(StateOf(hLive) == stateLive) << "the live chain changed";
        if (hReused != 0) {
            EXPECT_TRUE(StateOf(hReused) == stateReused) << "the chain in the reused place changed";
            BUFNET_Delete(hReused);
        }
        BUFNET_Delete(hCopy);
        BUFNET_Delete(hLive);
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, CheckedHandlesTest, ::testing::ValuesIn(ExportCases()),
                         [](const ::testing::TestParamInfo<SExportCase>& info) {
                             return info.param.strName;
                         });

TEST(CheckedHandles, ASecondDeleteIsRefusedAndLeavesTheChainThatTookTheSlot) {
    BUFNET_Quit();
    Handle hFirst = NewChain("first");
    BUFNET_Delete(hFirst);
    Handle hSecond = NewChain("second");
    ASSERT_EQ(SlotOf(hSecond), SlotOf(hFirst));
    EXPECT_NE(hSecond, hFirst) << "a new chain in the same slot gets a new handle";
    {
        CReportRecorder recorder;
        BUFNET_Delete(hFirst);
        ASSERT_EQ(recorder.GetCount(), 1);
        EXPECT_EQ(recorder.GetText(0),
                  "BUFNET_Delete: hBlock " + Hex(hFirst) + " is not a live chain of this library");
    }
    EXPECT_EQ(Content(hSecond), "second");
    EXPECT_EQ(BUFNET_DecReference(hSecond, 0), 0) << "the second chain still had its one reference";
}

TEST(CheckedHandles, BothHandlesOfAJoinAreCheckedAndEachBadOneReported) {
    BUFNET_Quit();
    Handle hDead = NewChain("dead");
    BUFNET_Delete(hDead);
    CReportRecorder recorder;
    EXPECT_FALSE(BUFNET_Appending(hDead, ~Handle(0)));
    ASSERT_EQ(recorder.GetCount(), 2);
    EXPECT_EQ(recorder.GetText(0),
              "BUFNET_Appending: hBlock " + Hex(hDead) + " is not a live chain of this library");
    EXPECT_EQ(recorder.GetText(1), "BUFNET_Appending: hSrcBlock " + Hex(~Handle(0)) +
                                       " is not a live chain of this library");
}

// A join of a dead chain with itself looks the handle up once and reports it once, either way.
TEST(CheckedHandles, ADeadChainJoinedWithItselfIsReportedOnce) {
    BUFNET_Quit();
    struct SJoin {
        const char* pszExport;
        bool (*pfnJoin)(Handle, Handle);
    };
    for (const SJoin& join :
         {SJoin{"BUFNET_Prepend", &BUFNET_Prepend}, SJoin{"BUFNET_Appending", &BUFNET_Appending}}) {
        SCOPED_TRACE(join.pszExport);
        Handle hDead = NewChain("dead");
        BUFNET_Delete(hDead);
        CReportRecorder recorder;
        EXPECT_FALSE(join.pfnJoin(hDead, hDead));
        ASSERT_EQ(recorder.GetCount(), 1);
        EXPECT_EQ(recorder.GetText(0), std::string(join.pszExport) + ": hBlock " + Hex(hDead) +
                                           " is not a live chain of this library");
    }
}

// A handle carries a slot number and that slot's generation: a dead handle stays refused while
// its slot is used again and again, each new chain in it getting a handle of its own.
TEST(CheckedHandles, ADeadHandleStaysRefusedWhileItsSlotIsReusedManyTimes) {
    BUFNET_Quit();
    Handle hDead = NewChain("dead");
    BUFNET_Delete(hDead);
    Handle hPrevious = hDead;
    for (int i = 0; i < 1000; ++i) {
        Handle hBlock = NewChain("again");
        ASSERT_EQ(SlotOf(hBlock), SlotOf(hDead));
        ASSERT_GT(hBlock, hPrevious);
        EXPECT_EQ(CBufnetManager::BlockOfHandle(hDead), nullptr);
        BUFNET_Delete(hBlock);
        EXPECT_EQ(CBufnetManager::BlockOfHandle(hBlock), nullptr);
        hPrevious = hBlock;
    }
}

// When no slot can be had, the chain is not made: each way of making one gives 0 after one report,
// and nothing is left allocated. Each is tried with its first allocation failing until that
// allocation is a new page of the table, that is once every free slot is taken.
TEST(CheckedHandles, ACreationThatFindsNoSlotGivesZeroAndLeavesNothing) {
    BUFNET_Quit();
    Handle hSource = NewChain("source");
    struct SMaker {
        const char* pszName;
        std::function<Handle()> fnMake;
    };
    const SMaker aMakers[] = {
        {"New", [] { return BUFNET_New("bytes", 5, 0); }},
        {"NewNoData",
         [] {
             void* pBuf = nullptr;
             int nLen = 8;
             Handle hBlock = BUFNET_NewNoData(pBuf, nLen);
             EXPECT_EQ(hBlock != 0, pBuf != nullptr) << "pBuf is written exactly on success";
             return hBlock;
         }},
        {"NewCopyFrom", [hSource] { return BUFNET_NewCopyFrom(hSource); }},
    };
    std::vector<Handle> vecFill;
    for (const SMaker& maker : aMakers) {
        SCOPED_TRACE(maker.pszName);
        for (;;) {
            CReportRecorder recorder;
            allocfail::CScope scope;
            Handle hBlock = 0;
            bool bThrew = false;
            allocfail::FailAt(1);
            try {
                hBlock = maker.fnMake();
            } catch (const std::bad_alloc&) {
                bThrew = true;
            }
            allocfail::FailAt(0);
            EXPECT_EQ(hBlock, 0u);
            EXPECT_EQ(scope.Leaked(), 0);
            if (recorder.GetCount() != 0) {
                // The page was the first allocation: no slot was free.
                EXPECT_FALSE(bThrew);
                ASSERT_EQ(recorder.GetCount(), 1);
                EXPECT_STREQ(recorder.GetText(0), "handle table: no memory for 4096 more slots");
                break;
            }
            // A slot was free and the chain's own allocation failed; take the slot.
            vecFill.push_back(NewChain("f"));
            ASSERT_LT(vecFill.size(), 4u * CHandleTable::SLOTS_PER_PAGE) << "no page was needed";
        }
        Handle hBlock = maker.fnMake();
        EXPECT_NE(hBlock, 0u) << "with memory the table grows";
        vecFill.push_back(hBlock);
    }
    for (Handle hBlock : vecFill) {
        BUFNET_Delete(hBlock);
    }
    BUFNET_Delete(hSource);
}

// The last give-back retires the handle before the chain goes. Another thread looks the handle up
// at the moment the chain's memory is freed (the give-back's thread waits inside the release until
// the lookup is done): the handle must already be refused, or a stale handle could reach a freed
// chain. Both ways of giving back the last reference.
TEST(CheckedHandles, AHandleIsRetiredBeforeItsChainIsFreed) {
    BUFNET_Quit();
    CWatchdog watchdog(60);
    struct SGiveBack {
        const char* pszName;
        void (*pfnGiveBack)(Handle hBlock);
    };
    const SGiveBack aGiveBacks[] = {
        {"Delete", [](Handle hBlock) { BUFNET_Delete(hBlock); }},
        {"DecReference", [](Handle hBlock) { EXPECT_EQ(BUFNET_DecReference(hBlock, 0), 0); }},
    };
    // The lookup's thread waits for the release, looks up, and lets the release go on.
    struct SMoment {
        std::atomic<Handle> hBlock{0};
        std::atomic<bool> bFreeing{false};
        std::atomic<bool> bLookedUp{false};
        std::atomic<CMemBlock*> pFound{nullptr};
    };
    for (const SGiveBack& giveBack : aGiveBacks) {
        SCOPED_TRACE(giveBack.pszName);
        SMoment moment;
        Handle hBlock = NewChain("going");
        ASSERT_TRUE(Append(hBlock, "gone"));
        CMemBlock* pBlock = CBufnetManager::BlockOfHandle(hBlock);
        ASSERT_NE(pBlock, nullptr);
        moment.hBlock = hBlock;
        std::thread looker([&moment] {
            while (!moment.bFreeing.load()) {
                std::this_thread::yield();
            }
            moment.pFound = CBufnetManager::BlockOfHandle(moment.hBlock.load());
            moment.bLookedUp = true;
        });
        allocfail::WatchRelease(
            pBlock,
            [](void* pContext) {
                SMoment& moment = *static_cast<SMoment*>(pContext);
                moment.bFreeing = true;
                while (!moment.bLookedUp.load()) {
                    std::this_thread::yield();
                }
            },
            &moment);
        giveBack.pfnGiveBack(hBlock);
        allocfail::WatchRelease(nullptr, nullptr, nullptr);
        if (!moment.bFreeing.load()) {
            moment.bFreeing = true;  // lets the looker finish
            ADD_FAILURE() << "the chain's memory was not freed by the last give-back";
        }
        looker.join();
        EXPECT_EQ(moment.pFound.load(), nullptr)
            << "a lookup on another thread found the chain while its memory was being freed: "
               "the handle was retired only after the chain went";
        EXPECT_EQ(CBufnetManager::BlockOfHandle(hBlock), nullptr);
    }
}

// Legal use from many threads raises no report: chains handed from thread to thread, so that the
// last reference goes back on any of them while the others keep using chains in the slots next to
// it, and slots are reused all the time.
TEST(CheckedHandles, LegalUseFromManyThreadsRaisesNoReport) {
    BUFNET_Quit();
    enum { THREADS = 6, ROUNDS = 3000 };
    Handle hShared = NewChain("shared");
    std::vector<std::atomic<Handle>> vecBoxes(THREADS);
    for (std::atomic<Handle>& box : vecBoxes) {
        box.store(0);
    }
    std::atomic<long> nWrong(0);
    CReportRecorder recorder;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(BUFNET_AddReference(hShared, 0) > 1, true);
        vecThreads.emplace_back([t, hShared, &vecBoxes, &nWrong] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Hand a chain with one reference to the next thread and keep using it until the
                // receiver may have given it back (the sender's own reference keeps it live).
                Handle hBlock = NewChain("hand-over");
                if (!BUFNET_Appending(hBlock, hShared) || !BUFNET_TruncateBack(hBlock, 6)) {
                    ++nWrong;
                }
                BUFNET_AddReference(hBlock, 0);
                Handle hOld = vecBoxes[(t + 1) % THREADS].exchange(hBlock);
                if (hOld != 0) {
                    BUFNET_Delete(hOld);
                }
                Handle hMine = vecBoxes[t].exchange(0);
                if (hMine != 0) {
                    if (BUFNET_GetLength(hMine) != 9) {
                        ++nWrong;
                    }
                    BUFNET_Delete(hMine);
                }
                if (BUFNET_GetLength(hBlock) != 9) {
                    ++nWrong;
                }
                Handle hCopy = BUFNET_NewCopyFrom(hShared);
                if (BUFNET_GetLength(hCopy) != 6) {
                    ++nWrong;
                }
                BUFNET_Delete(hCopy);
                BUFNET_Delete(hBlock);
            }
            BUFNET_Delete(hShared);
        });
    }
    for (std::thread& thread : vecThreads) {
        thread.join();
    }
    for (std::atomic<Handle>& box : vecBoxes) {
        BUFNET_Delete(box.load());
    }
    EXPECT_EQ(nWrong.load(), 0);
    EXPECT_EQ(recorder.GetCount(), 0) << recorder.GetText(0);
    EXPECT_EQ(Content(hShared), "shared");
    BUFNET_Delete(hShared);
}

}  // namespace

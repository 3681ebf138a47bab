/*
 * Gives chains numbered slots, kept in pages that Grow adds, and makes a handle from a slot's
 * number and its generation. A generation is odd while the slot holds a live chain and even while
 * it does not; Enter and Retire each add 1, so a handle stops matching once its chain is retired.
 * A slot passes from the free list to a reservation, then either through Enter and Retire or
 * through Unreserve back to the list. Threads share the list head, the page count and the page
 * directory through atomics alone. At exit, ReportLive walks the pages for generations still odd.
 */
#include "bufnet/bufnetmanager/handletable.h"

#include <new>

#include "bufnet/exports/bufnetexports.h"
#include "bufnet/memnode/memblock.h"
#include "common/callers.h"
#include "common/diagnostics.h"
#include "common/platform.h"

namespace {

const char* MakerName(unsigned int nMaker) {
    switch (nMaker) {
        case CChainMakers::MAKER_NEW:
            return BUFNET_EXPORT_NAME(New);
        case CChainMakers::MAKER_NEW_NO_DATA:
            return BUFNET_EXPORT_NAME(NewNoData);
        case CChainMakers::MAKER_NEW_COPY_FROM:
            return BUFNET_EXPORT_NAME(NewCopyFrom);
    }
    return "?";
}

// Runs the exit report when it is destroyed.
class CExitReport {
public:
    explicit CExitReport(const CHandleTable& table) : m_table(table) {}
    ~CExitReport() { m_table.ReportLive(); }
    CExitReport(const CExitReport&) = delete;
    CExitReport& operator=(const CExitReport&) = delete;

private:
    const CHandleTable& m_table;
};

}  // namespace

void CHandleTable::ReportLiveAtExit() const {
    // A function-local static is made once, so further calls add no second report. It keeps only a
    // reference, so the table must still be usable when statics are destroyed.
    static CExitReport s_report(*this);
    (void)s_report;
}

// For a reserved slot that was never entered: its generation is still even and no handle names it,
// so relinking it is enough.
void CHandleTable::Unreserve(unsigned int nSlot) {
    PushFree(nSlot, nSlot);
}

// The slot must be reserved by the caller, which is why a plain load and store of the generation
// are enough. For example, generation 6 becomes 7 here and 8 in Retire; the next chain in the slot
// gets 9, so a handle carrying 7 no longer matches.
Handle CHandleTable::Enter(unsigned int nSlot, CMemBlock* pBlock, const void* pCaller,
                           CChainMakers::EMaker nMaker) {
    SSlot& slot = SlotAt(nSlot);
    unsigned long long nGeneration =
        (slot.m_nGeneration.load(std::memory_order_relaxed) + 1) & GENERATION_MASK;
    slot.m_pBlock.store(pBlock, std::memory_order_relaxed);
    slot.m_pCaller.store(pCaller, std::memory_order_relaxed);
    slot.m_nMaker.store(static_cast<unsigned int>(nMaker), std::memory_order_relaxed);
    // Publishes the slot's fields with the generation that makes the handle match.
    slot.m_nGeneration.store(nGeneration, std::memory_order_release);
    return EncodeHandle(nSlot, nGeneration);
}

// The slot number is decoded without a check, so the caller must have found hBlock live. False
// means the generation had already moved on, and nothing is changed.
bool CHandleTable::Retire(Handle hBlock) {
    const SHandleParts parts = DecodeHandle(hBlock);
    unsigned int nSlot = static_cast<unsigned int>(parts.nSlotPlusOne - 1);
    SSlot& slot = SlotAt(nSlot);
    unsigned long long nGeneration = parts.nGeneration;
    // Only one thread sees a chain's count reach 0, so only one removes it; the exchange still
    // makes sure that a slot is never put on the free list twice.
    if (!slot.m_nGeneration.compare_exchange_strong(
            nGeneration, (nGeneration + 1) & GENERATION_MASK, std::memory_order_acq_rel)) {
        return false;
    }
    slot.m_pBlock.store(nullptr, std::memory_order_relaxed);
    // Last, because from here another thread may take the slot and enter a chain, whose pointer a
    // later store of null would wipe out.
    PushFree(nSlot, nSlot);
    return true;
}

void CHandleTable::ReportBadHandle(Handle hBlock, const char* pszExport, const char* pszParameter) {
    char szModule[1024];
    unsigned long long nOffset = 0;
    if (BasicFindLibraryCaller(szModule, sizeof(szModule), nOffset)) {
        BASIC_REPORT_ABNORMAL(
            "%s: %s 0x%016llx is not a live chain of this library, called from "
            "%s+0x%llx",
            pszExport, pszParameter, hBlock, szModule, nOffset);
    } else {
        BASIC_REPORT_ABNORMAL("%s: %s 0x%016llx is not a live chain of this library", pszExport,
                              pszParameter, hBlock);
    }
}

// Puts a run of slots, already linked from nFirst to nLast, on the free list in one exchange.
// Links and head hold a slot number plus 1, so 0 names no slot.
void CHandleTable::PushFree(unsigned int nFirst, unsigned int nLast) {
    SSlot& last = SlotAt(nLast);
    unsigned long long nHead = m_nFreeHead.load(std::memory_order_relaxed);
    for (;;) {
        last.m_nNextFree.store(static_cast<unsigned int>(nHead & 0xffffffffu),
                               std::memory_order_relaxed);
        // The upper 32 bits count pushes, so an exchange based on an old head fails even if the
        // same slot is back on top.
        unsigned long long nNewHead = (((nHead >> 32) + 1) << 32) | (nFirst + 1);
        if (m_nFreeHead.compare_exchange_weak(nHead, nNewHead, std::memory_order_release,
                                              std::memory_order_relaxed)) {
            return;
        }
    }
}

bool CHandleTable::Grow() {
    unsigned int nPage = m_nPages.load(std::memory_order_relaxed);
    SSlot* pPage = nullptr;
    if (nPage < PAGES) {
        pPage = new (std::nothrow) SSlot[SLOTS_PER_PAGE]();
    }
    if (pPage == nullptr) {
        if (nPage < PAGES) {
            // Reported at each failure, since memory may be had later; a full table is reported
            // only once.
            BASIC_REPORT_ABNORMAL("handle table: no memory for %u more slots", SLOTS_PER_PAGE);
        } else if (!m_bFullReported.exchange(true)) {
            BASIC_REPORT_ABNORMAL("handle table: full, %u chains live", PAGES * SLOTS_PER_PAGE - 1);
        }
        return false;
    }
    // Claims the next place in the directory; a thread that grew meanwhile took this one.
    while (!m_nPages.compare_exchange_weak(nPage, nPage + 1, std::memory_order_relaxed)) {
        if (nPage >= PAGES) {
            delete[] pPage;
            return Grow();  // reports that the table is full
        }
    }
    unsigned int nBase = nPage * SLOTS_PER_PAGE;
    // The largest slot number plus 1 must fit in a handle's slot bits: the very last slot is
    // never used.
    unsigned int nCount = nPage == PAGES - 1 ? SLOTS_PER_PAGE - 1 : SLOTS_PER_PAGE;
    const unsigned long long nStart = StartGeneration();
    for (unsigned int i = 0; i < SLOTS_PER_PAGE; ++i) {
        pPage[i].m_nGeneration.store(nStart, std::memory_order_relaxed);
    }
    // In page 0, slot 0 gets 2, which names slot 1. The last usable slot is left out because
    // PushFree links it to the old head.
    for (unsigned int i = 0; i + 1 < nCount; ++i) {
        pPage[i].m_nNextFree.store(nBase + i + 2, std::memory_order_relaxed);
    }
    // Must precede PushFree, which reaches the slots by number, as does each thread that then
    // takes one.
    m_apPages[nPage].store(pPage, std::memory_order_release);
    PushFree(nBase, nBase + nCount - 1);
    return true;
}

unsigned long long CHandleTable::StartGeneration() {
    // Even (a free slot's), drawn once per process from BasicRunSeed: a handle made up, or kept
    // from an earlier run, names a live chain of this run only by a chance of about one in 2^37.
    static const unsigned long long s_nStart = (BasicRunSeed() << 1) & GENERATION_MASK;
    return s_nStart;
}

void CHandleTable::Prepare() {
    if (m_nPages.load(std::memory_order_relaxed) == 0) {
        Grow();
    }
}

void CHandleTable::ReportLive() const {
    unsigned int nPages = m_nPages.load(std::memory_order_acquire);
    unsigned long long nLive = 0;
    for (unsigned int nPage = 0; nPage < nPages; ++nPage) {
        const SSlot* pPage = m_apPages[nPage].load(std::memory_order_acquire);
        // Grow raises the page count before it stores the page, so a counted page can still be
        // null.
        if (pPage == nullptr) {
            continue;
        }
        for (unsigned int i = 0; i < SLOTS_PER_PAGE; ++i) {
            const SSlot& slot = pPage[i];
            // Acquire pairs with the release in Enter: an odd generation seen here brings the
            // slot's chain, caller and maker with it.
            unsigned long long nGeneration = slot.m_nGeneration.load(std::memory_order_acquire);
            if ((nGeneration & 1) == 0) {
                continue;
            }
            // Counting goes on past the cap, so that with REPORT_CAP + 3 live chains the closing
            // message says 3 more.
            if (++nLive > REPORT_CAP) {
                continue;
            }
            Handle hBlock = EncodeHandle(nPage * SLOTS_PER_PAGE + i, nGeneration);
            const void* pCaller = slot.m_pCaller.load(std::memory_order_relaxed);
            int nLen = slot.m_pBlock.load(std::memory_order_relaxed)->GetLength();
            const char* pszMaker = MakerName(slot.m_nMaker.load(std::memory_order_relaxed));
            char szModule[1024];
            unsigned long long nOffset = 0;
            const char* pszBytes = nLen == 1 ? "byte" : "bytes";
            if (BasicFindCodeModule(pCaller, szModule, sizeof(szModule), nOffset)) {
                BASIC_REPORT_ABNORMAL(
                    "chain 0x%016llx still live at exit: %d %s, made by %s called from "
                    "%s+0x%llx",
                    hBlock, nLen, pszBytes, pszMaker, szModule, nOffset);
            } else {
                BASIC_REPORT_ABNORMAL(
                    "chain 0x%016llx still live at exit: %d %s, made by %s called from %p "
                    "(in no loaded module)",
                    hBlock, nLen, pszBytes, pszMaker, pCaller);
            }
        }
    }
    if (nLive > REPORT_CAP) {
        BASIC_REPORT_ABNORMAL("%llu more chains still live at exit", nLive - REPORT_CAP);
    }
}

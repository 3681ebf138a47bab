// CHandleTable: the checked build's record of the live chains, and the source of their handles.
//
// What a handle carries. A checked handle is not the chain's address. Its low 26 bits hold the
// number of a slot of this table plus 1 (so no handle is 0), and its high 38 bits hold the slot's
// generation at the moment the chain was entered. A slot's generation is even while the slot is
// free and odd while it holds a chain; entering a chain and removing it each add 1. Every slot
// starts at one even generation that is drawn anew in each process (StartGeneration), so the
// handles of one run do not name the chains of another. A handle
// therefore matches its slot from its chain's entry until its removal only, and a slot taken
// again by a new chain gives that chain a new handle; an old handle matches again only after its
// slot has held 2^37 more chains.
//
// Ownership. The table owns its pages of slots, never the chains. A page is allocated (ordinary,
// non-throwing allocation) when no free slot is left, and is kept until the process ends, so any
// value at all can be looked up without reaching freed memory: Find reads a slot, never a chain,
// and gives a chain's address only when the slot's generation matches the handle's.
//
// Locking. None. Find reads a page pointer, then the slot: three atomic loads. Slots are taken and
// given back through a lock-free free list (a tagged head, so a slot that is taken and given back
// meanwhile cannot confuse a concurrent taker). Threads that run out of slots together may each add
// a page.
//
// Encoding. EncodeHandle and DecodeHandle are the one way a handle is made from a slot and its
// generation and split back; the table uses nothing else.
//
// Failure. Reserve gives NO_SLOT, after one report through the host, when a page cannot be
// allocated or the table is full (2^26 - 1 chains live at once). Find gives null for every value
// that is not the handle of a live chain. Nothing throws.
//
// Limits, by design. A handle checks as live from the moment its slot matches until the final
// give-back; a call that uses the handle of a chain whose last reference is being given back on
// another thread at the same moment may pass the check and then reach the chain while it is
// destroyed. Only a caller that holds a reference may use a handle, and such a caller never races
// the final give-back. References are not told apart: a caller that gives back another caller's
// reference is not detected.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLETABLE_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLETABLE_H

#include <atomic>

#include "bufnet/bufnetmanager/chainmakers.h"
#include "common/types.h"

class CMemBlock;

class CHandleTable {
public:
    enum : unsigned int {
        SLOT_BITS = 26,
        PAGE_SHIFT = 12,
        SLOTS_PER_PAGE = 1u << PAGE_SHIFT,
        PAGES = 1u << (SLOT_BITS - PAGE_SHIFT),
        NO_SLOT = ~0u,
        // The exit report names this many chains and counts the rest on one line.
        REPORT_CAP = 32
    };

    // A handle's two parts: the slot's generation and its slot's number plus 1 (0: no slot).
    struct SHandleParts {
        unsigned long long nGeneration;
        unsigned long long nSlotPlusOne;
    };

    // The handle of slot nSlot at generation nGeneration (its low 38 bits).
    static constexpr Handle EncodeHandle(unsigned int nSlot, unsigned long long nGeneration) {
        return (static_cast<Handle>(nGeneration) << SLOT_BITS) | (static_cast<Handle>(nSlot) + 1);
    }

    // Splits any value into the parts EncodeHandle puts together; nothing is checked here.
    static constexpr SHandleParts DecodeHandle(Handle hBlock) {
        return SHandleParts{hBlock >> SLOT_BITS, hBlock & ((1ull << SLOT_BITS) - 1)};
    }

    constexpr CHandleTable() : m_apPages{}, m_nPages(0), m_nFreeHead(0), m_bFullReported(false) {}
    CHandleTable(const CHandleTable&) = delete;
    CHandleTable& operator=(const CHandleTable&) = delete;

    // Takes a free slot for a chain about to be made; NO_SLOT (reported) when none can be had.
    // Defined alone in handletablereserve.cpp, so that a test program can link its own Reserve
    // (handletabletesthook.h) in its place; both run TakeSlot.
    unsigned int Reserve();

    // Gives back a reserved slot that no chain was entered in.
    void Unreserve(unsigned int nSlot);

    // Enters pBlock in the reserved slot nSlot and gives its handle. pCaller is the return
    // address of the export that made the chain, nMaker names that export.
    Handle Enter(unsigned int nSlot, CMemBlock* pBlock, const void* pCaller,
                 CChainMakers::EMaker nMaker);

    // The live chain hBlock stands for, or null when it stands for none (0 included).
    CMemBlock* Find(Handle hBlock) const {
        const SHandleParts parts = DecodeHandle(hBlock);
        if ((parts.nGeneration & 1) == 0 || parts.nSlotPlusOne == 0) {
            return nullptr;  // a free slot's generation, or no slot at all
        }
        unsigned int nSlot = static_cast<unsigned int>(parts.nSlotPlusOne - 1);
        const SSlot* pPage = m_apPages[nSlot >> PAGE_SHIFT].load(std::memory_order_acquire);
        if (pPage == nullptr) {
            return nullptr;
        }
        const SSlot& slot = pPage[nSlot & (SLOTS_PER_PAGE - 1)];
        if (slot.m_nGeneration.load(std::memory_order_acquire) != parts.nGeneration) {
            return nullptr;
        }
        return slot.m_pBlock.load(std::memory_order_relaxed);
    }

    // Takes the chain of hBlock out of the table, once its count has reached 0 and before it is
    // destroyed; from then on hBlock is refused. hBlock must have been found live by Find (the
    // caller's lookup when it gave back the last reference): Retire does not look it up again, and
    // only checks, by one exchange on the slot's generation, that the slot still holds that chain.
    // False, with nothing changed, when it does not.
    bool Retire(Handle hBlock);

    // Reports, once, a value passed to pszExport as pszParameter that is not the handle of a live
    // chain, with the module and offset of the code that called into the library (when the
    // library is a module of its own; see BasicFindLibraryCaller).
    static void ReportBadHandle(Handle hBlock, const char* pszExport, const char* pszParameter);

    // Holds a reserved slot until a chain is entered in it (Take), and gives it back on every
    // other way out, exceptions included.
    class CReservation {
    public:
        explicit CReservation(CHandleTable& table) : m_table(table), m_nSlot(table.Reserve()) {}
        ~CReservation() {
            if (m_nSlot != NO_SLOT) {
                m_table.Unreserve(m_nSlot);
            }
        }
        CReservation(const CReservation&) = delete;
        CReservation& operator=(const CReservation&) = delete;

        bool Failed() const { return m_nSlot == NO_SLOT; }
        // The slot, for Enter; the reservation no longer gives it back.
        unsigned int Take() {
            unsigned int nSlot = m_nSlot;
            m_nSlot = NO_SLOT;
            return nSlot;
        }

    private:
        CHandleTable& m_table;
        unsigned int m_nSlot;
    };

    // Arranges, on the first call, for ReportLive to run when the process ends. Call it once the
    // host has been reached (the manager's registration), so that the report runs before the
    // host's own static objects are destroyed, and after the destructors of the objects that the
    // program makes after this call.
    void ReportLiveAtExit() const;

    // Writes one report through the host for each chain still live, with its handle, its length
    // and the module and offset of the code that called the export that made it; after
    // REPORT_CAP chains, one line with the number of the others. For the end of the process:
    // it reads the live chains' lengths, so no other thread may destroy chains meanwhile.
    void ReportLive() const;

    // Makes the first page now, so that later calls allocate nothing until it is used up.
    void Prepare();

    // True when a free slot is left on the pages made so far (a hint under concurrency).
    bool HasFreeSlot() const {
        return (m_nFreeHead.load(std::memory_order_acquire) & 0xffffffffu) != 0;
    }

private:
    struct SSlot {
        // Even: free; odd: holds m_pBlock. Only the low 38 bits are used.
        std::atomic<unsigned long long> m_nGeneration;
        std::atomic<CMemBlock*> m_pBlock;
        std::atomic<const void*> m_pCaller;
        std::atomic<unsigned int> m_nMaker;
        // While free: the number plus 1 of the next free slot, 0 at the end of the list.
        std::atomic<unsigned int> m_nNextFree;
    };

    enum : unsigned long long { GENERATION_MASK = (1ull << (64 - SLOT_BITS)) - 1 };

    SSlot& SlotAt(unsigned int nSlot) const {
        return m_apPages[nSlot >> PAGE_SHIFT].load(
            std::memory_order_acquire)[nSlot & (SLOTS_PER_PAGE - 1)];
    }

    // Reserve's loop. fnBeforeExchange runs between reading the free list's head and exchanging
    // it: nothing in the library, a pause where a test stops a taker.
    template <typename TBeforeExchange>
    unsigned int TakeSlot(TBeforeExchange fnBeforeExchange);

    // Adds one page and puts its slots on the free list; false (reported) when it cannot.
    bool Grow();

    // The generation every slot starts at: even, the same for every table of the process, and
    // different from one process to the next. Allocates nothing.
    static unsigned long long StartGeneration();

    // Puts the slots nFirst..nLast, already linked in that order, on the free list.
    void PushFree(unsigned int nFirst, unsigned int nLast);

    // The pages, made in order; m_nPages counts those claimed (a claimed page's pointer is set
    // just after its claim).
    std::atomic<SSlot*> m_apPages[PAGES];
    std::atomic<unsigned int> m_nPages;
    // The free list: a change count in the high 32 bits, the first free slot's number plus 1 in
    // the low 32 bits (0: empty).
    std::atomic<unsigned long long> m_nFreeHead;
    std::atomic<bool> m_bFullReported;
};

template <typename TBeforeExchange>
unsigned int CHandleTable::TakeSlot(TBeforeExchange fnBeforeExchange) {
    for (;;) {
        unsigned long long nHead = m_nFreeHead.load(std::memory_order_acquire);
        unsigned int nFirst = static_cast<unsigned int>(nHead & 0xffffffffu);
        if (nFirst == 0) {
            if (!Grow()) {
                return NO_SLOT;
            }
            continue;
        }
        // The slot may be taken by another thread meanwhile; its link is then stale, and the
        // change count makes the exchange below fail.
        unsigned int nNext = SlotAt(nFirst - 1).m_nNextFree.load(std::memory_order_relaxed);
        unsigned long long nNewHead = (((nHead >> 32) + 1) << 32) | nNext;
        fnBeforeExchange();
        if (m_nFreeHead.compare_exchange_weak(nHead, nNewHead, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            return nFirst - 1;
        }
    }
}

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLETABLE_H

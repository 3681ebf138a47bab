// CHandlePolicy: how the manager turns handles into chains and chains into handles.
//
// The manager asks the policy three things: the chain a handle stands for (Find without a
// report, Lookup with one), a new handle for a chain being made (CNewHandle: reserved before the
// chain is made, entered once it is filled, given back on every other way out), and the
// retirement of a handle whose chain's count has reached 0 (Retire, before the chain goes).
//
// The default policy (CDirectHandles) takes a handle as the chain's address: Find and Lookup are
// one cast, a new handle can always be had and is the chain's address, and Retire does nothing.
// A stale handle is not detected.
//
// The checked policy (CCheckedHandles, BUFNET_CHECKED_HANDLES) hands out the handles of a
// CHandleTable, in which every chain it makes is entered. Lookup reports, once, through
// TOLVASDK_AbnormalOutput a non-zero value that does not stand for a live chain, naming the export
// and the parameter, and gives null for it as for 0. A new handle can fail (the table has no
// room; reported by the table), and the maker then answers 0. Retire takes the chain out of the
// table without looking its handle up again: the caller looked it up when it gave back the last
// reference. Nothing here throws, and nothing takes a lock: the checked policy is as lock-free as
// its table, and what it keeps for a thread (below) is the thread's own.
//
// The checked build's exit report gives, for each chain left live, the return address of the
// export that made it. Each export that makes a chain therefore starts with a CMakerCall on its
// own return address, which the checked policy keeps for the calling thread until the maker's
// CNewHandle takes it; in the default build CMakerCall is empty and compiles to nothing. So the
// makers have the exports' parameters alone in both builds.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLEPOLICY_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLEPOLICY_H

#include "common/platform.h"
#include "common/types.h"

class CMemBlock;

#if defined(BUFNET_CHECKED_HANDLES)
#include "bufnet/bufnetmanager/handletable.h"

class CCheckedHandles {
public:
    typedef CHandleTable::EMaker EMaker;
    static constexpr EMaker MAKER_NEW = CHandleTable::MAKER_NEW;
    static constexpr EMaker MAKER_NEW_NO_DATA = CHandleTable::MAKER_NEW_NO_DATA;
    static constexpr EMaker MAKER_NEW_COPY_FROM = CHandleTable::MAKER_NEW_COPY_FROM;

    // Once, when the manager is made: the exit report is arranged and the first page is made.
    static void Start() {
        s_table.ReportLiveAtExit();
        s_table.Prepare();
    }

    static CMemBlock* Find(Handle hBlock) { return s_table.Find(hBlock); }

    static CMemBlock* Lookup(Handle hBlock, const char* pszExport, const char* pszParameter) {
        CMemBlock* pBlock = s_table.Find(hBlock);
        if (BASIC_UNLIKELY(pBlock == nullptr && hBlock != 0)) {
            CHandleTable::ReportBadHandle(hBlock, pszExport, pszParameter);
        }
        return pBlock;
    }

    // hBlock, just found live by Lookup, whose chain's count has reached 0.
    static void Retire(Handle hBlock) { s_table.Retire(hBlock); }

    // Keeps pCaller, its export's return address, for the thread's next CNewHandle.
    class CMakerCall {
    public:
        explicit CMakerCall(const void* pCaller) { CallerSlot() = pCaller; }
        CMakerCall(const CMakerCall&) = delete;
        CMakerCall& operator=(const CMakerCall&) = delete;
    };

    class CNewHandle {
    public:
        explicit CNewHandle(EMaker nMaker)
            : m_reservation(s_table), m_nMaker(nMaker), m_pCaller(CallerSlot()) {}
        CNewHandle(const CNewHandle&) = delete;
        CNewHandle& operator=(const CNewHandle&) = delete;

        bool Failed() const { return m_reservation.Failed(); }
        Handle Enter(CMemBlock* pBlock) {
            return s_table.Enter(m_reservation.Take(), pBlock, m_pCaller, m_nMaker);
        }

    private:
        CHandleTable::CReservation m_reservation;
        EMaker m_nMaker;
        const void* m_pCaller;
    };

private:
    // The return address of the export that last started making a chain on this thread.
    static const void*& CallerSlot() {
        static thread_local const void* t_pCaller BASIC_TLS_INITIAL_EXEC = nullptr;
        return t_pCaller;
    }

    // Every live chain and its handle; constant-initialised and never destroyed, so lookups stay
    // valid during and after the exit report.
    static CHandleTable s_table;
};

typedef CCheckedHandles CHandlePolicy;

#else

class CDirectHandles {
public:
    enum EMaker { MAKER_NEW, MAKER_NEW_NO_DATA, MAKER_NEW_COPY_FROM };

    static void Start() {}

    static CMemBlock* Find(Handle hBlock) { return reinterpret_cast<CMemBlock*>(hBlock); }

    static CMemBlock* Lookup(Handle hBlock, const char* /*pszExport*/,
                             const char* /*pszParameter*/) {
        return reinterpret_cast<CMemBlock*>(hBlock);
    }

    static void Retire(Handle /*hBlock*/) {}

    class CMakerCall {
    public:
        explicit CMakerCall(const void* /*pCaller*/) {}
        CMakerCall(const CMakerCall&) = delete;
        CMakerCall& operator=(const CMakerCall&) = delete;
    };

    class CNewHandle {
    public:
        explicit CNewHandle(EMaker /*nMaker*/) {}
        CNewHandle(const CNewHandle&) = delete;
        CNewHandle& operator=(const CNewHandle&) = delete;

        bool Failed() const { return false; }
        Handle Enter(CMemBlock* pBlock) { return reinterpret_cast<Handle>(pBlock); }
    };
};

typedef CDirectHandles CHandlePolicy;

#endif

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLEPOLICY_H

// CCheckedHandles: the checked handle policy (handlepolicy.h says what a policy answers).
//
// It hands out the handles of a CHandleTable, in which every chain it makes is entered. Lookup
// reports, once, through TOLVASDK_AbnormalOutput a non-zero value that does not stand for a live
// chain, naming the export and the parameter, and gives null for it as for 0. A new handle can
// fail (the table has no room; reported by the table), and the maker then answers 0. Retire takes
// the chain out of the table without looking its handle up again: the caller looked it up when it
// gave back the last reference. Nothing here throws, and nothing takes a lock: the policy is as
// lock-free as its table, and what it keeps for a thread (below) is the thread's own.
//
// This header compiles in every build, so that the default build parses the policy too; its one
// table (s_table) is defined in checkedhandles.cpp, which only the checked builds link. In the
// default build nothing calls these members, and nothing of them reaches the library.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_CHECKEDHANDLES_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_CHECKEDHANDLES_H

#include "bufnet/bufnetmanager/chainmakers.h"
#include "bufnet/bufnetmanager/handletable.h"
#include "common/platform.h"
#include "common/types.h"

class CMemBlock;

class CCheckedHandles : public CChainMakers {
public:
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

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_CHECKEDHANDLES_H

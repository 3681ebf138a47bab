// CBufnetManager: the pool manager through which every export passes.
//
// It holds no data. There is one per process, made on the first call of GetInstance (that is, of
// any export), registered with the host once, and kept until the process ends. Creation is
// once-only even when several threads make their first call together; if the manager cannot be
// allocated, std::bad_alloc leaves and the next call tries again. Each method has the name and
// parameters of its export (declared from the list of the exports, bufnetexports.inc, whose names
// the reports give), turns the handle back into its chain and calls the chain's operation.
// In the default build handles are tested for 0 only; a stale handle is not detected.
//
// The methods on the paths of small, frequent calls (counting, reads, intake, truncation) are
// defined inline below, so that an export costs its chain's operation and nothing more; once the
// manager exists, GetInstance is one load.
//
// How a handle becomes a chain and back is the handle policy's (handlepolicy.h): in the default
// build a handle is the chain's address; the checked build (BUFNET_CHECKED_HANDLES) hands out the
// handles of a table of live chains instead. Every method that takes a handle looks it up first:
// in the checked build a non-zero handle that does not stand for a live chain made here is
// reported once through TOLVASDK_AbnormalOutput, naming the export and the value, and the method
// goes on as for a zero handle, so the answer is the same (false, 0 or nothing) and no chain, node
// or count changes. A zero handle is answered as in the default build, without a report. The
// chains still live when the process ends are reported, one message each (CHandleTable).
//
// The makers (New, NewNoData, NewCopyFrom) share one shape: reserve the new handle, make the
// chain, fill it, enter it; a chain that cannot be filled is torn down and 0 is returned, and an
// exception from the filling tears it down before it passes. They differ only where their
// exports' contracts do: which arguments give 0 before anything is made, and whether a chain that
// cannot be allocated gives 0 (New) or lets std::bad_alloc pass (NewNoData, NewCopyFrom).
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H

#include <atomic>

#include "bufnet/bufnetmanager/handlepolicy.h"
#include "bufnet/exports/bufnetexports.h"
#include "bufnet/memnode/memblock.h"
#include "common/childpaircontainer.h"
#include "common/platform.h"
#include "common/types.h"

class CRefMemNode;

class CBufnetManager {
public:
    // The process's manager; never null (std::bad_alloc when it cannot be made).
    static CBufnetManager* GetInstance() {
        CBufnetManager* pManager = s_pInstance.load(std::memory_order_acquire);
        return pManager != nullptr ? pManager : GetInstanceFirst();
    }

    // The manager once made, else null: one load. Exports test it and call GetInstance, out of
    // line, only while it is null.
    static CBufnetManager* GetExisting() { return s_pInstance.load(std::memory_order_acquire); }

    CBufnetManager(const CBufnetManager&) = delete;
    CBufnetManager& operator=(const CBufnetManager&) = delete;

    // One method per export, with its name and parameters (bufnetexports.h): Initial, Quit, New,
    // NewNoData, SetDataLen, NewCopyFrom, Delete, AddReference, DecReference, Prepend and
    // Appending of bytes and of a chain, GetContent, GetLength, both Memcpy, TruncateFront and
    // TruncateBack.
#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero) Result Name Parameters;
#include "bufnet/exports/bufnetexports.inc"

    // Appending of bytes; with bLockedInline the chain's whole append is inline in the caller
    // (CMemBlock::AppendBytes), for a caller that keeps a frame of its own around it.
    template <bool bLockedInline>
    bool AppendingBytes(Handle hBlock, const void* pDataBuf, int nDataLen, int nMemLen);

    // Slice services: a new unbound slice with one reference (std::bad_alloc when it cannot be
    // made), and the destruction of a released slice. A null slice gives true and nothing happens.
    CRefMemNode* NewRefMemNode();
    bool DeleteRefMemNode(CRefMemNode* pRefMemNode);

    // The chain a handle stands for, without a report: null for 0 and, in the checked build, for
    // every value that is not the handle of a live chain. For the library's own tests, which look
    // inside chains.
    static CMemBlock* BlockOfHandle(Handle hBlock) {
        return CHandlePolicy::Find(hBlock);
    }

private:
    CBufnetManager() = default;
    static CBufnetManager* CreateInstance();

    // The first calls: makes the manager exactly once and publishes it to s_pInstance.
    static CBufnetManager* GetInstanceFirst();

    // Tears a chain down: gives back its nodes' references and destroys it.
    static void DestroyBlock(CMemBlock* pBlock);

    // The second half of every maker: fnFill(pBlock) fills the new chain; true enters it under
    // newHandle and gives its handle. False tears the chain down and gives 0; an exception tears
    // it down and passes.
    template <typename TFill>
    static Handle FillAndEnter(CHandlePolicy::CNewHandle& newHandle, CMemBlock* pBlock,
                               TFill fnFill);

    // The chain of hBlock, or null for 0. In the checked build also null, after one report naming
    // pszExport and pszParameter, for a value that is not the handle of a live chain.
    static CMemBlock* BlockOf(Handle hBlock, const char* pszExport,
                              const char* pszParameter = "hBlock") {
        return CHandlePolicy::Lookup(hBlock, pszExport, pszParameter);
    }

    // A join of two chains by the chain's pfnJoin (PrependBlock or AppendBlock), reporting a bad
    // handle as pszExport's: false when either handle gives no chain.
    template <bool (CMemBlock::*pfnJoin)(CMemBlock*)>
    static BASIC_FORCE_INLINE bool Join(Handle hBlock, Handle hSrcBlock, const char* pszExport);

    // Gives back one reference on the chain of hBlock, reporting a bad handle as pszExport's.
    static int GiveBack(Handle hBlock, const char* pszExport);

    // The manager once made; null before.
    static std::atomic<CBufnetManager*> s_pInstance BASIC_LIBRARY_DATA;
};

inline void CBufnetManager::Delete(Handle hBlock) {
    GiveBack(hBlock, BUFNET_EXPORT_NAME(Delete));
}

inline int CBufnetManager::AddReference(Handle hBlock, int /*nReserved*/) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(AddReference));
    if (pBlock == nullptr) {
        return 0;
    }
    return pBlock->AddReference(hBlock);
}

inline int CBufnetManager::DecReference(Handle hBlock, int /*nReserved*/) {
    return GiveBack(hBlock, BUFNET_EXPORT_NAME(DecReference));
}

inline int CBufnetManager::GiveBack(Handle hBlock, const char* pszExport) {
    CMemBlock* pBlock = BlockOf(hBlock, pszExport);
    if (pBlock == nullptr) {
        return 0;
    }
    tint32 nCount = pBlock->DecReference();
    if (nCount != 0) {
        return nCount;
    }
    // Refused from here on, before the chain goes; the handle is not looked up again.
    CHandlePolicy::Retire(hBlock);
    DestroyBlock(pBlock);
    return 0;
}

inline bool CBufnetManager::Prepend(Handle hBlock, const void* pDataBuf, int nDataLen) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(PrependBytes));
    if (nDataLen == 0) {
        return true;
    }
    if (pBlock == nullptr || nDataLen < 0) {
        return false;
    }
    return pBlock->AddData(pDataBuf, nDataLen, true, 0);
}

inline bool CBufnetManager::Appending(Handle hBlock, const void* pDataBuf, int nDataLen,
                                      int nMemLen) {
    return AppendingBytes<false>(hBlock, pDataBuf, nDataLen, nMemLen);
}

template <bool bLockedInline>
BASIC_FORCE_INLINE bool CBufnetManager::AppendingBytes(Handle hBlock, const void* pDataBuf,
                                                       int nDataLen, int nMemLen) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(AppendingBytes));
    if (BASIC_LIKELY(nDataLen > 0 && pBlock != nullptr)) {
        return pBlock->AppendBytes<bLockedInline>(pDataBuf, nDataLen, nMemLen);
    }
    return nDataLen == 0;  // true for 0 bytes; false for a negative length or no chain
}

inline bool CBufnetManager::GetContent(Handle hBlock,
                                       CChildPairContainer<BYTE*, int>& listContent) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(GetContent));
    if (pBlock == nullptr) {
        return false;
    }
    pBlock->GetContent(listContent);
    return true;
}

inline int CBufnetManager::GetLength(Handle hBlock) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(GetLength));
    if (pBlock == nullptr) {
        return 0;
    }
    return pBlock->GetLength();
}

inline int CBufnetManager::Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(Memcpy));
    if (pBlock == nullptr) {
        return 0;
    }
    return pBlock->Memcpy(pDstBuf, nDstLen);
}

inline int CBufnetManager::Memcpy(Handle hBlock, int nOffset, BYTE* pDstBuf, int nDstLen) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(MemcpyAt));
    if (pBlock == nullptr) {
        return 0;
    }
    return pBlock->Memcpy(nOffset, pDstBuf, nDstLen);
}

inline bool CBufnetManager::TruncateFront(Handle hBlock, unsigned int nTruncLen) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(TruncateFront));
    if (nTruncLen == 0) {
        return true;
    }
    if (pBlock == nullptr) {
        return false;
    }
    return pBlock->TruncateFront(nTruncLen);
}

inline bool CBufnetManager::TruncateBack(Handle hBlock, unsigned int nTruncLen) {
    CMemBlock* pBlock = BlockOf(hBlock, BUFNET_EXPORT_NAME(TruncateBack));
    if (nTruncLen == 0) {
        return true;
    }
    if (pBlock == nullptr) {
        return false;
    }
    return pBlock->TruncateBack(nTruncLen);
}

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H

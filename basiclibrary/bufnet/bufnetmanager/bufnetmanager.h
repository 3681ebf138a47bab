// CBufnetManager: the pool manager through which every export passes.
//
// It holds no data. There is one per process, made on the first call of GetInstance (that is, of
// any export), registered with the host once, and kept until the process ends. Creation is
// once-only even when several threads make their first call together; if the manager cannot be
// allocated, std::bad_alloc leaves and the next call tries again. Each method has the name and
// parameters of its export, turns the handle back into its chain and calls the chain's operation.
// Handles are tested for 0 only; a stale handle is not detected.
//
// The methods on the paths of small, frequent calls (counting, reads, intake, truncation) are
// defined inline below, so that an export costs its chain's operation and nothing more; once the
// manager exists, GetInstance is one load.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H

#include <atomic>

#include "bufnet/memnode/memblock.h"
#include "common/childpaircontainer.h"
#include "common/types.h"

class CRefMemNode;

class CBufnetManager {
public:
    // The process's manager; never null (std::bad_alloc when it cannot be made).
    static CBufnetManager* GetInstance() {
        CBufnetManager* pManager = s_pInstance.load(std::memory_order_acquire);
        return pManager != nullptr ? pManager : GetInstanceFirst();
    }

    CBufnetManager(const CBufnetManager&) = delete;
    CBufnetManager& operator=(const CBufnetManager&) = delete;

    // Lifecycle.
    bool Initial(unsigned int nReserved);
    void Quit();
    Handle New(const void* pDataBuf, int nDataLen, int nMemLen);
    Handle NewNoData(void*& pBuf, int& nLen);
    bool SetDataLen(Handle hBlock, unsigned int nDataLen);
    void Delete(Handle hBlock);
    int AddReference(Handle hBlock, int nReserved);
    int DecReference(Handle hBlock, int nReserved);

    // Data intake.
    bool Prepend(Handle hBlock, const void* pDataBuf, int nDataLen);
    bool Appending(Handle hBlock, const void* pDataBuf, int nDataLen, int nMemLen);

    // Sharing.
    bool Prepend(Handle hBlock, Handle hSrcBlock);
    bool Appending(Handle hBlock, Handle hSrcBlock);
    Handle NewCopyFrom(Handle hSrcBlock);

    // Reads.
    bool GetContent(Handle hBlock, CChildPairContainer<BYTE*, int>& listContent);
    int GetLength(Handle hBlock);
    int Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen);
    int Memcpy(Handle hBlock, int nOffset, BYTE* pDstBuf, int nDstLen);

    // Truncation.
    bool TruncateFront(Handle hBlock, unsigned int nTruncLen);
    bool TruncateBack(Handle hBlock, unsigned int nTruncLen);

    // Slice services: a new unbound slice with one reference (std::bad_alloc when it cannot be
    // made), and the destruction of a released slice. A null slice gives true and nothing happens.
    CRefMemNode* NewRefMemNode();
    bool DeleteRefMemNode(CRefMemNode* pRefMemNode);

private:
    CBufnetManager() = default;
    static CBufnetManager* CreateInstance();

    // The first calls: makes the manager exactly once and publishes it to s_pInstance.
    static CBufnetManager* GetInstanceFirst();

    // Gives back the nodes of a chain whose count reached 0 and destroys it.
    static void DestroyBlock(CMemBlock* pBlock);

    static CMemBlock* BlockOf(Handle hBlock) { return reinterpret_cast<CMemBlock*>(hBlock); }
    static Handle HandleOf(CMemBlock* pBlock) { return reinterpret_cast<Handle>(pBlock); }

    // The manager once made; null before.
    static std::atomic<CBufnetManager*> s_pInstance;
};

inline void CBufnetManager::Delete(Handle hBlock) {
    DecReference(hBlock, 0);
}

inline int CBufnetManager::AddReference(Handle hBlock, int /*nReserved*/) {
    if (hBlock == 0) {
        return 0;
    }
    return BlockOf(hBlock)->AddReference();
}

inline int CBufnetManager::DecReference(Handle hBlock, int /*nReserved*/) {
    if (hBlock == 0) {
        return 0;
    }
    CMemBlock* pBlock = BlockOf(hBlock);
    tint32 nCount = pBlock->DecReference();
    if (nCount != 0) {
        return nCount;
    }
    DestroyBlock(pBlock);
    return 0;
}

inline bool CBufnetManager::Prepend(Handle hBlock, const void* pDataBuf, int nDataLen) {
    if (nDataLen == 0) {
        return true;
    }
    if (hBlock == 0 || nDataLen < 0) {
        return false;
    }
    return BlockOf(hBlock)->AddData(pDataBuf, nDataLen, true, 0);
}

inline bool CBufnetManager::Appending(Handle hBlock, const void* pDataBuf, int nDataLen,
                                      int nMemLen) {
    if (nDataLen == 0) {
        return true;
    }
    if (hBlock == 0 || nDataLen < 0) {
        return false;
    }
    return BlockOf(hBlock)->AddData(pDataBuf, nDataLen, false, nMemLen);
}

inline bool CBufnetManager::GetContent(Handle hBlock,
                                       CChildPairContainer<BYTE*, int>& listContent) {
    if (hBlock == 0) {
        return false;
    }
    BlockOf(hBlock)->GetContent(listContent);
    return true;
}

inline int CBufnetManager::GetLength(Handle hBlock) {
    if (hBlock == 0) {
        return 0;
    }
    return BlockOf(hBlock)->GetLength();
}

inline int CBufnetManager::Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen) {
    if (hBlock == 0) {
        return 0;
    }
    return BlockOf(hBlock)->Memcpy(pDstBuf, nDstLen);
}

inline int CBufnetManager::Memcpy(Handle hBlock, int nOffset, BYTE* pDstBuf, int nDstLen) {
    if (hBlock == 0) {
        return 0;
    }
    return BlockOf(hBlock)->Memcpy(nOffset, pDstBuf, nDstLen);
}

inline bool CBufnetManager::TruncateFront(Handle hBlock, unsigned int nTruncLen) {
    if (nTruncLen == 0) {
        return true;
    }
    if (hBlock == 0) {
        return false;
    }
    return BlockOf(hBlock)->TruncateFront(nTruncLen);
}

inline bool CBufnetManager::TruncateBack(Handle hBlock, unsigned int nTruncLen) {
    if (nTruncLen == 0) {
        return true;
    }
    if (hBlock == 0) {
        return false;
    }
    return BlockOf(hBlock)->TruncateBack(nTruncLen);
}

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H

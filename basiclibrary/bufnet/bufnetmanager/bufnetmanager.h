// CBufnetManager: the pool manager through which every export passes.
//
// It holds no data. There is one per process, made on the first call of GetInstance (that is, of
// any export), registered with the host once, and kept until the process ends. Creation is
// once-only even when several threads make their first call together; if the manager cannot be
// allocated, std::bad_alloc leaves and the next call tries again. Each method has the name and
// parameters of its export, turns the handle back into its chain and calls the chain's operation.
// Handles are tested for 0 only; a stale handle is not detected.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H

#include "common/childpaircontainer.h"
#include "common/types.h"

class CRefMemNode;

class CBufnetManager {
public:
    // The process's manager; never null (std::bad_alloc when it cannot be made).
    static CBufnetManager* GetInstance();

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
};

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_BUFNETMANAGER_H

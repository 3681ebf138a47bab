// CDirectHandles: the default handle policy (handlepolicy.h says what a policy answers).
//
// A handle is the chain's address. Find and Lookup are one cast, a new handle can always be had
// and is the chain's address, and Retire does nothing. A stale handle is not detected. No state,
// no lock, nothing that can fail or throw: every member compiles to nothing or to the cast.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_DIRECTHANDLES_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_DIRECTHANDLES_H

#include "bufnet/bufnetmanager/chainmakers.h"
#include "common/types.h"

class CMemBlock;

class CDirectHandles : public CChainMakers {
public:
    // The handle of the chain at pBlock, and the chain a handle stands for: the one encoding of
    // this policy, both ways.
    static Handle EncodeHandle(CMemBlock* pBlock) { return reinterpret_cast<Handle>(pBlock); }
    static CMemBlock* DecodeHandle(Handle hBlock) { return reinterpret_cast<CMemBlock*>(hBlock); }

    static void Start() {}

    static CMemBlock* Find(Handle hBlock) { return DecodeHandle(hBlock); }

    static CMemBlock* Lookup(Handle hBlock, const char* /*pszExport*/,
                             const char* /*pszParameter*/) {
        return DecodeHandle(hBlock);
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
        Handle Enter(CMemBlock* pBlock) { return EncodeHandle(pBlock); }
    };
};

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_DIRECTHANDLES_H

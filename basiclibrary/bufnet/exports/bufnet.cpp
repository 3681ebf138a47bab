// Every export obtains the manager and forwards its arguments unchanged; it tests and catches
// nothing itself. The three exports that make chains first hand their own return address to the
// handle policy (CMakerCall), where the checked build's exit report says a chain that was never
// given back was made; in the default build that compiles to nothing.
//
// Obtaining the manager costs one load and one test: the first call of the process, which makes
// the manager, goes through an out-of-line function that takes the export's arguments. So the
// export keeps no argument alive across a call, needs no frame, and hands on to the manager's
// method (often a tail jump into the chain's operation).
#include "bufnet/exports/bufnet.h"

#include <cstddef>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "common/platform.h"

namespace {

// The first call of the process: makes the manager (std::bad_alloc passes when it cannot be
// made), then does the call.
template <typename TCall, typename... TArgs>
BASIC_NOINLINE auto OnFirstCall(TCall fnCall, TArgs... args) {
    return fnCall(CBufnetManager::GetInstance(), args...);
}

// fnCall(manager, args...) with the process's manager.
template <typename TCall, typename... TArgs>
BASIC_FORCE_INLINE auto WithManager(TCall fnCall, TArgs... args) {
    CBufnetManager* pManager = CBufnetManager::GetExisting();
    if (BASIC_UNLIKELY(pManager == nullptr)) {
        return OnFirstCall(fnCall, args...);
    }
    return fnCall(pManager, args...);
}

}  // namespace

// The manager's method of the export's name, called with the export's arguments.
#define BUFNET_FORWARD(Method) \
    [](CBufnetManager* pManager, auto... args) { return pManager->Method(args...); }

// The segment container is compiled by every caller as well as here, so its layout is part of the
// binary interface: the count first, then the sentinel pointer; each entry next, previous, first
// value, second value. Checking it here also completes both types in the exports' own unit, so
// that their layout appears in the debug information of the exports, which the binary-interface
// check (scripts/abi-check.sh) compares with the checked-in baseline.
typedef CChildPairContainer<BYTE*, int> CSegmentList;
static_assert(sizeof(CSegmentList) == 2 * sizeof(void*), "the container is a count and a pointer");
static_assert(offsetof(CSegmentList::SEntry, pNext) == 0 &&
                  offsetof(CSegmentList::SEntry, pPrev) == sizeof(void*) &&
                  offsetof(CSegmentList::SEntry, first) == 2 * sizeof(void*) &&
                  offsetof(CSegmentList::SEntry, second) == 3 * sizeof(void*),
              "an entry is next, previous, first value, second value");

bool BUFNET_Initial(unsigned int nReserved) {
    return WithManager(BUFNET_FORWARD(Initial), nReserved);
}

void BUFNET_Quit() {
    WithManager(BUFNET_FORWARD(Quit));
}

Handle BUFNET_New(const void* pDataBuf, int nDataLen, int nMemLen) {
    CHandlePolicy::CMakerCall makerCall(BASIC_RETURN_ADDRESS());
    return WithManager(BUFNET_FORWARD(New), pDataBuf, nDataLen, nMemLen);
}

Handle BUFNET_NewNoData(void*& pBuf, int& nLen) {
    CHandlePolicy::CMakerCall makerCall(BASIC_RETURN_ADDRESS());
    // The references travel as the pointers they are.
    return WithManager([](CBufnetManager* pManager, void** ppBuf,
                          int* pnLen) { return pManager->NewNoData(*ppBuf, *pnLen); },
                       &pBuf, &nLen);
}

bool BUFNET_SetDataLen(Handle hBlock, unsigned int nDataLen) {
    return WithManager(BUFNET_FORWARD(SetDataLen), hBlock, nDataLen);
}

Handle BUFNET_NewCopyFrom(Handle hSrcBlock) {
    CHandlePolicy::CMakerCall makerCall(BASIC_RETURN_ADDRESS());
    return WithManager(BUFNET_FORWARD(NewCopyFrom), hSrcBlock);
}

void BUFNET_Delete(Handle hBlock) {
    WithManager(BUFNET_FORWARD(Delete), hBlock);
}

int BUFNET_AddReference(Handle hBlock, int nReserved) {
    return WithManager(BUFNET_FORWARD(AddReference), hBlock, nReserved);
}

int BUFNET_DecReference(Handle hBlock, int nReserved) {
    return WithManager(BUFNET_FORWARD(DecReference), hBlock, nReserved);
}

bool BUFNET_Prepend(Handle hBlock, const void* pDataBuf, int nDataLen) {
    return WithManager(BUFNET_FORWARD(Prepend), hBlock, pDataBuf, nDataLen);
}

bool BUFNET_Appending(Handle hBlock, const void* pDataBuf, int nDataLen, int nMemLen) {
    return WithManager(BUFNET_FORWARD(Appending), hBlock, pDataBuf, nDataLen, nMemLen);
}

bool BUFNET_Prepend(Handle hBlock, Handle hSrcBlock) {
    return WithManager(BUFNET_FORWARD(Prepend), hBlock, hSrcBlock);
}

bool BUFNET_Appending(Handle hBlock, Handle hSrcBlock) {
    return WithManager(BUFNET_FORWARD(Appending), hBlock, hSrcBlock);
}

bool BUFNET_GetContent(Handle hBlock, CChildPairContainer<BYTE*, int>& listContent) {
    return WithManager(
        [](CBufnetManager* pManager, Handle h, CChildPairContainer<BYTE*, int>* pContent) {
            return pManager->GetContent(h, *pContent);
        },
        hBlock, &listContent);
}

int BUFNET_GetLength(Handle hBlock) {
    return WithManager(BUFNET_FORWARD(GetLength), hBlock);
}

int BUFNET_Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen) {
    return WithManager(BUFNET_FORWARD(Memcpy), hBlock, pDstBuf, nDstLen);
}

int BUFNET_Memcpy(Handle hBlock, int nOffset, BYTE* pDstBuf, int nDstLen) {
    return WithManager(BUFNET_FORWARD(Memcpy), hBlock, nOffset, pDstBuf, nDstLen);
}

bool BUFNET_TruncateFront(Handle hBlock, unsigned int nTruncLen) {
    return WithManager(BUFNET_FORWARD(TruncateFront), hBlock, nTruncLen);
}

bool BUFNET_TruncateBack(Handle hBlock, unsigned int nTruncLen) {
    return WithManager(BUFNET_FORWARD(TruncateBack), hBlock, nTruncLen);
}

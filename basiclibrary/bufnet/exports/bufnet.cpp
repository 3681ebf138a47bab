// Every export obtains the manager and forwards its arguments unchanged; it tests and catches
// nothing itself. In the checked build the three exports that make chains also pass their own
// return address, where the exit report says a chain that was never given back was made.
#include "bufnet/exports/bufnet.h"

#include <cstddef>

#include "bufnet/bufnetmanager/bufnetmanager.h"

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
    return CBufnetManager::GetInstance()->Initial(nReserved);
}

void BUFNET_Quit() {
    CBufnetManager::GetInstance()->Quit();
}

Handle BUFNET_New(const void* pDataBuf, int nDataLen, int nMemLen) {
    return CBufnetManager::GetInstance()->New(pDataBuf, nDataLen, nMemLen BUFNET_CALLER_ARGUMENT);
}

Handle BUFNET_NewNoData(void*& pBuf, int& nLen) {
    return CBufnetManager::GetInstance()->NewNoData(pBuf, nLen BUFNET_CALLER_ARGUMENT);
}

bool BUFNET_SetDataLen(Handle hBlock, unsigned int nDataLen) {
    return CBufnetManager::GetInstance()->SetDataLen(hBlock, nDataLen);
}

Handle BUFNET_NewCopyFrom(Handle hSrcBlock) {
    return CBufnetManager::GetInstance()->NewCopyFrom(hSrcBlock BUFNET_CALLER_ARGUMENT);
}

void BUFNET_Delete(Handle hBlock) {
    CBufnetManager::GetInstance()->Delete(hBlock);
}

int BUFNET_AddReference(Handle hBlock, int nReserved) {
    return CBufnetManager::GetInstance()->AddReference(hBlock, nReserved);
}

int BUFNET_DecReference(Handle hBlock, int nReserved) {
    return CBufnetManager::GetInstance()->DecReference(hBlock, nReserved);
}

bool BUFNET_Prepend(Handle hBlock, const void* pDataBuf, int nDataLen) {
    return CBufnetManager::GetInstance()->Prepend(hBlock, pDataBuf, nDataLen);
}

bool BUFNET_Appending(Handle hBlock, const void* pDataBuf, int nDataLen, int nMemLen) {
    return CBufnetManager::GetInstance()->Appending(hBlock, pDataBuf, nDataLen, nMemLen);
}

bool BUFNET_Prepend(Handle hBlock, Handle hSrcBlock) {
    return CBufnetManager::GetInstance()->Prepend(hBlock, hSrcBlock);
}

bool BUFNET_Appending(Handle hBlock, Handle hSrcBlock) {
    return CBufnetManager::GetInstance()->Appending(hBlock, hSrcBlock);
}

bool BUFNET_GetContent(Handle hBlock, CChildPairContainer<BYTE*, int>& listContent) {
    return CBufnetManager::GetInstance()->GetContent(hBlock, listContent);
}

int BUFNET_GetLength(Handle hBlock) {
    return CBufnetManager::GetInstance()->GetLength(hBlock);
}

int BUFNET_Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen) {
    return CBufnetManager::GetInstance()->Memcpy(hBlock, pDstBuf, nDstLen);
}

int BUFNET_Memcpy(Handle hBlock, int nOffset, BYTE* pDstBuf, int nDstLen) {
    return CBufnetManager::GetInstance()->Memcpy(hBlock, nOffset, pDstBuf, nDstLen);
}

bool BUFNET_TruncateFront(Handle hBlock, unsigned int nTruncLen) {
    return CBufnetManager::GetInstance()->TruncateFront(hBlock, nTruncLen);
}

bool BUFNET_TruncateBack(Handle hBlock, unsigned int nTruncLen) {
    return CBufnetManager::GetInstance()->TruncateBack(hBlock, nTruncLen);
}

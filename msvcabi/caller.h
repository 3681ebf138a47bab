// What the Microsoft-ABI caller's files share: Bufnet's exports and the application's segment
// container, declared here from the interface's types the way the application's own headers
// declare them (none of the library's headers is included, on purpose), the checks' record, and
// the helpers that build and read chains and containers.
//
// Check() counts every check and prints one line per failed one; the caller exits with the number
// of failures. Nothing here is thread-safe: the checks run on the caller's main thread (the
// threads that the allocation-failure checks start only take a chain's lock and copy a byte).
// Containers are built from and freed into the process heap, as the application's runtime would.
#ifndef MSVCABI_CALLER_H
#define MSVCABI_CALLER_H

#include "msvcstd.h"
#include "text.h"
#include "win32.h"

typedef unsigned char BYTE;
typedef unsigned long long Handle;

// The application's container, in its fixed layout: a 32-bit count, then the sentinel; entries
// are next, previous, first value, second value. Entries come from the process heap, as this
// module's runtime's new would give them, and are freed into it.
template <typename T1, typename T2>
class CChildPairContainer {
public:
    struct SEntry {
        SEntry* pNext;
        SEntry* pPrev;
        T1 first;
        T2 second;
    };
    int m_nCount;
    SEntry* m_pHead;
};

__declspec(dllimport) bool BUFNET_Initial(unsigned int nReserved);
__declspec(dllimport) void BUFNET_Quit();
__declspec(dllimport) Handle BUFNET_New(const void* pDataBuf, int nDataLen, int nMemLen);
__declspec(dllimport) Handle BUFNET_NewNoData(void*& pBuf, int& nLen);
__declspec(dllimport) bool BUFNET_SetDataLen(Handle hBlock, unsigned int nDataLen);
__declspec(dllimport) Handle BUFNET_NewCopyFrom(Handle hSrcBlock);
__declspec(dllimport) void BUFNET_Delete(Handle hBlock);
__declspec(dllimport) int BUFNET_AddReference(Handle hBlock, int nReserved);
__declspec(dllimport) int BUFNET_DecReference(Handle hBlock, int nReserved);
__declspec(dllimport) bool BUFNET_Prepend(Handle hBlock, const void* pDataBuf, int nDataLen);
__declspec(dllimport) bool BUFNET_Appending(Handle hBlock, const void* pDataBuf, int nDataLen,
                                            int nMemLen);
__declspec(dllimport) bool BUFNET_Prepend(Handle hBlock, Handle hSrcBlock);
__declspec(dllimport) bool BUFNET_Appending(Handle hBlock, Handle hSrcBlock);
__declspec(dllimport) bool BUFNET_GetContent(Handle hBlock,
                                             CChildPairContainer<BYTE*, int>& listContent);
__declspec(dllimport) int BUFNET_GetLength(Handle hBlock);
__declspec(dllimport) int BUFNET_Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen);
__declspec(dllimport) int BUFNET_Memcpy(Handle hBlock, int nOffset, BYTE* pDstBuf, int nDstLen);
__declspec(dllimport) bool BUFNET_TruncateFront(Handle hBlock, unsigned int nTruncLen);
__declspec(dllimport) bool BUFNET_TruncateBack(Handle hBlock, unsigned int nTruncLen);

typedef CChildPairContainer<BYTE*, int> CContent;
typedef CContent::SEntry SEntry;
typedef CText<1024> CLine;

// ---- The checks' record. ----

extern int g_nFailed;
extern int g_nChecks;

// Counts a check; a failed one is printed as "FAILED: <what>".
void Check(bool bPassed, const char* pszWhat);
// Prints one line.
void Say(const char* pszText);

// ---- Bytes and chains. ----

// The bytes nFirst, nFirst + 1, ... (mod 256).
void Fill(BYTE* pBuf, int nLen, int nFirst);
bool IsRun(const BYTE* pBuf, int nLen, int nFirst);
// The whole chain, read with one copy, equals nLen bytes nFirst, nFirst + 1, ... (at most 256).
bool Holds(Handle hBlock, int nLen, int nFirst);

// ---- The container, as the application's template would manage it. ----

void* HeapNew(SIZE_T nSize);
// Frees one block into the process heap; a block that is not the process heap's fails a check.
void HeapDelete(void* p, const char* pszWhat);
void Construct(CContent& list);
void PushBack(CContent& list, BYTE* pFirst, int nSecond);
// Every entry and the sentinel, freed as the application's destructor frees them.
void Destroy(CContent& list);
// The entries' links agree both ways and their number is the count.
bool LinksHold(const CContent& list);

// ---- The host's record (TOLVALIB_RECORD, kept by the recording TolvaLib.dll). ----

const char* HostRecord();
void ClearHostRecord();
// The lines of the record that begin with pszPrefix.
int CountLines(const char* pszRecord, const char* pszPrefix);

// ---- The groups of checks, in the order the caller runs them. ----

// callerlifecycle.cpp: the first call and the host; making, counting and giving back chains.
void CheckStartAndHost();
void CheckLifecycle();
// callerreads.cpp: adding bytes and reading them back; sharing, joining and cutting chains.
void CheckIntakeAndReads();
void CheckSharingAndCutting();
void CheckHeapCheckCanFail();
// callerfailures.cpp ("caller allocfail"): every allocation of the library made to fail; gives
// the number of failed checks.
int AllocationFailures();

#endif

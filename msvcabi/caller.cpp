// A module of the application as Microsoft's toolchain builds it: compiled by clang for the
// Microsoft ABI, linked by lld-link against Bufnet.lib, with no C runtime. It declares Bufnet's
// exports and the segment container itself, from the types of the interface, the way the
// application's own headers do, and includes none of the library's headers.
//
// Run with Bufnet.dll and a TolvaLib.dll that records its calls (tolvalib.cpp) beside it. It calls
// every export, checks every result, prints one line per failed check and "caller: all checks
// passed" at the end, and exits with the number of failed checks (0: all passed).
//
// "caller allocfail" instead makes Bufnet.dll's allocations fail, one at a time, through the test
// build's BUFNET_TEST_FAIL_ALLOCATION, and catches what reaches this module (see
// callerfailures.cpp).
//
// The checks are in callerlifecycle.cpp, callerreads.cpp and, for "allocfail", callerfailures.cpp
// and callercatch.cpp; caller.h holds what they share. This file defines the shared helpers (and,
// for all the caller's files, text.h's memory functions) and the entry point.
#include "caller.h"

// The runtime's type descriptors point at type_info's vtable, which no code here calls through
// (see msvcstd.h); the link resolves it to this.
extern "C" const void* const g_apTypeInfoVtable[1];
const void* const g_apTypeInfoVtable[1] = {nullptr};

// The deleting destructors of the classes with virtual destructors refer to operator delete; as
// Microsoft's runtime does, it frees into the process heap.
void operator delete(void* p) noexcept {
    HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, SIZE_T) noexcept {
    HeapFree(GetProcessHeap(), 0, p);
}

int g_nFailed = 0;
int g_nChecks = 0;

void Check(bool bPassed, const char* pszWhat) {
    ++g_nChecks;
    if (!bPassed) {
        ++g_nFailed;
        CLine line;
        line.Add("FAILED: ").Add(pszWhat).Add("\n");
        line.WriteTo(kStdOutputHandle);
    }
}

void Say(const char* pszText) {
    CLine line;
    line.Add(pszText).Add("\n");
    line.WriteTo(kStdOutputHandle);
}

// The bytes nFirst, nFirst + 1, ... (mod 256).
void Fill(BYTE* pBuf, int nLen, int nFirst) {
    for (int i = 0; i < nLen; ++i) {
        pBuf[i] = static_cast<BYTE>(nFirst + i);
    }
}

bool IsRun(const BYTE* pBuf, int nLen, int nFirst) {
    for (int i = 0; i < nLen; ++i) {
        if (pBuf[i] != static_cast<BYTE>(nFirst + i)) {
            return false;
        }
    }
    return true;
}

// The whole chain, read with one copy, equals nLen bytes nFirst, nFirst + 1, ...
bool Holds(Handle hBlock, int nLen, int nFirst) {
    BYTE abBuf[256];
    if (BUFNET_GetLength(hBlock) != nLen || nLen > static_cast<int>(sizeof(abBuf))) {
        return false;
    }
    return BUFNET_Memcpy(hBlock, abBuf, nLen) == nLen && IsRun(abBuf, nLen, nFirst);
}

// ---- The container, as the application's template would manage it. ----

void* HeapNew(SIZE_T nSize) {
    return HeapAlloc(GetProcessHeap(), 0, nSize);
}

// Frees one block into the process heap, as this module's runtime's delete does; a block that
// is not the process heap's fails the check.
void HeapDelete(void* p, const char* pszWhat) {
    Check(HeapValidate(GetProcessHeap(), 0, p) != 0, pszWhat);
    Check(HeapFree(GetProcessHeap(), 0, p) != 0, pszWhat);
}

void Construct(CContent& list) {
    list.m_nCount = 0;
    list.m_pHead = static_cast<SEntry*>(HeapNew(sizeof(SEntry)));
    list.m_pHead->pNext = list.m_pHead;
    list.m_pHead->pPrev = list.m_pHead;
}

void PushBack(CContent& list, BYTE* pFirst, int nSecond) {
    SEntry* pEntry = static_cast<SEntry*>(HeapNew(sizeof(SEntry)));
    pEntry->pNext = list.m_pHead;
    pEntry->pPrev = list.m_pHead->pPrev;
    pEntry->first = pFirst;
    pEntry->second = nSecond;
    list.m_pHead->pPrev->pNext = pEntry;
    list.m_pHead->pPrev = pEntry;
    ++list.m_nCount;
}

// Every entry and the sentinel, freed as the application's destructor frees them.
void Destroy(CContent& list) {
    SEntry* pEntry = list.m_pHead->pNext;
    while (pEntry != list.m_pHead) {
        SEntry* pNext = pEntry->pNext;
        HeapDelete(pEntry, "a container entry is a process-heap block and is freed into it");
        pEntry = pNext;
    }
    HeapDelete(list.m_pHead, "the sentinel is freed into the process heap");
}

// The entries' links agree both ways and their number is the count.
bool LinksHold(const CContent& list) {
    int nSeen = 0;
    const SEntry* pPrev = list.m_pHead;
    for (const SEntry* pEntry = list.m_pHead->pNext; pEntry != list.m_pHead;
         pEntry = pEntry->pNext) {
        if (pEntry->pPrev != pPrev || ++nSeen > list.m_nCount) {
            return false;
        }
        pPrev = pEntry;
    }
    return nSeen == list.m_nCount && list.m_pHead->pPrev == pPrev;
}

// ---- The host's record. ----

const int kRecordSize = 16384;
char g_szRecord[kRecordSize];

const char* HostRecord() {
    DWORD nLen = GetEnvironmentVariableA("TOLVALIB_RECORD", g_szRecord, kRecordSize);
    if (nLen == 0 || nLen >= static_cast<DWORD>(kRecordSize)) {
        g_szRecord[0] = '\0';
    }
    return g_szRecord;
}

void ClearHostRecord() {
    SetEnvironmentVariableA("TOLVALIB_RECORD", nullptr);
}

int CountLines(const char* pszRecord, const char* pszPrefix) {
    int nCount = 0;
    for (const char* p = pszRecord; *p != '\0';) {
        const char* pszHit = TextFind(p, pszPrefix);
        if (pszHit == nullptr) {
            break;
        }
        if (pszHit == pszRecord || pszHit[-1] == '\n') {
            ++nCount;
        }
        p = pszHit + 1;
    }
    return nCount;
}

namespace {

bool HasArgument(const char* pszWord) {
    return TextFind(GetCommandLineA(), pszWord) != nullptr;
}

}  // namespace

extern "C" void __stdcall CallerMain() {
    if (HasArgument(" allocfail")) {
        ExitProcess(static_cast<unsigned int>(AllocationFailures()));
    }
    CheckStartAndHost();
    CheckLifecycle();
    CheckIntakeAndReads();
    CheckSharingAndCutting();
    CheckHeapCheckCanFail();
    FinishChecks("caller", g_nChecks, g_nFailed);
}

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
// build's BUFNET_TEST_FAIL_ALLOCATION, and catches what reaches this module (see "Allocation
// failures" below).
#include "msvcstd.h"
#include "text.h"
#include "win32.h"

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

// The text of the library's std::bad_alloc.
const char kBadAllocText[] = "std::bad_alloc";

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

namespace {

typedef CChildPairContainer<BYTE*, int> CContent;
typedef CContent::SEntry SEntry;
typedef CText<1024> CLine;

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

// ---- The checks. ----

void CheckStartAndHost() {
    // The very first call of any export makes the manager and registers it once.
    Check(HostRecord()[0] == '\0', "the host has no record before the first call");
    BUFNET_Quit();
    const char* pszRecord = HostRecord();
    Check(CountLines(pszRecord, "singleton|") == 1, "the first call registers one singleton");
    Check(TextFind(pszRecord, "singleton|class CBufnetManager|0x") == pszRecord,
          "the singleton is registered as \"class CBufnetManager\"");
    Check(TextFind(pszRecord, "|0x0000000000000000") == nullptr,
          "the registered instance is not null");
    Check(CountLines(pszRecord, "") == 1 && CountLines(pszRecord, "log|") == 0,
          "BUFNET_Quit makes no other host call");

    ClearHostRecord();
    Check(BUFNET_Initial(0), "BUFNET_Initial gives true");
    pszRecord = HostRecord();
    Check(CountLines(pszRecord, "log|") == 1 && CountLines(pszRecord, "singleton|") == 0,
          "BUFNET_Initial logs one line and registers nothing more");
    Check(TextFind(pszRecord, "log|20000|CBufnetManager::Initial|") == pszRecord,
          "the log line has level 20000 and the text \"CBufnetManager::Initial\"");
    Check(TextFind(pszRecord, "bufnetmanager.cpp|") != nullptr,
          "the log line names the manager's source file");
    Check(TextFind(pszRecord, "|bool __cdecl CBufnetManager::Initial(unsigned int)|") != nullptr,
          "the log line gives the function's signature as Microsoft's compiler writes it");
    Check(TextFind(pszRecord, "\n") == pszRecord + TextLength(pszRecord) - 1,
          "the logged text has no end-of-line of its own");

    // A level above 20000, as the host's GetLevel gives it to Bufnet: nothing is logged.
    ClearHostRecord();
    SetEnvironmentVariableA("TOLVALIB_LOG_LEVEL", "20001");
    Check(BUFNET_Initial(7), "BUFNET_Initial gives true above level 20000");
    Check(HostRecord()[0] == '\0', "nothing is logged above level 20000");
    SetEnvironmentVariableA("TOLVALIB_LOG_LEVEL", nullptr);
}

void CheckLifecycle() {
    BYTE abBytes[64];
    Fill(abBytes, 64, 0);

    Check(BUFNET_New(abBytes, 0, 100) == 0, "BUFNET_New with no bytes gives 0");
    Handle hBlock = BUFNET_New(abBytes, 5, 0);
    Check(hBlock != 0, "BUFNET_New gives a handle");
    Check(Holds(hBlock, 5, 0), "the new chain holds its five bytes");
    Check(BUFNET_AddReference(hBlock, 0) == 2, "BUFNET_AddReference gives 2");
    Check(BUFNET_DecReference(hBlock, -5) == 1, "BUFNET_DecReference gives 1");
    Check(!BUFNET_SetDataLen(hBlock, 3), "BUFNET_SetDataLen gives false");
    Check(!BUFNET_SetDataLen(0, 0), "BUFNET_SetDataLen gives false for handle 0");
    Check(Holds(hBlock, 5, 0), "BUFNET_SetDataLen leaves the chain as it was");
    Check(BUFNET_DecReference(hBlock, 0) == 0, "the last BUFNET_DecReference gives 0");
    Check(BUFNET_DecReference(0, 0) == 0, "BUFNET_DecReference of handle 0 gives 0");
    BUFNET_Delete(0);

    // void*& and int&: the buffer comes back through the reference, the length stays.
    void* pBuf = nullptr;
    int nLen = 16;
    hBlock = BUFNET_NewNoData(pBuf, nLen);
    Check(hBlock != 0 && pBuf != nullptr && nLen == 16,
          "BUFNET_NewNoData gives a handle and writes the buffer to its void*&");
    if (hBlock != 0 && pBuf != nullptr) {
        BYTE* pbBuf = static_cast<BYTE*>(pBuf);
        bool bZero = true;
        for (int i = 0; i < 16; ++i) {
            bZero = bZero && pbBuf[i] == 0;
        }
        Check(bZero && BUFNET_GetLength(hBlock) == 16, "the buffer holds 16 zero bytes");
        Fill(pbBuf, 16, 40);
        Check(Holds(hBlock, 16, 40), "bytes written through the buffer are the chain's");
        BUFNET_Delete(hBlock);
    }
    ClearHostRecord();
    void* pUntouched = abBytes;
    int nZero = 0;
    Check(BUFNET_NewNoData(pUntouched, nZero) == 0 && pUntouched == abBytes && nZero == 0,
          "BUFNET_NewNoData with length 0 gives 0 and leaves the void*& alone");
    Check(CountLines(HostRecord(), "abnormal|ASSERT|") == 1,
          "BUFNET_NewNoData with length 0 reports one ASSERT");
    ClearHostRecord();
}

void CheckIntakeAndReads() {
    BYTE abBytes[64];
    Fill(abBytes, 64, 0);
    Handle hBlock = BUFNET_New(abBytes, 5, 0);
    Check(BUFNET_Appending(hBlock, abBytes + 5, 3, 0), "BUFNET_Appending of bytes gives true");
    Check(Holds(hBlock, 8, 0), "the chain holds the bytes 0 to 7");
    Check(!BUFNET_Appending(0, abBytes, 3, 0), "BUFNET_Appending of bytes to 0 gives false");
    Check(!BUFNET_Appending(hBlock, abBytes, -1, 0), "a negative length gives false");

    BYTE abOut[32];
    memset(abOut, 0xEE, sizeof(abOut));
    Check(BUFNET_Memcpy(hBlock, abOut, 6) == 6 && IsRun(abOut, 6, 0) && abOut[6] == 0xEE,
          "BUFNET_Memcpy(6) copies the bytes 0 to 5");
    Check(BUFNET_Memcpy(hBlock, abOut, 100) == 8 && IsRun(abOut, 8, 0),
          "BUFNET_Memcpy(100) copies all 8 bytes");
    Check(BUFNET_Memcpy(hBlock, abOut, 0) == 0 && BUFNET_Memcpy(hBlock, abOut, -1) == 0,
          "BUFNET_Memcpy of 0 or -1 bytes gives 0");
    Check(BUFNET_Memcpy(0, abOut, 8) == 0, "BUFNET_Memcpy of handle 0 gives 0");
    memset(abOut, 0xEE, sizeof(abOut));
    Check(BUFNET_Memcpy(hBlock, 3, abOut, 4) == 4 && IsRun(abOut, 4, 3) && abOut[4] == 0xEE,
          "BUFNET_Memcpy from offset 3 copies the bytes 3 to 6");
    Check(BUFNET_Memcpy(hBlock, 7, abOut, 10) == 1 && abOut[0] == 7,
          "BUFNET_Memcpy from offset 7 copies byte 7 alone");
    Check(BUFNET_Memcpy(hBlock, -2, abOut, 4) == 4 && IsRun(abOut, 4, 0),
          "BUFNET_Memcpy from offset -2 reads from 0");
    Check(BUFNET_Memcpy(hBlock, 8, abOut, 4) == 0, "BUFNET_Memcpy from the end gives 0");
    Check(BUFNET_Memcpy(0, 0, abOut, 4) == 0, "BUFNET_Memcpy with offset of handle 0 gives 0");

    // GetContent into a container built here, behind an entry it already holds.
    CContent list;
    Construct(list);
    BYTE bMine = 0x5A;
    PushBack(list, &bMine, 1);
    Check(BUFNET_GetContent(hBlock, list), "BUFNET_GetContent gives true");
    Check(list.m_nCount == 3 && LinksHold(list), "two entries are linked in behind the first");
    SEntry* pFirst = list.m_pHead->pNext;
    Check(pFirst->first == &bMine && pFirst->second == 1, "the container's own entry stays first");
    SEntry* pSecond = pFirst->pNext;
    SEntry* pThird = pSecond->pNext;
    Check(pSecond->second == 5 && IsRun(pSecond->first, 5, 0),
          "the first segment is the five bytes 0 to 4");
    Check(pThird->second == 3 && IsRun(pThird->first, 3, 5),
          "the second segment is the three bytes 5 to 7");
    Check(pThird->pNext == list.m_pHead && list.m_pHead->pPrev == pThird,
          "the last entry closes the ring at the sentinel");
    Check(!BUFNET_GetContent(0, list) && list.m_nCount == 3 && LinksHold(list),
          "BUFNET_GetContent of handle 0 gives false and leaves the container");
    // The caller's own entry must not be freed as if Bufnet.dll had made it: unlink it first.
    list.m_pHead->pNext = pSecond;
    pSecond->pPrev = list.m_pHead;
    --list.m_nCount;
    HeapDelete(pFirst, "the container's own entry is freed into the process heap");
    Destroy(list);

    // An empty chain yields no entry.
    Check(BUFNET_TruncateFront(hBlock, 8), "cutting all 8 bytes gives true");
    CContent listEmpty;
    Construct(listEmpty);
    Check(BUFNET_GetContent(hBlock, listEmpty) && listEmpty.m_nCount == 0 && LinksHold(listEmpty),
          "an empty chain appends nothing");
    Destroy(listEmpty);
    BUFNET_Delete(hBlock);
}

void CheckSharingAndCutting() {
    BYTE abBytes[64];
    Fill(abBytes, 64, 0);
    Handle hBlock = BUFNET_New(abBytes + 2, 8, 0);  // 2..9
    Check(BUFNET_Prepend(hBlock, abBytes, 2), "BUFNET_Prepend of bytes gives true");
    Check(Holds(hBlock, 10, 0), "the chain holds the bytes 0 to 9");
    Check(!BUFNET_Prepend(0, abBytes, 2), "BUFNET_Prepend of bytes to 0 gives false");

    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    Check(hCopy != 0 && hCopy != hBlock && Holds(hCopy, 10, 0),
          "BUFNET_NewCopyFrom gives a second chain with the same bytes");
    Check(BUFNET_NewCopyFrom(0) == 0, "BUFNET_NewCopyFrom of 0 gives 0");

    Handle hTail = BUFNET_New(abBytes + 10, 4, 0);  // 10..13
    Check(BUFNET_Appending(hCopy, hTail), "BUFNET_Appending of a chain gives true");
    Check(Holds(hCopy, 14, 0), "the copy now holds the bytes 0 to 13");
    Check(!BUFNET_Appending(hCopy, 0) && !BUFNET_Appending(0, hTail),
          "BUFNET_Appending with a zero handle gives false");
    Handle hHead = BUFNET_New(abBytes + 60, 4, 0);
    Check(BUFNET_Prepend(hHead, hBlock), "BUFNET_Prepend of a chain gives true");
    BYTE abOut[32];
    Check(BUFNET_Memcpy(hHead, abOut, 32) == 14 && IsRun(abOut, 10, 0) && IsRun(abOut + 10, 4, 60),
          "the shared bytes come first, then the chain's own");
    Check(!BUFNET_Prepend(hHead, 0) && !BUFNET_Prepend(0, hBlock),
          "BUFNET_Prepend with a zero handle gives false");

    Check(BUFNET_TruncateFront(hCopy, 3), "BUFNET_TruncateFront(3) gives true");
    Check(Holds(hCopy, 11, 3), "the copy holds the bytes 3 to 13");
    Check(Holds(hBlock, 10, 0), "the source keeps all its bytes");
    Check(BUFNET_TruncateBack(hCopy, 4), "BUFNET_TruncateBack(4) gives true");
    Check(Holds(hCopy, 7, 3), "the copy holds the bytes 3 to 9");
    Check(!BUFNET_TruncateFront(hCopy, 100) && BUFNET_GetLength(hCopy) == 0,
          "cutting more than the chain holds gives false and empties it");
    Check(BUFNET_TruncateBack(hBlock, 100) && BUFNET_GetLength(hBlock) == 0,
          "BUFNET_TruncateBack of more than the length gives true and empties the chain");
    Check(!BUFNET_TruncateFront(0, 1) && !BUFNET_TruncateBack(0, 1),
          "cutting handle 0 gives false");
    Check(BUFNET_TruncateFront(0, 0) && BUFNET_TruncateBack(0, 0), "cutting 0 bytes gives true");
    memset(abOut, 0, sizeof(abOut));
    Check(BUFNET_Memcpy(hHead, abOut, 32) == 14 && IsRun(abOut, 10, 0) && IsRun(abOut + 10, 4, 60),
          "the chain that shares the cut segments keeps all its bytes");

    BUFNET_Delete(hHead);
    BUFNET_Delete(hTail);
    BUFNET_Delete(hCopy);
    Check(BUFNET_DecReference(hBlock, 1) == 0, "the last reference gives 0");
}

// The heap check above can fail: a block of another heap is not the process heap's.
void CheckHeapCheckCanFail() {
    HANDLE hHeap = HeapCreate(0, 0, 0);
    void* p = HeapAlloc(hHeap, 0, 32);
    Check(HeapValidate(GetProcessHeap(), 0, p) == 0,
          "a block of another heap is not taken for a process-heap block");
    Check(HeapFree(hHeap, 0, p) != 0, "the other heap frees its own block");
    HeapDestroy(hHeap);
}

// ---- Allocation failures. ----
//
// "caller allocfail" runs against the test build of Bufnet.dll, whose k-th allocation after
// BUFNET_TEST_FAIL_ALLOCATION is set to k fails. For every path of the library that allocates,
// it makes the first allocation fail, then the second, and so on, until the call succeeds. A
// failure either comes back as the call's own result (false or 0, a segment or buffer that could
// not be made) or leaves as std::bad_alloc (a bookkeeping allocation). Each allocation of the
// second kind is made to fail once for every way of catching it below; each must take Microsoft's
// std::bad_alloc with its static text and its whole class hierarchy, and afterwards no GCC
// exception object is left in the DLL, every chain of the path holds its bytes, another thread
// takes each chain's lock at once, and the same call succeeds.

const unsigned long kMicrosoftException = 0xE06D7363UL;
const int kMaxAllocations = 16;
const DWORD kLockWaitMs = 5000;
const int kMaxChains = 3;

typedef CText<8192> CState;

// The chains a path works on, with their bytes before the call.
struct SSetup {
    Handle ahChains[kMaxChains];
    int nChains;
    Handle hMade;  // a chain the call made, or 0
};

struct SPath {
    const char* pszName;
    void (*pfnSetup)(SSetup& setup);
    bool (*pfnCall)(SSetup& setup);
};

BYTE g_abData[1024];

Handle Chain(int nLen, int nMemLen, int nFirst) {
    BYTE abBytes[64];
    Fill(abBytes, nLen, nFirst);
    return BUFNET_New(abBytes, nLen, nMemLen);
}

void NoChains(SSetup& setup) {
    setup.nChains = 0;
}

void OneChainWithRoom(SSetup& setup) {
    setup.ahChains[0] = Chain(10, 1024, 1);
    setup.nChains = 1;
}

// A chain whose one segment has 24 bytes of spare room.
void LongChainWithRoom(SSetup& setup) {
    setup.ahChains[0] = BUFNET_New(g_abData, 1000, 1024);
    setup.nChains = 1;
}

// A chain of two segments and one of three.
void TwoChains(SSetup& setup) {
    setup.ahChains[0] = Chain(10, 0, 1);
    BUFNET_Appending(setup.ahChains[0], g_abData, 20, 0);
    setup.ahChains[1] = Chain(5, 0, 50);
    BUFNET_Appending(setup.ahChains[1], g_abData + 5, 6, 0);
    BUFNET_Appending(setup.ahChains[1], g_abData + 11, 7, 0);
    setup.nChains = 2;
}

// A chain whose last segment has spare room, and a copy that shares it.
void ChainAndCopy(SSetup& setup) {
    setup.ahChains[0] = Chain(10, 1024, 1);
    setup.ahChains[1] = BUFNET_NewCopyFrom(setup.ahChains[0]);
    setup.nChains = 2;
}

// TwoChains, with the second chain's first segment already cut into a slice.
void TwoChainsWithASlice(SSetup& setup) {
    TwoChains(setup);
    BUFNET_TruncateFront(setup.ahChains[1], 1);
}

bool Made(SSetup& setup, Handle hBlock) {
    setup.hMade = hBlock;
    return hBlock != 0;
}

// The caller's container, its sentinel made before the failure is armed; the entries that the
// library appended before a failure stay in it and are freed with it.
CContent g_listContent;

const SPath g_aPaths[] = {
    {"NewWithoutReserve", NoChains,
     [](SSetup& setup) { return Made(setup, BUFNET_New(g_abData, 100, 0)); }},
    {"NewWithReserve", NoChains,
     [](SSetup& setup) { return Made(setup, BUFNET_New(g_abData, 100, 1024)); }},
    {"NewNoData", NoChains,
     [](SSetup& setup) {
         int nMarker = 0;
         void* pBuf = &nMarker;
         int nLen = 100;
         bool bMade = Made(setup, BUFNET_NewNoData(pBuf, nLen));
         Check(bMade == (pBuf != &nMarker), "NewNoData writes pBuf exactly when it succeeds");
         return bMade;
     }},
    {"AppendWithoutFill", OneChainWithRoom,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[0], g_abData, 300, 0); }},
    {"AppendWithFill", LongChainWithRoom,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[0], g_abData, 300, 1024); }},
    {"AppendOntoASharedSegment", ChainAndCopy,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[0], g_abData, 300, 1024); }},
    {"Prepend", OneChainWithRoom,
     [](SSetup& setup) { return BUFNET_Prepend(setup.ahChains[0], g_abData, 100); }},
    {"JoinBehind", TwoChains,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[0], setup.ahChains[1]); }},
    {"JoinInFront", TwoChains,
     [](SSetup& setup) { return BUFNET_Prepend(setup.ahChains[0], setup.ahChains[1]); }},
    {"SelfJoin", TwoChains,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[1], setup.ahChains[1]); }},
    {"SelfJoinInFront", TwoChains,
     [](SSetup& setup) { return BUFNET_Prepend(setup.ahChains[1], setup.ahChains[1]); }},
    {"Copy", TwoChains,
     [](SSetup& setup) { return Made(setup, BUFNET_NewCopyFrom(setup.ahChains[1])); }},
    {"TruncateFrontThroughACut", TwoChains,
     [](SSetup& setup) { return BUFNET_TruncateFront(setup.ahChains[1], 8); }},
    {"TruncateFrontInsideASlice", TwoChainsWithASlice,
     [](SSetup& setup) { return BUFNET_TruncateFront(setup.ahChains[1], 2); }},
    {"TruncateSharedChainThroughACut", ChainAndCopy,
     [](SSetup& setup) { return BUFNET_TruncateBack(setup.ahChains[1], 3); }},
    {"TruncateBackThroughACut", TwoChains,
     [](SSetup& setup) { return BUFNET_TruncateBack(setup.ahChains[1], 9); }},
    {"GetContent", TwoChains,
     [](SSetup& setup) {
         return BUFNET_GetContent(setup.ahChains[1], g_listContent) && g_listContent.m_nCount == 3;
     }},
};

// A chain's length and bytes, as text.
void StateOf(Handle hBlock, CState& state) {
    BYTE abBuf[2048];
    int nLen = BUFNET_GetLength(hBlock);
    state.AddInt(nLen).Add(":");
    int nCopied = BUFNET_Memcpy(hBlock, abBuf, static_cast<int>(sizeof(abBuf)));
    for (int i = 0; i < nCopied; ++i) {
        state.AddInt(abBuf[i]).Add(",");
    }
}

void ArmFailure(int nNth) {
    CText<16> value;
    value.AddInt(nNth);
    SetEnvironmentVariableA("BUFNET_TEST_FAIL_ALLOCATION", value.Get());
}

// Unarms it, with one allocation of the library that reads the unset variable, so that the next
// ArmFailure restarts the count even with the same number.
void DisarmFailure() {
    SetEnvironmentVariableA("BUFNET_TEST_FAIL_ALLOCATION", nullptr);
    BUFNET_Delete(BUFNET_New(g_abData, 1, 0));
}

// Run on another thread: copies the chain's first byte, which reads its list and so takes its
// lock (BUFNET_GetLength would not: it reads the length without the lock).
DWORD __stdcall CopyFirstByte(void* pParameter) {
    BYTE bFirst = 0;
    return static_cast<DWORD>(BUFNET_Memcpy(*static_cast<Handle*>(pParameter), &bFirst, 1));
}

// The test build's count of the GCC exception objects alive in Bufnet.dll (its export
// BufnetTestLiveGccExceptions, see gccexceptioncount.cpp).
typedef long (*PFN_LIVE_COUNT)();
PFN_LIVE_COUNT g_pfnLiveGccExceptions = nullptr;

// Microsoft's x64 run-time type information as the runtime reads it for dynamic_cast: the
// complete object locator just before the vtable, the class hierarchy it names and the hierarchy's
// base classes, the class itself first, each with the offsets from the image base of the module
// that holds them. Catch clauses read the throw information's catchable types instead, so a base
// missing from the hierarchy shows only in a cast. Microsoft's runtime then refuses a cast from
// std::exception, a source it cannot find among the bases; Wine's looks for the target alone, so
// under Wine only reading the hierarchy itself shows it.
struct SRttiTypeDescriptor {
    const void* pVtable;
    void* pUndecorated;
    char szName[1];
};

struct SRttiBaseClass {
    int nType;
    unsigned int nContainedBases;
    int nMember;  // the base's offset in the class; then -1 and 0: no virtual base involved
    int nVbTable;
    int nVbOffset;
    unsigned int nAttributes;
    int nHierarchy;
};

struct SRttiHierarchy {
    unsigned int nSignature;
    unsigned int nAttributes;
    unsigned int nBaseClasses;
    int nBaseClassArray;
};

struct SRttiObjectLocator {
    unsigned int nSignature;  // 1: image-relative offsets
    unsigned int nOffset;
    unsigned int nCdOffset;
    int nType;
    int nHierarchy;
    int nSelf;
};

// The hierarchy that the object's vtable describes, as text: each base class's decorated name,
// the number of bases it contains and where it lies, the class itself first.
void DescribeHierarchy(const std::exception& e, CText<256>& text) {
    const SRttiObjectLocator* pLocator =
        (*reinterpret_cast<const SRttiObjectLocator* const* const*>(&e))[-1];
    if (pLocator->nSignature != 1) {
        text.Add("a locator without image-relative offsets");
        return;
    }
    const char* pImage = reinterpret_cast<const char*>(pLocator) - pLocator->nSelf;
    const SRttiHierarchy* pHierarchy =
        reinterpret_cast<const SRttiHierarchy*>(pImage + pLocator->nHierarchy);
    const int* pnBases = reinterpret_cast<const int*>(pImage + pHierarchy->nBaseClassArray);
    for (unsigned int i = 0; i < pHierarchy->nBaseClasses && i < 8; ++i) {
        const SRttiBaseClass* pBase = reinterpret_cast<const SRttiBaseClass*>(pImage + pnBases[i]);
        const SRttiTypeDescriptor* pType =
            reinterpret_cast<const SRttiTypeDescriptor*>(pImage + pBase->nType);
        text.Add(i == 0 ? "" : " ").Add(pType->szName).Add("/").AddInt(pBase->nContainedBases);
        text.Add("@").AddInt(pBase->nMember).Add(",").AddInt(pBase->nVbTable);
    }
}

// std::bad_alloc with its base std::exception, both at the object's start.
const char kBadAllocHierarchy[] = ".?AVbad_alloc@std@@/1@0,-1 .?AVexception@std@@/0@0,-1";

// How the failed call ended, as a catch form saw it.
struct SCaught {
    bool bCaught;
    bool bResult;
    bool bSeesType;  // the form gives the object's type (pszTypeName, bTypeIsBadAlloc, ...)
    const char* pszWhat;
    const char* pszTypeName;
    bool bTypeIsBadAlloc;
    bool bCastsToBadAlloc;  // dynamic_cast from its std::exception gives the same object
    CText<256> hierarchy;   // DescribeHierarchy of the object
};

void Record(SCaught& caught, const std::exception& e) {
    caught.bCaught = true;
    caught.bSeesType = true;
    caught.pszWhat = e.what();
    caught.pszTypeName = typeid(e).name();
    caught.bTypeIsBadAlloc = typeid(e) == typeid(std::bad_alloc);
    caught.bCastsToBadAlloc = static_cast<const void*>(dynamic_cast<const std::bad_alloc*>(&e)) ==
                              static_cast<const void*>(&e);
    caught.hierarchy.Clear();
    DescribeHierarchy(e, caught.hierarchy);
}

SCaught CatchBadAllocRef(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (const std::bad_alloc& e) {
        Record(caught, e);
    }
    return caught;
}

SCaught CatchExceptionRef(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (const std::exception& e) {
        Record(caught, e);
    }
    return caught;
}

SCaught CatchAll(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (...) {
        caught.bCaught = true;  // nothing more to see
    }
    return caught;
}

SCaught CatchByValue(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (std::bad_alloc e) {
        Record(caught, e);
    }
    return caught;
}

SCaught CatchRethrown(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        try {
            caught.bResult = path.pfnCall(setup);
        } catch (...) {
            throw;
        }
    } catch (const std::bad_alloc& e) {
        Record(caught, e);
    }
    return caught;
}

SCaught CatchIntoExceptionPtr(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    std::exception_ptr ptr;
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (...) {
        ptr = std::current_exception();
    }
    if (ptr) {
        try {
            std::rethrow_exception(ptr);
        } catch (const std::bad_alloc& e) {
            Record(caught, e);
        }
    }
    return caught;
}

const char* g_pszFilteredWhat = nullptr;

// Takes Microsoft's C++ exceptions; reads the text of the object (its second pointer).
int FilterMicrosoft(SExceptionPointers* pPointers) {
    const SExceptionRecord* pRecord = pPointers->pRecord;
    if (pRecord->nCode != kMicrosoftException || pRecord->nParameters != 4) {
        return 0;  // EXCEPTION_CONTINUE_SEARCH
    }
    g_pszFilteredWhat = reinterpret_cast<const char* const*>(pRecord->anInformation[1])[1];
    return 1;  // EXCEPTION_EXECUTE_HANDLER
}

// Structured exception handling alone: no object with a destructor lives here.
bool CallUnderExcept(const SPath& path, SSetup& setup, bool& bResult) {
    bool bCaught = false;
    __try {
        bResult = path.pfnCall(setup);
    } __except (FilterMicrosoft(static_cast<SExceptionPointers*>(_exception_info()))) {
        bCaught = true;
    }
    return bCaught;
}

SCaught CatchUnderExcept(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    caught.bCaught = CallUnderExcept(path, setup, caught.bResult);
    caught.pszWhat = g_pszFilteredWhat;
    return caught;
}

struct SCatchForm {
    const char* pszName;
    SCaught (*pfnRun)(const SPath& path, SSetup& setup);
};

const SCatchForm g_aForms[] = {
    {"catch (const std::bad_alloc&)", CatchBadAllocRef},
    {"catch (const std::exception&)", CatchExceptionRef},
    {"catch (...)", CatchAll},
    {"catch (std::bad_alloc) by value", CatchByValue},
    {"throw; then catch (const std::bad_alloc&)", CatchRethrown},
    {"std::exception_ptr, rethrown", CatchIntoExceptionPtr},
    {"__try/__except on 0xE06D7363", CatchUnderExcept},
};
const int kForms = static_cast<int>(sizeof(g_aForms) / sizeof(g_aForms[0]));

// The text that every std::bad_alloc of the library gives; the first seen, to check that it is
// one static text.
const char* g_pszFirstWhat = nullptr;

void Release(SSetup& setup) {
    for (int i = 0; i < setup.nChains; ++i) {
        BUFNET_Delete(setup.ahChains[i]);
    }
    BUFNET_Delete(setup.hMade);
    Destroy(g_listContent);
}

// The chains' states before and after a call: too large for the stack of a program without a C
// runtime, which has no stack probe. (No constructor runs for them either: Clear before use.)
CState g_aBefore[kMaxChains];
CState g_after;

enum EOutcome { OUTCOME_SUCCESS, OUTCOME_RESULT, OUTCOME_BAD_ALLOC, OUTCOME_WRONG };

// Runs the path once with its nNth allocation failing, caught the given way, and checks what
// follows. Gives how the call ended.
EOutcome RunOnce(const SPath& path, int nNth, const SCatchForm& form) {
    SSetup setup = {};
    path.pfnSetup(setup);
    Construct(g_listContent);
    for (int i = 0; i < setup.nChains; ++i) {
        g_aBefore[i].Clear();
        StateOf(setup.ahChains[i], g_aBefore[i]);
    }
    ArmFailure(nNth);
    SCaught caught = form.pfnRun(path, setup);
    DisarmFailure();

    CLine line;
    line.Add(path.pszName).Add(", allocation ").AddInt(nNth).Add(", ").Add(form.pszName);
    EOutcome nOutcome = caught.bResult ? OUTCOME_SUCCESS : OUTCOME_RESULT;
    if (caught.bCaught) {
        nOutcome = OUTCOME_BAD_ALLOC;
        if (g_pszFirstWhat == nullptr) {
            g_pszFirstWhat = caught.pszWhat;
        }
        bool bRight = true;
        line.Add(": caught");
        if (caught.pszWhat != nullptr) {
            // One static text, the same object's at every failure.
            bRight = caught.pszWhat == g_pszFirstWhat && TextEqual(caught.pszWhat, kBadAllocText);
            line.Add(", what() \"").Add(caught.pszWhat).Add("\"");
        }
        if (caught.bSeesType) {
            bRight = bRight && TextEqual(caught.pszTypeName, "class std::bad_alloc") &&
                     caught.bTypeIsBadAlloc && caught.bCastsToBadAlloc &&
                     TextEqual(caught.hierarchy.Get(), kBadAllocHierarchy);
            line.Add(", typeid \"").Add(caught.pszTypeName).Add("\"");
            line.Add(caught.bTypeIsBadAlloc ? " == typeid(std::bad_alloc)" : "");
            line.Add(caught.bCastsToBadAlloc ? ", dynamic_cast to std::bad_alloc" : "");
            line.Add(", hierarchy \"").Add(caught.hierarchy.Get()).Add("\"");
            if (!TextEqual(caught.hierarchy.Get(), kBadAllocHierarchy)) {
                line.Add(", not std::bad_alloc's \"").Add(kBadAllocHierarchy).Add("\"");
            }
        }
        if (!bRight) {
            nOutcome = OUTCOME_WRONG;
        }
        Check(bRight, line.Get());
        Check(setup.hMade == 0, "a call that raised std::bad_alloc made no chain");
    } else {
        line.Add(caught.bResult ? ": succeeded" : ": gave its failure result");
    }
    line.Add("\n");
    line.WriteTo(kStdOutputHandle);

    // GCC's exception was ended, and its object freed, before Microsoft's was raised.
    const long nLive = g_pfnLiveGccExceptions();
    line.Clear();
    line.Add(path.pszName).Add(", allocation ").AddInt(nNth).Add(", ").Add(form.pszName);
    line.Add(": no GCC exception object is left in Bufnet.dll after the call (alive: ");
    line.AddInt(nLive).Add(")");
    Check(nLive == 0, line.Get());

    if (!caught.bResult) {
        for (int i = 0; i < setup.nChains; ++i) {
            g_after.Clear();
            StateOf(setup.ahChains[i], g_after);
            Check(TextEqual(g_after.Get(), g_aBefore[i].Get()),
                  "a failed call leaves the chain's length and bytes as they were");
        }
        Check(LinksHold(g_listContent), "a failed call leaves the container's links whole");
    }
    for (int i = 0; i < setup.nChains; ++i) {
        HANDLE hThread = CreateThread(nullptr, 0, CopyFirstByte, &setup.ahChains[i], 0, nullptr);
        line.Clear();
        line.Add(path.pszName).Add(", allocation ").AddInt(nNth).Add(", ").Add(form.pszName);
        line.Add(": another thread takes chain ").AddInt(i).Add("'s lock at once after the call");
        Check(hThread != nullptr && WaitForSingleObject(hThread, kLockWaitMs) == kWaitObject0,
              line.Get());
        CloseHandle(hThread);
    }
    if (nOutcome != OUTCOME_SUCCESS) {
        // The library keeps working: the same call now succeeds.
        Release(setup);
        setup = SSetup();
        path.pfnSetup(setup);
        Construct(g_listContent);
        Check(path.pfnCall(setup), "the same call succeeds after the failure");
    }
    Release(setup);
    return nOutcome;
}

// The first-chance exceptions of one failure, as a debugger sees them, in order.
const int kMaxSeen = 8;
unsigned long g_anSeenCodes[kMaxSeen];
long g_anSeenLive[kMaxSeen];  // the live GCC exception objects at each
volatile int g_nSeen = -1;    // -1: not watching

long __stdcall RecordFirstChance(SExceptionPointers* pPointers) {
    if (g_nSeen >= 0 && g_nSeen < kMaxSeen) {
        g_anSeenCodes[g_nSeen] = pPointers->pRecord->nCode;
        g_anSeenLive[g_nSeen] = g_pfnLiveGccExceptions();
        g_nSeen = g_nSeen + 1;
    }
    return 0;  // EXCEPTION_CONTINUE_SEARCH
}

// One failure of GetContent's first entry, watched: GCC's throw, libgcc's unwinding to the
// entry's catch, then Microsoft's exception, raised once GCC's object is freed.
void CheckFirstChanceExceptions() {
    void* pHandler = AddVectoredExceptionHandler(1, RecordFirstChance);
    const SPath& path = g_aPaths[sizeof(g_aPaths) / sizeof(g_aPaths[0]) - 1];
    SSetup setup = {};
    path.pfnSetup(setup);
    Construct(g_listContent);
    g_nSeen = 0;
    ArmFailure(1);
    SCaught caught = CatchBadAllocRef(path, setup);
    DisarmFailure();
    int nSeen = g_nSeen;
    g_nSeen = -1;
    RemoveVectoredExceptionHandler(pHandler);
    CLine line;
    line.Add("caller: first-chance exceptions of one failure:");
    for (int i = 0; i < nSeen; ++i) {
        line.Add(" ").AddHex(g_anSeenCodes[i]).Add(" (GCC objects alive: ");
        line.AddInt(g_anSeenLive[i]).Add(")");
    }
    line.Add("\n");
    line.WriteTo(kStdOutputHandle);
    Check(caught.bCaught && nSeen == 3 && g_anSeenCodes[0] == 0x20474343UL &&
              g_anSeenCodes[1] == 0x21474343UL && g_anSeenCodes[2] == kMicrosoftException,
          "one failure shows GCC's throw, GCC's unwinding and Microsoft's exception");
    Check(nSeen == 3 && g_anSeenLive[0] == 1 && g_anSeenLive[1] == 1 && g_anSeenLive[2] == 0,
          "GCC's exception object lives through its throw and unwinding and is freed before "
          "Microsoft's exception is raised");
    Release(setup);
}

int AllocationFailures() {
    Fill(g_abData, 1024, 7);
    // The first call of any export makes the library's manager, which allocates too; that
    // happens here, not inside the first path.
    BUFNET_Quit();
    CLine lineBase;
    lineBase.Add("caller: Bufnet.dll loaded at ");
    lineBase.AddHex(reinterpret_cast<unsigned long long>(GetModuleHandleA("Bufnet.dll"))).Add("\n");
    lineBase.WriteTo(kStdOutputHandle);
    g_pfnLiveGccExceptions = reinterpret_cast<PFN_LIVE_COUNT>(
        GetProcAddress(GetModuleHandleA("Bufnet.dll"), "BufnetTestLiveGccExceptions"));
    if (g_pfnLiveGccExceptions == nullptr) {
        Check(false, "the test build of Bufnet.dll exports BufnetTestLiveGccExceptions");
        Say("caller: checks failed");
        return g_nFailed;
    }
    CheckFirstChanceExceptions();
    int nBadAllocs = 0;
    for (const SPath& path : g_aPaths) {
        int nPathBadAllocs = 0;
        bool bSucceeded = false;
        for (int nNth = 1; nNth <= kMaxAllocations && !bSucceeded; ++nNth) {
            EOutcome nFirst = RunOnce(path, nNth, g_aForms[0]);
            bSucceeded = nFirst == OUTCOME_SUCCESS;
            if (nFirst == OUTCOME_BAD_ALLOC) {
                ++nPathBadAllocs;
                for (int nForm = 1; nForm < kForms; ++nForm) {
                    Check(RunOnce(path, nNth, g_aForms[nForm]) == OUTCOME_BAD_ALLOC,
                          "every catch form takes the same allocation's std::bad_alloc");
                }
            }
        }
        Check(bSucceeded, "the path succeeds once its allocations are passed");
        Check(nPathBadAllocs > 0,
              "the path has a bookkeeping allocation that raises std::bad_alloc");
        CLine line;
        line.Add("caller: ").Add(path.pszName).Add(": ").AddInt(nPathBadAllocs);
        line.Add(" allocations raised std::bad_alloc, each taken by all ").AddInt(kForms);
        line.Add(" catch forms\n");
        line.WriteTo(kStdOutputHandle);
        nBadAllocs += nPathBadAllocs;
    }
    CLine line;
    line.Add("caller: ").AddInt(nBadAllocs).Add(" bookkeeping allocations, ");
    line.AddInt(g_nChecks).Add(" checks, ").AddInt(g_nFailed).Add(" failed\n");
    line.WriteTo(kStdOutputHandle);
    Say(g_nFailed == 0 ? "caller: all checks passed" : "caller: checks failed");
    return g_nFailed;
}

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
    CLine line;
    if (g_nFailed == 0) {
        line.Add("caller: all checks passed (").AddInt(g_nChecks).Add(" checks)\n");
    } else {
        line.Add("caller: ").AddInt(g_nFailed).Add(" of ").AddInt(g_nChecks);
        line.Add(" checks failed\n");
    }
    line.WriteTo(kStdOutputHandle);
    ExitProcess(static_cast<unsigned int>(g_nFailed));
}

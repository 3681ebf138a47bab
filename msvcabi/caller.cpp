// A module of the application as Microsoft's toolchain builds it: compiled by clang for the
// Microsoft ABI, linked by lld-link against Bufnet.lib, with no C runtime. It declares Bufnet's
// exports and the segment container itself, from the types of the interface, the way the
// application's own headers do, and includes none of the library's headers.
//
// Run with Bufnet.dll and a TolvaLib.dll that records its calls (tolvalib.cpp) beside it. It calls
// every export, checks every result, prints one line per failed check and "caller: all checks
// passed" at the end, and exits with the number of failed checks (0: all passed).
//
// "caller allocfail" and "caller allocfail-seh" instead make Bufnet.dll's next allocation fail
// inside BUFNET_GetContent, through the test build's BUFNET_TEST_FAIL_ALLOCATION, and report what
// reaches this module (see "The allocation-failure experiments" below).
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
    Check(TextFind(pszRecord, "CBufnetManager::Initial(unsigned int)|") != nullptr,
          "the log line gives the function's signature");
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

// ---- The allocation-failure experiments. ----
//
// GCC's code throws std::bad_alloc as a structured exception of code 0x20474343, which is not
// Microsoft's C++ exception (0xE06D7363): the catch clauses of an MSVC-built module never match
// it. "allocfail" lets it go: the top-level filter reports it and ends the process, as Windows
// ends a program whose exception nobody handles. "allocfail-seh" tries to catch it with
// __try/__except on that code. If that works, the unwinding must have run Bufnet's own cleanups
// (its lock released, checked from a second thread) and left chain and container as they were.
// A first-chance handler reports every exception on the way and ends the process at the first
// that is neither GCC's throw (0x20474343) nor GCC's unwind to a cleanup (0x21474343); a watchdog
// thread ends it when the call has not come back after kWatchdogMs. Either means the unwinding
// broke down.

const unsigned long kGccException = 0x20474343UL;
const unsigned long kMicrosoftException = 0xE06D7363UL;

long __stdcall ReportUnhandled(SExceptionPointers* pPointers) {
    CLine line;
    SExceptionRecord* pRecord = pPointers->pRecord;
    line.Add("caller: unhandled exception ").AddHex(pRecord->nCode);
    line.Add(" flags ").AddInt(pRecord->nFlags).Add(" parameters ").AddInt(pRecord->nParameters);
    line.Add(pRecord->nCode == kGccException ? " (GCC's C++ exception)" : "");
    line.Add(pRecord->nCode == kMicrosoftException ? " (Microsoft's C++ exception)" : "");
    line.Add("\n");
    line.WriteTo(kStdOutputHandle);
    ExitProcess(70);
}

void ReportResult(bool bResult, const CContent& list) {
    CLine line;
    line.Add("caller: BUFNET_GetContent returned ").Add(bResult ? "true" : "false");
    line.Add(", count ").AddInt(list.m_nCount).Add("\n");
    line.WriteTo(kStdOutputHandle);
}

const unsigned long kGccUnwind = 0x21474343UL;

long __stdcall WatchExceptions(SExceptionPointers* pPointers) {
    static int s_nSeen = 0;
    SExceptionRecord* pRecord = pPointers->pRecord;
    CLine line;
    line.Add("caller: first-chance exception ").AddHex(pRecord->nCode).Add(" at ");
    line.AddHex(reinterpret_cast<unsigned long long>(pRecord->pAddress)).Add("\n");
    line.WriteTo(kStdOutputHandle);
    if ((pRecord->nCode != kGccException && pRecord->nCode != kGccUnwind) || ++s_nSeen > 20) {
        Say("caller: the unwinding broke down");
        ExitProcess(74);
    }
    return 0;  // EXCEPTION_CONTINUE_SEARCH
}

const DWORD kWatchdogMs = 3000;
volatile bool g_bReturned = false;

DWORD __stdcall Watchdog(void*) {
    Sleep(kWatchdogMs);
    if (!g_bReturned) {
        CLine line;
        line.Add("caller: no return from BUFNET_GetContent within ").AddInt(kWatchdogMs);
        line.Add(" ms\n");
        line.WriteTo(kStdOutputHandle);
        Say("caller: the unwinding broke down");
        ExitProcess(75);
    }
    return 0;
}

unsigned long g_nCaughtCode = 0;

int FilterGcc(unsigned long nCode) {
    g_nCaughtCode = nCode;
    return nCode == kGccException ? 1 : 0;  // EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH
}

// Runs BUFNET_GetContent and tells whether a GCC exception left it.
bool GetContentCatching(Handle hBlock, CContent& list, bool& bResult) {
    bool bCaught = false;
    __try {
        bResult = BUFNET_GetContent(hBlock, list);
    } __except (FilterGcc(_exception_code())) {
        bCaught = true;
    }
    return bCaught;
}

DWORD __stdcall ReadLength(void* pParameter) {
    return static_cast<DWORD>(BUFNET_GetLength(*static_cast<Handle*>(pParameter)));
}

int AllocationFailure(bool bCatch) {
    SetUnhandledExceptionFilter(ReportUnhandled);
    BYTE abBytes[8];
    Fill(abBytes, 8, 0);
    Handle hBlock = BUFNET_New(abBytes, 8, 0);
    CContent list;
    Construct(list);
    Say("caller: BUFNET_GetContent with the next allocation failing");
    SetEnvironmentVariableA("BUFNET_TEST_FAIL_ALLOCATION", "1");
    bool bResult = false;
    if (!bCatch) {
        bResult = BUFNET_GetContent(hBlock, list);
        ReportResult(bResult, list);
        return 71;
    }
    AddVectoredExceptionHandler(1, WatchExceptions);
    HANDLE hWatchdog = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    bool bCaught = GetContentCatching(hBlock, list, bResult);
    g_bReturned = true;
    CloseHandle(hWatchdog);
    CLine line;
    line.Add("caller: __except ").Add(bCaught ? "caught " : "did not catch ");
    line.AddHex(g_nCaughtCode).Add("\n");
    line.WriteTo(kStdOutputHandle);
    Check(bCaught && g_nCaughtCode == kGccException, "__except catches GCC's exception");
    Check(list.m_nCount == 0 && LinksHold(list), "the failed append left the container as it was");

    // The chain's lock was released during the unwinding: another thread can read the chain.
    HANDLE hThread = CreateThread(nullptr, 0, ReadLength, &hBlock, 0, nullptr);
    Check(hThread != nullptr && WaitForSingleObject(hThread, 10000) == kWaitObject0,
          "another thread reads the chain after the exception: its lock was released");
    CloseHandle(hThread);
    Check(Holds(hBlock, 8, 0), "the chain keeps its bytes");
    Check(!GetContentCatching(hBlock, list, bResult) && bResult && list.m_nCount == 1 &&
              IsRun(list.m_pHead->pNext->first, 8, 0),
          "the next BUFNET_GetContent succeeds");
    Destroy(list);
    BUFNET_Delete(hBlock);
    Say(g_nFailed == 0 ? "caller: all checks passed" : "caller: checks failed");
    return g_nFailed == 0 ? 72 : 73;
}

bool HasArgument(const char* pszWord) {
    return TextFind(GetCommandLineA(), pszWord) != nullptr;
}

}  // namespace

extern "C" void __stdcall CallerMain() {
    if (HasArgument(" allocfail-seh")) {
        ExitProcess(static_cast<unsigned int>(AllocationFailure(true)));
    }
    if (HasArgument(" allocfail")) {
        ExitProcess(static_cast<unsigned int>(AllocationFailure(false)));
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

// The Windows benchmark of the small calls (bufnet_windows_calls.exe): built by the MinGW cross
// build against Bufnet.dll and run under Wine by scripts/bench.sh --windows.
//
// Each row is a loop of a fixed number of calls, timed with QueryPerformanceCounter; the rows
// take turns, one sample each, for a fixed number of repetitions, and the table gives the median
// time per call with the minimum and maximum. Beside Bufnet's small calls (an 8-byte append into
// spare room, an offset Memcpy of 8 bytes, AddReference + DecReference, GetLength) it times, in
// the same run, what those calls cannot go below on this system:
//   atomic pair       one uncontended compare-and-swap and one exchange on one word (the least
//                     a lock's take and release can cost)
//   critical section  EnterCriticalSection + LeaveCriticalSection of a free critical section
//                     (the lock every chain holds); the try form beside it
//   inline copy 8     8 bytes copied by fixed-size moves, no call
//   CRT memcpy 8      the C runtime's memcpy of 8 bytes, through a pointer that the compiler
//                     cannot see through
// and prints each Bufnet call as a multiple of its floor, with the target it is held to.
//
// Each Bufnet call is timed through both of its names: the GCC name, which MinGW callers link, and
// the Microsoft name, which modules built with Microsoft's compiler link and which leads to an
// entry of its own. Both are found in the loaded Bufnet.dll by name and called through a pointer
// kept in a register, so that the two rows of a call differ in nothing but the function called;
// the table gives each Microsoft name as a multiple of its GCC name, with the target it is held to.
// A build without Microsoft's names times the GCC names alone.
//
// Every row is checked before it is timed: the bytes the appends and copies give, the counts and
// the length. A failed check fails the program (exit code 1). Times are judged by the reader
// only: the targets are printed with the run's ratios, never turned into an exit code.
//
// Usage: bufnet_windows_calls [--smoke] [repetitions]   (default 51 repetitions)
//   --smoke  checks every row and times one short sample of each; its times mean nothing.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"
#include "bufnet/exports/bufnetexports.h"

namespace {

// ---- The calls timed, through each name. ----

enum ENames { NAMES_GCC, NAMES_MSVC, NAMES_COUNT };
const char* const kapszNames[NAMES_COUNT] = {"GCC name", "Microsoft name"};

struct SCalls {
    SBufnetExport<BufnetExportId::AppendingBytes>::Type* pfnAppending = nullptr;
    SBufnetExport<BufnetExportId::MemcpyAt>::Type* pfnMemcpyAt = nullptr;
    SBufnetExport<BufnetExportId::AddReference>::Type* pfnAddReference = nullptr;
    SBufnetExport<BufnetExportId::DecReference>::Type* pfnDecReference = nullptr;
    SBufnetExport<BufnetExportId::GetLength>::Type* pfnGetLength = nullptr;
};
SCalls g_aCalls[NAMES_COUNT];
int g_nNames = 1;  // the names found: the GCC names, and the Microsoft names when both were

// Both names of every export of Bufnet.dll, {Microsoft name, GCC name}, in the build's order.
struct SNamePair {
    const char* pszMsvc;
    const char* pszGcc;
};
#if defined(BUFNET_BENCH_MSVC_NAMES)
const SNamePair kaNamePairs[] = {
#include "bufnet_export_names.inc"
};
#else
const SNamePair kaNamePairs[] = {{nullptr, nullptr}};
#endif

// Export TId through either name: the pair whose GCC name Bufnet.dll gives the address this
// program links for the export. False, with a message, when there is no such pair.
template <typename TId>
bool FindExport(HMODULE hDll, typename SBufnetExport<TId>::Type** ppfnGcc,
                typename SBufnetExport<TId>::Type** ppfnMsvc) {
    typedef typename SBufnetExport<TId>::Type TFunction;
    TFunction* pfnLinked = SBufnetExport<TId>::Address();
    for (const SNamePair& pair : kaNamePairs) {
        if (pair.pszGcc == nullptr) {
            continue;
        }
        FARPROC pGcc = GetProcAddress(hDll, pair.pszGcc);
        if (pGcc == nullptr ||
            reinterpret_cast<void*>(pGcc) != reinterpret_cast<void*>(pfnLinked)) {
            continue;
        }
        // A Microsoft name starts with "?", the export's name and "@": a pair that joins one
        // export's GCC name to another's Microsoft name would time (and call) the wrong function.
        const char* const pszName = SBufnetExport<TId>::szName;
        const std::size_t nName = std::strlen(pszName);
        if (pair.pszMsvc[0] != '?' || std::strncmp(pair.pszMsvc + 1, pszName, nName) != 0 ||
            pair.pszMsvc[1 + nName] != '@') {
            std::printf("CHECK FAILED: %s: its GCC name %s is paired with %s, another's name\n",
                        pszName, pair.pszGcc, pair.pszMsvc);
            return false;
        }
        FARPROC pMsvc = GetProcAddress(hDll, pair.pszMsvc);
        if (pMsvc == nullptr || pMsvc == pGcc) {
            std::printf("CHECK FAILED: %s: no entry of its own under %s\n",
                        SBufnetExport<TId>::szName, pair.pszMsvc);
            return false;
        }
        *ppfnGcc = reinterpret_cast<TFunction*>(pGcc);
        *ppfnMsvc = reinterpret_cast<TFunction*>(pMsvc);
        return true;
    }
    *ppfnGcc = pfnLinked;
#if defined(BUFNET_BENCH_MSVC_NAMES)
    std::printf("CHECK FAILED: %s: its names are not among Bufnet.dll's exports\n",
                SBufnetExport<TId>::szName);
    return false;
#else
    return true;
#endif
}

// Fills g_aCalls; false when a name is missing.
bool FindCalls() {
    HMODULE hDll = GetModuleHandleA("Bufnet.dll");
    if (hDll == nullptr) {
        std::printf("CHECK FAILED: Bufnet.dll is not loaded\n");
        return false;
    }
    SCalls& gcc = g_aCalls[NAMES_GCC];
    SCalls& msvc = g_aCalls[NAMES_MSVC];
    bool bAll =
        FindExport<BufnetExportId::AppendingBytes>(hDll, &gcc.pfnAppending, &msvc.pfnAppending);
    bAll &= FindExport<BufnetExportId::MemcpyAt>(hDll, &gcc.pfnMemcpyAt, &msvc.pfnMemcpyAt);
    bAll &=
        FindExport<BufnetExportId::AddReference>(hDll, &gcc.pfnAddReference, &msvc.pfnAddReference);
    bAll &=
        FindExport<BufnetExportId::DecReference>(hDll, &gcc.pfnDecReference, &msvc.pfnDecReference);
    bAll &= FindExport<BufnetExportId::GetLength>(hDll, &gcc.pfnGetLength, &msvc.pfnGetLength);
#if defined(BUFNET_BENCH_MSVC_NAMES)
    g_nNames = NAMES_COUNT;
#endif
    return bAll;
}

// The append row, as the native benchmark's W7: 8-byte appends into a 64 KiB reserve; when the
// reserve is full the chain is made anew (that cost is spread over the appends and included).
constexpr int kPiece = 8;
constexpr int kReserve = 64 * 1024;
constexpr int kAppends = kReserve / kPiece - 1;  // after the first piece, all land in spare room
// The chain the reads, counts and length are timed on: one node of 64 bytes.
constexpr int kChainLen = 64;

constexpr long kCalls = 1L << 16;       // calls per sample, about a millisecond
constexpr long kSmokeCalls = 1L << 12;  // calls per sample of a smoke run
constexpr int kDefaultRepetitions = 51;

// The source bytes and the destinations, page-aligned so that the placements below can be made.
alignas(4096) BYTE g_arrSrc[2 * kReserve + 4096];
alignas(4096) BYTE g_arrDst[2 * kReserve + 4096];

bool g_bFailed = false;

void Fail(const char* pszRow, const char* pszWhat) {
    std::printf("CHECK FAILED: %s: %s\n", pszRow, pszWhat);
    g_bFailed = true;
}

// An 8-byte copy runs several nanoseconds slower when the source of one copy and the destination
// of the previous one lie a few bytes apart modulo 4096 (the processor takes the load for one that
// depends on the store). Every copying row therefore puts its source and destination 2048 bytes
// apart modulo 4096, wherever the library's buffer lands: the source base for destination pDst,
// and the destination base for source pSrc.
const BYTE* PlacedSource(const BYTE* pDst) {
    std::uintptr_t nDst = reinterpret_cast<std::uintptr_t>(pDst);
    std::uintptr_t nSrc = reinterpret_cast<std::uintptr_t>(g_arrSrc);
    return g_arrSrc + ((nDst - nSrc - 2048) & 4095);
}
BYTE* PlacedDestination(const BYTE* pSrc) {
    std::uintptr_t nSrc = reinterpret_cast<std::uintptr_t>(pSrc);
    std::uintptr_t nDst = reinterpret_cast<std::uintptr_t>(g_arrDst);
    return g_arrDst + ((nSrc + 2048 - nDst) & 4095);
}

// The chain's segments: their number, and the first one's buffer.
int Segments(Handle h, BYTE** ppFirst) {
    CChildPairContainer<BYTE*, int> listContent;
    if (!BUFNET_GetContent(h, listContent) || listContent.IsEmpty()) {
        return 0;
    }
    *ppFirst = listContent.begin()->first;
    return listContent.GetCount();
}

// Keeps a value that the compiler would otherwise drop.
volatile long g_nSink = 0;

// The C runtime's memcpy, called through a pointer the compiler cannot see through.
void* (*volatile g_pfnMemcpy)(void*, const void*, size_t) = &std::memcpy;

// ---- The fixtures: the append chain and its source, the read chain, the floors' state. ----

struct SState {
    Handle hAppend = 0;
    const BYTE* pAppendSrc = nullptr;
    int nAppended = 0;  // pieces appended to hAppend after its first
    Handle hRead = 0;
    BYTE* pReadDst = nullptr;
    BYTE* pCopyDst = nullptr;
    const BYTE* pCopySrc = nullptr;
    std::atomic<long> nWord{0};
    CRITICAL_SECTION cs;
};
SState g_state;

// A new append chain holding the first piece, with its source placed against its buffer.
void NewAppendChain() {
    BUFNET_Delete(g_state.hAppend);
    g_state.hAppend = BUFNET_New(g_arrSrc, kPiece, kReserve);
    BYTE* pBuf = nullptr;
    Segments(g_state.hAppend, &pBuf);
    g_state.pAppendSrc = pBuf != nullptr ? PlacedSource(pBuf) : g_arrSrc;
    g_state.nAppended = 0;
}

// ---- The rows: each runs nCalls calls. ----

// The exchange's result is kept: unused, the compiler may make the exchange a plain store.
void RunAtomicPair(long nCalls) {
    long nSum = 0;
    for (long i = 0; i < nCalls; ++i) {
        long nExpected = 0;
        g_state.nWord.compare_exchange_strong(nExpected, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed);
        nSum += g_state.nWord.exchange(0, std::memory_order_release);
    }
    g_nSink = nSum;
}

void RunCriticalSection(long nCalls) {
    for (long i = 0; i < nCalls; ++i) {
        EnterCriticalSection(&g_state.cs);
        LeaveCriticalSection(&g_state.cs);
    }
}

void RunTryCriticalSection(long nCalls) {
    for (long i = 0; i < nCalls; ++i) {
        if (TryEnterCriticalSection(&g_state.cs)) {
            LeaveCriticalSection(&g_state.cs);
        }
    }
}

void RunInlineCopy(long nCalls) {
    const BYTE* pSrc = g_state.pCopySrc;
    BYTE* pDst = g_state.pCopyDst;
    for (long i = 0; i < nCalls; ++i) {
        const long nAt = (i & (kReserve / kPiece - 1)) * kPiece;
        std::memcpy(pDst + nAt, pSrc + nAt, kPiece);  // a constant size: two moves
        __asm__ __volatile__("" ::: "memory");        // one copy per call, none merged
    }
}

void RunCrtMemcpy(long nCalls) {
    const BYTE* pSrc = g_state.pCopySrc;
    BYTE* pDst = g_state.pCopyDst;
    for (long i = 0; i < nCalls; ++i) {
        const long nAt = (i & (kReserve / kPiece - 1)) * kPiece;
        g_pfnMemcpy(pDst + nAt, pSrc + nAt, kPiece);
    }
}

// Every timed loop of Bufnet's calls starts a cache line of its own, so that the two names' loops
// lie alike: otherwise the same calls run faster in one loop than in the other only for where the
// loop's branches fall.
#define BENCH_ROW_ALIGN __attribute__((aligned(64)))

// The rows of Bufnet's calls take the calls of one name, kept in registers with the chain, as a
// caller's own loop would keep them.
//
// The chain, its source and the count stay in registers between the calls; they are written back
// when the chain is made anew and at the end.
template <int nNames>
BENCH_ROW_ALIGN void RunAppend(long nCalls) {
    auto* const pfnAppending = g_aCalls[nNames].pfnAppending;
    Handle h = g_state.hAppend;
    const BYTE* pSrc = g_state.pAppendSrc;
    int n = g_state.nAppended;
    for (long i = 0; i < nCalls; ++i) {
        ++n;
        pfnAppending(h, pSrc + n * kPiece, kPiece, kReserve);
        if (n == kAppends) {
            NewAppendChain();
            h = g_state.hAppend;
            pSrc = g_state.pAppendSrc;
            n = 0;
        }
    }
    g_state.nAppended = n;
}

template <int nNames>
BENCH_ROW_ALIGN void RunOffsetMemcpy(long nCalls) {
    auto* const pfnMemcpyAt = g_aCalls[nNames].pfnMemcpyAt;
    Handle h = g_state.hRead;
    BYTE* pDst = g_state.pReadDst;
    for (long i = 0; i < nCalls; ++i) {
        const int nOffset = static_cast<int>(i & (kChainLen / kPiece - 1)) * kPiece;
        pfnMemcpyAt(h, nOffset, pDst + (i & (kReserve / kPiece - 1)) * kPiece, kPiece);
    }
}

template <int nNames>
BENCH_ROW_ALIGN void RunRefPair(long nCalls) {
    auto* const pfnAddReference = g_aCalls[nNames].pfnAddReference;
    auto* const pfnDecReference = g_aCalls[nNames].pfnDecReference;
    Handle h = g_state.hRead;
    for (long i = 0; i < nCalls; ++i) {
        pfnAddReference(h, 0);
        pfnDecReference(h, 0);
    }
}

template <int nNames>
BENCH_ROW_ALIGN void RunGetLength(long nCalls) {
    auto* const pfnGetLength = g_aCalls[nNames].pfnGetLength;
    Handle h = g_state.hRead;
    long nSum = 0;
    for (long i = 0; i < nCalls; ++i) {
        nSum += pfnGetLength(h);
    }
    g_nSink = nSum;
}

// A row of Bufnet's calls, through each name.
struct SCallRow {
    const char* pszName;
    void (*afnRun[NAMES_COUNT])(long);
};
const SCallRow kaCallRows[] = {
    {"append 8", {RunAppend<NAMES_GCC>, RunAppend<NAMES_MSVC>}},
    {"offset Memcpy 8", {RunOffsetMemcpy<NAMES_GCC>, RunOffsetMemcpy<NAMES_MSVC>}},
    {"ref pair", {RunRefPair<NAMES_GCC>, RunRefPair<NAMES_MSVC>}},
    {"GetLength", {RunGetLength<NAMES_GCC>, RunGetLength<NAMES_MSVC>}},
};

// ---- The checks: one unit of each row, against what it must give. ----

// Runs a copying row over one whole destination window and compares the window with the source.
bool CopiedWindow(void (*fnRun)(long), const BYTE* pSrc, BYTE* pDst) {
    std::memset(pDst, 0, kReserve);
    fnRun(kReserve / kPiece);
    return std::memcmp(pDst, pSrc, kReserve) == 0;
}

// Bufnet's rows through the calls of one name (kapszNames[nNames]).
void CheckCalls(int nNames) {
    char szRow[64];
    void (*fnAppend)(long) = kaCallRows[0].afnRun[nNames];
    void (*fnOffsetMemcpy)(long) = kaCallRows[1].afnRun[nNames];
    void (*fnRefPair)(long) = kaCallRows[2].afnRun[nNames];
    void (*fnGetLength)(long) = kaCallRows[3].afnRun[nNames];

    // A whole append chain: every piece in the one node, in order.
    NewAppendChain();
    const BYTE* pSrc = g_state.pAppendSrc;
    fnAppend(kAppends - 1);
    BYTE* pBuf = nullptr;
    std::vector<BYTE> vecWant(g_arrSrc, g_arrSrc + kPiece);
    vecWant.insert(vecWant.end(), pSrc + kPiece, pSrc + kReserve);
    std::vector<BYTE> vecGot(kReserve);
    std::snprintf(szRow, sizeof(szRow), "append 8 (%s)", kapszNames[nNames]);
    if (BUFNET_GetLength(g_state.hAppend) != kReserve - kPiece ||
        Segments(g_state.hAppend, &pBuf) != 1 ||
        BUFNET_Memcpy(g_state.hAppend, vecGot.data(), kReserve) != kReserve - kPiece ||
        std::memcmp(vecGot.data(), vecWant.data(), kReserve - kPiece) != 0) {
        Fail(szRow, "the chain is not the pieces in one node");
    }
    fnAppend(1);  // the last piece fills the reserve, and the chain starts over
    if (g_state.nAppended != 0 || BUFNET_GetLength(g_state.hAppend) != kPiece) {
        Fail(szRow, "the full chain was not made anew");
    }

    // Offset reads: each 8-byte window of the read chain, at its place in the destination.
    std::snprintf(szRow, sizeof(szRow), "offset Memcpy 8 (%s)", kapszNames[nNames]);
    BYTE* pReadBuf = nullptr;
    if (Segments(g_state.hRead, &pReadBuf) != 1) {
        Fail(szRow, "the read chain is not one node");
    } else {
        std::memset(g_state.pReadDst, 0, kChainLen);
        fnOffsetMemcpy(kChainLen / kPiece);
        if (std::memcmp(g_state.pReadDst, g_arrSrc, kChainLen) != 0 ||
            g_aCalls[nNames].pfnMemcpyAt(g_state.hRead, kChainLen - 3, g_state.pReadDst, kPiece) !=
                3) {
            Fail(szRow, "the bytes or the count differ");
        }
    }

    std::snprintf(szRow, sizeof(szRow), "ref pair (%s)", kapszNames[nNames]);
    fnRefPair(3);
    if (g_aCalls[nNames].pfnAddReference(g_state.hRead, 0) != 2 ||
        g_aCalls[nNames].pfnDecReference(g_state.hRead, 0) != 1) {
        Fail(szRow, "the count is not back at 1");
    }
    std::snprintf(szRow, sizeof(szRow), "GetLength (%s)", kapszNames[nNames]);
    g_nSink = 0;
    fnGetLength(3);
    if (g_nSink != 3 * kChainLen) {
        Fail(szRow, "the length is not 64");
    }
}

void CheckRows() {
    long nExpected = 0;
    RunAtomicPair(3);
    if (g_state.nWord.load() != 0 || !g_state.nWord.compare_exchange_strong(nExpected, 0)) {
        Fail("atomic pair", "the word is not free after the pairs");
    }
    RunCriticalSection(3);
    RunTryCriticalSection(3);
    if (!TryEnterCriticalSection(&g_state.cs) || g_state.cs.RecursionCount != 1) {
        Fail("critical section", "not free after the pairs");
    } else {
        LeaveCriticalSection(&g_state.cs);
    }
    if (!CopiedWindow(RunInlineCopy, g_state.pCopySrc, g_state.pCopyDst)) {
        Fail("inline copy 8", "the bytes differ");
    }
    if (!CopiedWindow(RunCrtMemcpy, g_state.pCopySrc, g_state.pCopyDst)) {
        Fail("CRT memcpy 8", "the bytes differ");
    }

    for (int nNames = 0; nNames < g_nNames; ++nNames) {
        CheckCalls(nNames);
    }
}

// ---- Timing and the table. ----

struct SRow {
    std::string strName;
    void (*fnRun)(long);
    std::vector<double> vecNs;  // per call, one per repetition
};

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> vec) {
    std::sort(vec.begin(), vec.end());
    const size_t n = vec.size();
    return n % 2 == 1 ? vec[n / 2] : (vec[n / 2 - 1] + vec[n / 2]) / 2;
}

// The source's bytes, the floors' critical section, and the read chain with its destination
// placed against its buffer; false (and a failed check) when the chain cannot be made.
bool SetUp() {
    for (size_t i = 0; i < sizeof(g_arrSrc); ++i) {
        g_arrSrc[i] = static_cast<BYTE>(i * 131 + i / 251);
    }
    InitializeCriticalSection(&g_state.cs);
    g_state.pCopyDst = g_arrDst + kReserve;
    g_state.pCopySrc = PlacedSource(g_state.pCopyDst);
    g_state.hRead = BUFNET_New(g_arrSrc, kChainLen, 0);
    BYTE* pReadBuf = nullptr;
    Segments(g_state.hRead, &pReadBuf);
    g_state.pReadDst = PlacedDestination(pReadBuf != nullptr ? pReadBuf : g_arrSrc);
    if (g_state.hRead == 0) {
        Fail("setup", "BUFNET_New gave 0");
        return false;
    }
    return true;
}

// One warm-up run of each row, then nRepetitions rounds in which every row takes one sample of
// nCalls calls in turn; the fixtures are given back at the end.
void TimeRows(std::vector<SRow>& vecRows, int nRepetitions, long nCalls) {
    NewAppendChain();
    for (SRow& row : vecRows) {
        row.fnRun(nCalls / 4);  // warm-up, not counted
    }
    for (int nRep = 0; nRep < nRepetitions; ++nRep) {
        for (SRow& row : vecRows) {
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            row.fnRun(nCalls);
            QueryPerformanceCounter(&end);
            row.vecNs.push_back(Seconds(start, end) * 1e9 / static_cast<double>(nCalls));
        }
    }
    BUFNET_Delete(g_state.hAppend);
    BUFNET_Delete(g_state.hRead);
    DeleteCriticalSection(&g_state.cs);
}

// The median of the row named strName (0 when there is none).
double MedianOf(const std::vector<SRow>& vecRows, const std::string& strName) {
    for (const SRow& row : vecRows) {
        if (row.strName == strName) {
            return Median(row.vecNs);
        }
    }
    return 0.0;
}

// Every row's median, spread and multiple of the atomic pair.
void PrintTable(const std::vector<SRow>& vecRows, int nRepetitions, long nCalls) {
    std::printf("Windows small calls: ns per call, median (min-max) of %d samples of %ld calls\n",
                nRepetitions, nCalls);
    const double nPair = MedianOf(vecRows, "atomic pair");
    std::printf("%-32s %8s %19s %10s\n", "row", "median", "min-max", "x pair");
    for (const SRow& row : vecRows) {
        const double nMedian = Median(row.vecNs);
        char szSpread[48];
        std::snprintf(szSpread, sizeof(szSpread), "%.2f-%.2f",
                      *std::min_element(row.vecNs.begin(), row.vecNs.end()),
                      *std::max_element(row.vecNs.begin(), row.vecNs.end()));
        std::printf("%-32s %8.2f %19s %10.2f\n", row.strName.c_str(), nMedian, szSpread,
                    nPair > 0 ? nMedian / nPair : 0.0);
    }
}

// The name of the row of call pszCall through the names nNames.
std::string CallRowName(const char* pszCall, int nNames) {
    return std::string(pszCall) + " (" + kapszNames[nNames] + ")";
}

// The calls against their floors, through each name, and each Microsoft name against its GCC
// name, with the targets they are held to (not judged in a smoke run).
void PrintTargets(const std::vector<SRow>& vecRows, bool bSmoke) {
    const double nPair = MedianOf(vecRows, "atomic pair");
    const double nLockCopy =
        MedianOf(vecRows, "critical section") + MedianOf(vecRows, "inline copy 8");
    struct STarget {
        const char* pszCall;
        const char* pszFloor;
        double nFloor;
        double nLimit;
    };
    const STarget arrTargets[] = {
        {"append 8", "(critical section + inline copy 8)", nLockCopy, 1.25},
        {"offset Memcpy 8", "(critical section + inline copy 8)", nLockCopy, 1.35},
        {"ref pair", "atomic pair", nPair, 1.15},
    };
    const char* pszSmoke = " (smoke: not judged)";
    std::printf("\ncalls against their floors (medians of this run)\n");
    for (int nNames = 0; nNames < g_nNames; ++nNames) {
        for (const STarget& target : arrTargets) {
            const std::string strRow = CallRowName(target.pszCall, nNames);
            const double nCall = MedianOf(vecRows, strRow);
            const double nRatio = target.nFloor > 0 ? nCall / target.nFloor : 0.0;
            const char* pszVerdict = nRatio <= target.nLimit ? "  met" : "  MISSED";
            std::printf("%-32s = %5.2f x %-36s target <= %.2f%s\n", strRow.c_str(), nRatio,
                        target.pszFloor, target.nLimit, bSmoke ? pszSmoke : pszVerdict);
        }
    }
    if (g_nNames < NAMES_COUNT) {
        return;
    }
    std::printf("\nMicrosoft names against GCC names (medians of this run)\n");
    for (const SCallRow& callRow : kaCallRows) {
        const double nGcc = MedianOf(vecRows, CallRowName(callRow.pszName, NAMES_GCC));
        const double nMsvc = MedianOf(vecRows, CallRowName(callRow.pszName, NAMES_MSVC));
        const double nRatio = nGcc > 0 ? nMsvc / nGcc : 0.0;
        const double nLimit = std::strcmp(callRow.pszName, "GetLength") == 0 ? 1.15 : 1.05;
        const char* pszVerdict = nRatio <= nLimit ? "  met" : "  MISSED";
        std::printf("%-16s Microsoft name = %5.2f x GCC name (%+.2f ns)   target <= %.2f%s\n",
                    callRow.pszName, nRatio, nMsvc - nGcc, nLimit, bSmoke ? pszSmoke : pszVerdict);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool bSmoke = false;
    int nRepetitions = kDefaultRepetitions;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            bSmoke = true;
        } else if (std::atoi(argv[i]) > 0) {
            nRepetitions = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: bufnet_windows_calls [--smoke] [repetitions]\n");
            return 2;
        }
    }
    if (bSmoke) {
        nRepetitions = 1;
    }
    const long nCalls = bSmoke ? kSmokeCalls : kCalls;

    if (!FindCalls() || !SetUp()) {
        return 1;
    }
    CheckRows();
    if (g_bFailed) {
        return 1;
    }

    std::vector<SRow> vecRows = {
        {"atomic pair", RunAtomicPair, {}},
        {"critical section", RunCriticalSection, {}},
        {"critical section (try)", RunTryCriticalSection, {}},
        {"inline copy 8", RunInlineCopy, {}},
        {"CRT memcpy 8", RunCrtMemcpy, {}},
    };
    // The two names of a call take turns, one sample each, in every round.
    for (const SCallRow& callRow : kaCallRows) {
        for (int nNames = 0; nNames < g_nNames; ++nNames) {
            vecRows.push_back({CallRowName(callRow.pszName, nNames), callRow.afnRun[nNames], {}});
        }
    }
    TimeRows(vecRows, nRepetitions, nCalls);
    PrintTable(vecRows, nRepetitions, nCalls);
    PrintTargets(vecRows, bSmoke);
    if (bSmoke) {
        std::printf("smoke run: every row checked and gave the right bytes; times mean nothing\n");
    }
    return 0;
}

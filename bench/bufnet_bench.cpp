// The side-by-side benchmark: each workload runs through Bufnet's exports, through absl::Cord,
// through std::string and, where it applies, through plain memcpy as the physical limit.
//
// Before anything is timed, every implementation of every workload runs once and its bytes are
// compared with the expected bytes; a mismatch ends the program with status 1 and times nothing.
// The same run counts the heap allocations each implementation makes per unit of work (this
// program replaces the global operator new, which every implementation allocates through).
//
// Implementations alternate in one process (run it with --benchmark_enable_random_interleaving
// and repetitions, as scripts/bench.sh does). At the end the program prints a table of medians
// with the min-max spread and the ratios Bufnet/Cord, Bufnet/string and Bufnet/limit, and writes
// it as CSV to the file named by --table_csv=PATH. --smoke runs every workload for one iteration.
//
// The floor: "W7 floor" times an uncontended compare-and-swap and exchange on one word, the least
// that a call under a lock costs; the last table gives GetLength and the 8-byte append (against
// the floor plus an 8-byte memcpy) as multiples of it, from the same run.
//
// The checked build's cost per call: the same library built with BUFNET_CHECKED_HANDLES is loaded
// beside the ordinary one (its own symbols kept local, so the two never mix); "C GetLength" and
// "C append 8" (the W7 calls) run through both builds, and a second table sets them side by side.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <absl/strings/cord.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"

// ---- Allocation counting: every implementation allocates through these. ----

namespace {
thread_local long t_nAllocations = 0;

void* CountedAlloc(std::size_t nSize) {
    ++t_nAllocations;
    void* p = std::malloc(nSize == 0 ? 1 : nSize);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
}  // namespace

void* operator new(std::size_t nSize) {
    return CountedAlloc(nSize);
}
void* operator new[](std::size_t nSize) {
    return CountedAlloc(nSize);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * 1024;

// ---- Source bytes: a pseudo-random pattern, so that a byte in the wrong place is noticed. ----

constexpr std::size_t kSourceLen = 256u * kMiB + kMiB;

const BYTE* Src() {
    static const BYTE* s_pSource = [] {
        BYTE* p = new BYTE[kSourceLen];
        std::uint64_t nState = 0x9e3779b97f4a7c15ull;
        for (std::size_t i = 0; i < kSourceLen; i += 8) {
            nState += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = nState;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            z ^= z >> 31;
            std::memcpy(p + i, &z, 8);
        }
        return p;
    }();
    return s_pSource;
}

bool g_bSmoke = false;
bool g_bFailed = false;

void Fail(const std::string& strWhat) {
    std::fprintf(stderr, "CHECK FAILED: %s\n", strWhat.c_str());
    g_bFailed = true;
}

// A reusable, pre-faulted destination buffer.
BYTE* Dst(std::size_t nLen) {
    static std::map<std::size_t, BYTE*> s_mapBuffers;
    BYTE*& p = s_mapBuffers[nLen];
    if (p == nullptr) {
        p = new BYTE[nLen];
        std::memset(p, 0, nLen);
    }
    return p;
}

bool SameBytes(const BYTE* p, const BYTE* pExpected, std::size_t nLen) {
    return std::memcmp(p, pExpected, nLen) == 0;
}

// Bufnet helpers.
Handle NewChainOfNodes(const BYTE* p, int nNodeLen, int nNodes) {
    Handle h = BUFNET_New(p, nNodeLen, 0);
    for (int i = 1; i < nNodes; ++i) {
        BUFNET_Appending(h, p + static_cast<std::size_t>(i) * nNodeLen, nNodeLen, 0);
    }
    return h;
}

std::string ChainBytes(Handle h) {
    std::string str(static_cast<std::size_t>(BUFNET_GetLength(h)), '\0');
    BUFNET_Memcpy(h, reinterpret_cast<BYTE*>(&str[0]), static_cast<int>(str.size()));
    return str;
}

int SegmentCount(Handle h) {
    CChildPairContainer<BYTE*, int> listContent;
    BUFNET_GetContent(h, listContent);
    return listContent.GetCount();
}

// Cord helpers.
absl::Cord NewCordOfChunks(const BYTE* p, int nChunkLen, int nChunks) {
    absl::Cord cord;
    for (int i = 0; i < nChunks; ++i) {
        BYTE* pChunk = new BYTE[nChunkLen];
        std::memcpy(pChunk, p + static_cast<std::size_t>(i) * nChunkLen, nChunkLen);
        cord.Append(absl::MakeCordFromExternal(
            absl::string_view(reinterpret_cast<const char*>(pChunk), nChunkLen),
            [pChunk](absl::string_view) { delete[] pChunk; }));
    }
    return cord;
}

std::size_t CopyCordPrefix(const absl::Cord& cord, BYTE* pDst, std::size_t nLen) {
    std::size_t nDone = 0;
    for (absl::string_view chunk : cord.Chunks()) {
        std::size_t n = std::min(chunk.size(), nLen - nDone);
        std::memcpy(pDst + nDone, chunk.data(), n);
        nDone += n;
        if (nDone == nLen) {
            break;
        }
    }
    return nDone;
}

const char* Chars(const BYTE* p) {
    return reinterpret_cast<const char*>(p);
}

// ---- The workloads. Each implementation is one function; a unit is one timed iteration. ----

// W1 stream append: 4 MiB in 64-byte appends with a reserve of 4096, then everything copied out.
constexpr int kW1Len = 4 * kMiB;
constexpr int kW1Piece = 64;
constexpr int kW1Reserve = 4096;

void W1Bufnet(BYTE* pOut) {
    const BYTE* p = Src();
    Handle h = BUFNET_New(p, kW1Piece, kW1Reserve);
    for (int nOff = kW1Piece; nOff < kW1Len; nOff += kW1Piece) {
        BUFNET_Appending(h, p + nOff, kW1Piece, kW1Reserve);
    }
    BUFNET_Memcpy(h, pOut, kW1Len);
    BUFNET_Delete(h);
}

void W1Cord(BYTE* pOut) {
    const BYTE* p = Src();
    absl::Cord cord;
    for (int nOff = 0; nOff < kW1Len; nOff += kW1Piece) {
        cord.Append(absl::string_view(Chars(p + nOff), kW1Piece));
    }
    CopyCordPrefix(cord, pOut, kW1Len);
}

void W1String(BYTE* pOut) {
    const BYTE* p = Src();
    std::string str;
    for (int nOff = 0; nOff < kW1Len; nOff += kW1Piece) {
        str.append(Chars(p + nOff), kW1Piece);
    }
    std::memcpy(pOut, str.data(), str.size());
}

void W1Limit(BYTE* pOut) {
    const BYTE* p = Src();
    BYTE* pStage = Dst(kW1Len + 1);  // pre-allocated, so no growth at all
    for (int nOff = 0; nOff < kW1Len; nOff += kW1Piece) {
        std::memcpy(pStage + nOff, p + nOff, kW1Piece);
    }
    std::memcpy(pOut, pStage, kW1Len);
}

bool CheckW1(void (*fnRun)(BYTE*)) {
    BYTE* pOut = Dst(kW1Len);
    std::memset(pOut, 0, kW1Len);
    fnRun(pOut);
    return SameBytes(pOut, Src(), kW1Len);
}

// W2 framing: 100k messages of 512 bytes. Each becomes a chain, gets a 16-byte header in front,
// has its segments collected (into a collection the caller reuses), and is released.
constexpr int kW2Messages = 100000;
constexpr int kW2MsgLen = 512;
constexpr int kW2HdrLen = 16;

const BYTE* W2Msg(int i) {
    return Src() + static_cast<std::size_t>(i % 8192) * kW2MsgLen;
}
const BYTE* W2Hdr(int i) {
    return Src() + 8u * kMiB + static_cast<std::size_t>(i % 4096) * kW2HdrLen;
}

// Checks one message's segments against header + message; in timed runs only folds them.
template <typename TIter>
bool ConsumeSegments(TIter itBegin, TIter itEnd, int i, bool bCheck, std::uint64_t& nFold) {
    if (!bCheck) {
        for (TIter it = itBegin; it != itEnd; ++it) {
            nFold += static_cast<std::uint64_t>(it->second) + *it->first;
        }
        return true;
    }
    std::string strGot;
    for (TIter it = itBegin; it != itEnd; ++it) {
        strGot.append(Chars(it->first), static_cast<std::size_t>(it->second));
    }
    std::string strWant =
        std::string(Chars(W2Hdr(i)), kW2HdrLen) + std::string(Chars(W2Msg(i)), kW2MsgLen);
    return strGot == strWant;
}

typedef std::vector<std::pair<const BYTE*, std::size_t>> SegmentVector;

bool W2Bufnet(bool bCheck) {
    CChildPairContainer<BYTE*, int> listContent;
    std::uint64_t nFold = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        Handle h = BUFNET_New(W2Msg(i), kW2MsgLen, 0);
        BUFNET_Prepend(h, W2Hdr(i), kW2HdrLen);
        BUFNET_GetContent(h, listContent);
        bOk &= ConsumeSegments(listContent.begin(), listContent.end(), i, bCheck, nFold);
        listContent.Clear();
        BUFNET_Delete(h);
    }
    benchmark::DoNotOptimize(nFold);
    return bOk;
}

bool W2Cord(bool bCheck) {
    SegmentVector vecSegments;
    std::uint64_t nFold = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        absl::Cord cord(absl::string_view(Chars(W2Msg(i)), kW2MsgLen));
        cord.Prepend(absl::string_view(Chars(W2Hdr(i)), kW2HdrLen));
        for (absl::string_view chunk : cord.Chunks()) {
            vecSegments.emplace_back(reinterpret_cast<const BYTE*>(chunk.data()), chunk.size());
        }
        bOk &= ConsumeSegments(vecSegments.begin(), vecSegments.end(), i, bCheck, nFold);
        vecSegments.clear();
    }
    benchmark::DoNotOptimize(nFold);
    return bOk;
}

bool W2String(bool bCheck) {
    SegmentVector vecSegments;
    std::uint64_t nFold = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        std::string str(Chars(W2Msg(i)), kW2MsgLen);
        str.insert(0, Chars(W2Hdr(i)), kW2HdrLen);
        vecSegments.emplace_back(reinterpret_cast<const BYTE*>(str.data()), str.size());
        bOk &= ConsumeSegments(vecSegments.begin(), vecSegments.end(), i, bCheck, nFold);
        vecSegments.clear();
    }
    benchmark::DoNotOptimize(nFold);
    return bOk;
}

bool W2Limit(bool bCheck) {
    SegmentVector vecSegments;
    BYTE* pFrame = Dst(kW2HdrLen + kW2MsgLen);
    std::uint64_t nFold = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        std::memcpy(pFrame, W2Hdr(i), kW2HdrLen);
        std::memcpy(pFrame + kW2HdrLen, W2Msg(i), kW2MsgLen);
        vecSegments.emplace_back(pFrame, kW2HdrLen + kW2MsgLen);
        bOk &= ConsumeSegments(vecSegments.begin(), vecSegments.end(), i, bCheck, nFold);
        vecSegments.clear();
    }
    benchmark::DoNotOptimize(nFold);
    return bOk;
}

// W3 consume: a 4 MiB chain of 16 KiB nodes read from the front in 100-byte records, (a) by
// copying a record out and cutting it off, (b) by offset copies at an advancing offset.
constexpr int kW3Len = 4 * kMiB;
constexpr int kW3NodeLen = 16 * kKiB;
constexpr int kW3Nodes = kW3Len / kW3NodeLen;
constexpr int kW3Record = 100;
constexpr int kW3Records = kW3Len / kW3Record;
constexpr int kW3Consumed = kW3Records * kW3Record;

Handle W3NewChain() {
    return NewChainOfNodes(Src(), kW3NodeLen, kW3Nodes);
}
absl::Cord W3NewCord() {
    return NewCordOfChunks(Src(), kW3NodeLen, kW3Nodes);
}

bool W3aBufnet(Handle h, BYTE* pOut) {
    bool bOk = true;
    for (int r = 0; r < kW3Records; ++r) {
        bOk &= BUFNET_Memcpy(h, pOut + static_cast<std::size_t>(r) * kW3Record, kW3Record) ==
               kW3Record;
        bOk &= BUFNET_TruncateFront(h, kW3Record);
    }
    return bOk;
}

bool W3aCord(absl::Cord& cord, BYTE* pOut) {
    bool bOk = true;
    for (int r = 0; r < kW3Records; ++r) {
        bOk &= CopyCordPrefix(cord, pOut + static_cast<std::size_t>(r) * kW3Record, kW3Record) ==
               kW3Record;
        cord.RemovePrefix(kW3Record);
    }
    return bOk;
}

void W3Limit(BYTE* pOut) {
    const BYTE* p = Src();
    for (int r = 0; r < kW3Records; ++r) {
        std::size_t nOff = static_cast<std::size_t>(r) * kW3Record;
        std::memcpy(pOut + nOff, p + nOff, kW3Record);
    }
}

bool W3bBufnet(Handle h, BYTE* pOut) {
    bool bOk = true;
    for (int r = 0; r < kW3Records; ++r) {
        int nOff = r * kW3Record;
        bOk &= BUFNET_Memcpy(h, nOff, pOut + nOff, kW3Record) == kW3Record;
    }
    return bOk;
}

bool W3bCord(const absl::Cord& cord, BYTE* pOut) {
    bool bOk = true;
    for (int r = 0; r < kW3Records; ++r) {
        std::size_t nOff = static_cast<std::size_t>(r) * kW3Record;
        absl::Cord::CharIterator it = cord.char_begin();
        absl::Cord::Advance(&it, nOff);
        std::size_t nDone = 0;
        while (nDone < kW3Record) {
            absl::string_view chunk = absl::Cord::ChunkRemaining(it);
            std::size_t n = std::min(chunk.size(), kW3Record - nDone);
            std::memcpy(pOut + nOff + nDone, chunk.data(), n);
            nDone += n;
            absl::Cord::Advance(&it, n);
        }
    }
    return bOk;
}

// W4 clone: a 64-node chain (64 KiB in nodes of 1 KiB) copied and released.
constexpr int kW4NodeLen = 1 * kKiB;
constexpr int kW4Nodes = 64;
constexpr int kW4Len = kW4NodeLen * kW4Nodes;

// W5 copy-out: a 256 MiB chain of 1 MiB nodes copied out.
constexpr int kW5NodeLen = 1 * kMiB;
constexpr int kW5Nodes = 256;
constexpr std::size_t kW5Len = static_cast<std::size_t>(kW5NodeLen) * kW5Nodes;

// W6 shared counts: 4 threads on one chain of 4 nodes of 1 KiB (and, to show what each node
// costs, on the same 4 KiB in one node).
constexpr int kW6Threads = 4;
constexpr int kW6NodeLen = 1 * kKiB;
constexpr int kW6Nodes = 4;
constexpr int kW6Len = kW6NodeLen * kW6Nodes;

// W7 small calls: a 1-node chain of 64 bytes; 8-byte appends into a 64 KiB reserve.
constexpr int kW7Len = 64;
constexpr int kW7Piece = 8;
constexpr int kW7Reserve = 64 * kKiB;
constexpr int kW7Appends = kW7Reserve / kW7Piece - 1;  // all of them land in the spare room

// ---- The checked build, loaded beside the ordinary one. ----

// The exports the cost comparison calls, from one build or the other.
struct SLibraryCalls {
    Handle (*pfnNew)(const void*, int, int) = nullptr;
    void (*pfnDelete)(Handle) = nullptr;
    int (*pfnGetLength)(Handle) = nullptr;
    bool (*pfnAppending)(Handle, const void*, int, int) = nullptr;
    int (*pfnMemcpy)(Handle, BYTE*, int) = nullptr;
    bool (*pfnGetContent)(Handle, CChildPairContainer<BYTE*, int>&) = nullptr;
    bool bLoaded = false;
};

const SLibraryCalls& Ordinary() {
    static const SLibraryCalls s_calls = [] {
        SLibraryCalls calls;
        calls.pfnNew = &BUFNET_New;
        calls.pfnDelete = &BUFNET_Delete;
        calls.pfnGetLength = &BUFNET_GetLength;
        calls.pfnAppending =
            static_cast<bool (*)(Handle, const void*, int, int)>(&BUFNET_Appending);
        calls.pfnMemcpy = static_cast<int (*)(Handle, BYTE*, int)>(&BUFNET_Memcpy);
        calls.pfnGetContent = &BUFNET_GetContent;
        calls.bLoaded = true;
        return calls;
    }();
    return s_calls;
}

template <typename T>
void Resolve(void* pLibrary, const char* pszName, T& pfn) {
    pfn = reinterpret_cast<T>(dlsym(pLibrary, pszName));
}

// The exports of the checked build, by their typed (mangled) names; bLoaded false when the
// library or one of them is missing.
const SLibraryCalls& Checked() {
    static const SLibraryCalls s_calls = [] {
        SLibraryCalls calls;
        void* pLibrary = dlopen(BUFNET_CHECKED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (pLibrary == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", BUFNET_CHECKED_LIBRARY, dlerror());
            return calls;
        }
        Resolve(pLibrary, "_Z10BUFNET_NewPKvii", calls.pfnNew);
        Resolve(pLibrary, "_Z13BUFNET_Deletey", calls.pfnDelete);
        Resolve(pLibrary, "_Z16BUFNET_GetLengthy", calls.pfnGetLength);
        Resolve(pLibrary, "_Z16BUFNET_AppendingyPKvii", calls.pfnAppending);
        Resolve(pLibrary, "_Z13BUFNET_MemcpyyPhi", calls.pfnMemcpy);
        Resolve(pLibrary, "_Z17BUFNET_GetContentyR19CChildPairContainerIPhiE", calls.pfnGetContent);
        calls.bLoaded = calls.pfnNew != nullptr && calls.pfnDelete != nullptr &&
                        calls.pfnGetLength != nullptr && calls.pfnAppending != nullptr &&
                        calls.pfnMemcpy != nullptr && calls.pfnGetContent != nullptr;
        return calls;
    }();
    return s_calls;
}

// Where the i-th 8-byte piece of an append run on chain h comes from: base + i * kW7Piece. An
// 8-byte copy runs several nanoseconds slower when its source and the previous copy's destination
// are a few bytes apart modulo 4096 (the processor takes the load for one that depends on the
// store), and where the library's buffer lands differs between two builds. The base is therefore
// chosen so that source and destination are always 2048 bytes apart modulo 4096, in both builds.
const BYTE* PlacedBase(const SLibraryCalls& calls, Handle h) {
    CChildPairContainer<BYTE*, int> listContent;
    calls.pfnGetContent(h, listContent);
    std::uintptr_t nBuf = reinterpret_cast<std::uintptr_t>(listContent.begin()->first);
    std::uintptr_t nSrc = reinterpret_cast<std::uintptr_t>(Src());
    return Src() + ((nBuf - nSrc - 2048) & 4095);
}

// ---- Shared fixtures, built once before timing. ----

struct SFixtures {
    Handle hW3b = 0;
    absl::Cord cordW3b;
    Handle hW4 = 0;
    absl::Cord cordW4;
    std::string strW4;
    Handle hW5 = 0;
    absl::Cord cordW5;
    std::string strW5;
    Handle hW6 = 0;
    Handle hW6One = 0;
    absl::Cord cordW6;
    std::string strW6;
    std::atomic<int> nW6Counter{1};
    Handle hW7 = 0;
    Handle hW7Checked = 0;   // made by the checked build
    Handle hW7Ordinary = 0;  // its twin in the ordinary build
    absl::Cord cordW7;
    std::string strW7;
    std::atomic<int> nW7Counter{1};
    std::atomic<int> nFloorWord{0};  // the floor row's lock word
};

SFixtures& Fx() {
    static SFixtures* s_pFixtures = new SFixtures();
    return *s_pFixtures;
}

void BuildFixtures() {
    SFixtures& fx = Fx();
    const BYTE* p = Src();
    fx.hW3b = W3NewChain();
    fx.cordW3b = W3NewCord();
    fx.hW4 = NewChainOfNodes(p, kW4NodeLen, kW4Nodes);
    fx.cordW4 = absl::Cord(absl::string_view(Chars(p), kW4Len));
    fx.strW4.assign(Chars(p), kW4Len);
    fx.hW5 = NewChainOfNodes(p, kW5NodeLen, kW5Nodes);
    fx.cordW5 = NewCordOfChunks(p, kW5NodeLen, kW5Nodes);
    fx.strW5.assign(Chars(p), kW5Len);
    fx.hW6 = NewChainOfNodes(p, kW6NodeLen, kW6Nodes);
    fx.hW6One = BUFNET_New(p, kW6Len, 0);
    fx.cordW6 = absl::Cord(absl::string_view(Chars(p), kW6Len));
    fx.strW6.assign(Chars(p), kW6Len);
    fx.hW7 = BUFNET_New(p, kW7Len, 0);
    if (Checked().bLoaded) {
        fx.hW7Checked = Checked().pfnNew(p, kW7Len, 0);
        fx.hW7Ordinary = BUFNET_New(p, kW7Len, 0);
    }
    fx.cordW7 = absl::Cord(absl::string_view(Chars(p), kW7Len));
    fx.strW7.assign(Chars(p), kW7Len);
}

// ---- The registry: workloads, implementations, how each is checked and timed. ----

// IMPL_CHECKED, Bufnet's checked build, has a table of its own.
enum EImpl {
    IMPL_BUFNET,
    IMPL_CORD,
    IMPL_STRING,
    IMPL_LIMIT,
    IMPL_COUNT,
    IMPL_CHECKED = IMPL_COUNT
};
const char* const kImplNames[IMPL_COUNT] = {"bufnet", "cord", "string", "limit"};

struct SCase {
    std::string strWorkload;
    EImpl eImpl;
    int nThreads;
    std::function<bool()> fnCheck;                  // runs one unit untimed; true when right
    std::function<void(benchmark::State&)> fnTime;  // the timed loop
    long nCheckAllocations;                         // heap allocations of the checked unit
};

struct SWorkload {
    std::string strName;
    std::string strUnit;  // "ms" per unit of work, or "ns" per call
    std::string strTarget;
};

std::vector<SWorkload>& Workloads() {
    static std::vector<SWorkload> s_vec = {
        {"W1 append", "ms", "cord<=0.85"},
        {"W2 framing", "ms", "cord<=2.0"},
        {"W3a consume", "ms", "cord<=0.7"},
        {"W3b offset", "ms", "cord<=4"},
        {"W4 clone", "us", "string<=1.0"},
        {"W5 copy-out", "ms", "cord<=1.0 limit<=1.2"},
        {"W6 clone x4", "ns", "cord<=8"},
        {"W6 clone1 x4", "ns", "cord<=8"},
        {"W6 refs x4", "ns", "cord<=1.1"},
        {"W7 GetLength", "ns", "<=8ns"},
        {"W7 ref pair", "ns", "cord<=1.2"},
        {"W7 append 8", "ns", "cord<=1.0"},
        {"W7 floor", "ns", ""},
    };
    return s_vec;
}

std::vector<SCase>& Cases() {
    static std::vector<SCase> s_vec;
    return s_vec;
}

void Add(const std::string& strWorkload, EImpl eImpl, std::function<bool()> fnCheck,
         std::function<void(benchmark::State&)> fnTime, int nThreads = 1) {
    Cases().push_back(
        SCase{strWorkload, eImpl, nThreads, std::move(fnCheck), std::move(fnTime), 0});
}

// A timed loop in which each iteration is one call of fnUnit.
template <typename F>
std::function<void(benchmark::State&)> Loop(F fnUnit) {
    return [fnUnit](benchmark::State& state) {
        for (auto _ : state) {
            fnUnit();
        }
    };
}

void DefineCases() {
    SFixtures& fx = Fx();
    const BYTE* p = Src();

    // W1.
    void (*const arrW1[IMPL_COUNT])(BYTE*) = {W1Bufnet, W1Cord, W1String, W1Limit};
    for (int i = 0; i < IMPL_COUNT; ++i) {
        auto fnRun = arrW1[i];
        Add(
            "W1 append", static_cast<EImpl>(i), [fnRun] { return CheckW1(fnRun); },
            Loop([fnRun] { fnRun(Dst(kW1Len)); }));
    }

    // W2.
    bool (*const arrW2[IMPL_COUNT])(bool) = {W2Bufnet, W2Cord, W2String, W2Limit};
    for (int i = 0; i < IMPL_COUNT; ++i) {
        auto fnRun = arrW2[i];
        Add(
            "W2 framing", static_cast<EImpl>(i), [fnRun] { return fnRun(true); },
            Loop([fnRun] { fnRun(false); }));
    }

    // W3a: each unit consumes a fresh chain, built with the timer paused.
    Add(
        "W3a consume", IMPL_BUFNET,
        [] {
            Handle h = W3NewChain();
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            bool bOk =
                W3aBufnet(h, pOut) && SameBytes(pOut, Src(), kW3Consumed) &&
                ChainBytes(h) == std::string(Chars(Src() + kW3Consumed), kW3Len - kW3Consumed);
            BUFNET_Delete(h);
            return bOk;
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                state.PauseTiming();
                Handle h = W3NewChain();
                state.ResumeTiming();
                W3aBufnet(h, Dst(kW3Len));
                BUFNET_Delete(h);
            }
        });
    Add(
        "W3a consume", IMPL_CORD,
        [] {
            absl::Cord cord = W3NewCord();
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            return W3aCord(cord, pOut) && SameBytes(pOut, Src(), kW3Consumed) &&
                   std::string(cord) ==
                       std::string(Chars(Src() + kW3Consumed), kW3Len - kW3Consumed);
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                state.PauseTiming();
                absl::Cord* pCord = new absl::Cord(W3NewCord());
                state.ResumeTiming();
                W3aCord(*pCord, Dst(kW3Len));
                delete pCord;
            }
        });
    auto fnW3Limit = [] {
        BYTE* pOut = Dst(kW3Len);
        std::memset(pOut, 0, kW3Len);
        W3Limit(pOut);
        return SameBytes(pOut, Src(), kW3Consumed);
    };
    Add("W3a consume", IMPL_LIMIT, fnW3Limit, Loop([] { W3Limit(Dst(kW3Len)); }));

    // W3b: offset copies from a chain that stays as it is.
    Add(
        "W3b offset", IMPL_BUFNET,
        [&fx] {
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            return W3bBufnet(fx.hW3b, pOut) && SameBytes(pOut, Src(), kW3Consumed);
        },
        Loop([&fx] { W3bBufnet(fx.hW3b, Dst(kW3Len)); }));
    Add(
        "W3b offset", IMPL_CORD,
        [&fx] {
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            return W3bCord(fx.cordW3b, pOut) && SameBytes(pOut, Src(), kW3Consumed);
        },
        Loop([&fx] { W3bCord(fx.cordW3b, Dst(kW3Len)); }));
    Add("W3b offset", IMPL_LIMIT, fnW3Limit, Loop([] { W3Limit(Dst(kW3Len)); }));

    // W4.
    Add(
        "W4 clone", IMPL_BUFNET,
        [&fx, p] {
            Handle h = BUFNET_NewCopyFrom(fx.hW4);
            bool bOk =
                ChainBytes(h) == std::string(Chars(p), kW4Len) && SegmentCount(h) == kW4Nodes;
            BUFNET_Delete(h);
            return bOk && BUFNET_AddReference(fx.hW4, 0) == 2 &&
                   BUFNET_DecReference(fx.hW4, 0) == 1;
        },
        Loop([&fx] { BUFNET_Delete(BUFNET_NewCopyFrom(fx.hW4)); }));
    Add(
        "W4 clone", IMPL_CORD,
        [&fx, p] {
            absl::Cord cord(fx.cordW4);
            return std::string(cord) == std::string(Chars(p), kW4Len);
        },
        Loop([&fx] {
            absl::Cord cord(fx.cordW4);
            benchmark::DoNotOptimize(cord);
        }));
    Add(
        "W4 clone", IMPL_STRING,
        [&fx, p] {
            std::string str(fx.strW4);
            return str == std::string(Chars(p), kW4Len);
        },
        Loop([&fx] {
            std::string str(fx.strW4);
            benchmark::DoNotOptimize(str.data());
        }));
    Add(
        "W4 clone", IMPL_LIMIT,
        [p] {
            std::memcpy(Dst(kW4Len), p, kW4Len);
            return SameBytes(Dst(kW4Len), p, kW4Len);
        },
        Loop([p] {
            std::memcpy(Dst(kW4Len), p, kW4Len);
            benchmark::ClobberMemory();
        }));

    // W5.
    auto fnW5Check = [p](std::function<void(BYTE*)> fnCopy) {
        BYTE* pOut = Dst(kW5Len);
        std::memset(pOut, 0, kW5Len);
        fnCopy(pOut);
        return SameBytes(pOut, p, kW5Len);
    };
    std::function<void(BYTE*)> arrW5[IMPL_COUNT] = {
        [&fx](BYTE* pOut) { BUFNET_Memcpy(fx.hW5, pOut, static_cast<int>(kW5Len)); },
        [&fx](BYTE* pOut) { CopyCordPrefix(fx.cordW5, pOut, kW5Len); },
        [&fx](BYTE* pOut) { fx.strW5.copy(reinterpret_cast<char*>(pOut), kW5Len); },
        [p](BYTE* pOut) { std::memcpy(pOut, p, kW5Len); }};
    for (int i = 0; i < IMPL_COUNT; ++i) {
        auto fnCopy = arrW5[i];
        Add(
            "W5 copy-out", static_cast<EImpl>(i), [fnW5Check, fnCopy] { return fnW5Check(fnCopy); },
            Loop([fnCopy] {
                fnCopy(Dst(kW5Len));
                benchmark::ClobberMemory();
            }));
    }

    // W6: 4 threads on the same chain.
    Add(
        "W6 clone x4", IMPL_BUFNET,
        [&fx, p] {
            Handle h = BUFNET_NewCopyFrom(fx.hW6);
            bool bOk = ChainBytes(h) == std::string(Chars(p), kW6Len);
            BUFNET_Delete(h);
            return bOk;
        },
        Loop([&fx] { BUFNET_Delete(BUFNET_NewCopyFrom(fx.hW6)); }), kW6Threads);
    // Cord's clone is the same work whatever the chain's node count: one registration per row.
    const auto fnW6CordCheck = [&fx, p] {
        return std::string(absl::Cord(fx.cordW6)) == std::string(Chars(p), kW6Len);
    };
    const auto fnW6CordClone = Loop([&fx] {
        absl::Cord cord(fx.cordW6);
        benchmark::DoNotOptimize(cord);
    });
    Add("W6 clone x4", IMPL_CORD, fnW6CordCheck, fnW6CordClone, kW6Threads);
    Add(
        "W6 clone x4", IMPL_STRING,
        [&fx, p] { return std::string(fx.strW6) == std::string(Chars(p), kW6Len); }, Loop([&fx] {
            std::string str(fx.strW6);
            benchmark::DoNotOptimize(str.data());
        }),
        kW6Threads);
    // The same bytes in one node: how the clone's cost grows with the nodes it must count.
    Add(
        "W6 clone1 x4", IMPL_BUFNET,
        [&fx, p] {
            Handle h = BUFNET_NewCopyFrom(fx.hW6One);
            bool bOk = ChainBytes(h) == std::string(Chars(p), kW6Len) && SegmentCount(h) == 1;
            BUFNET_Delete(h);
            return bOk;
        },
        Loop([&fx] { BUFNET_Delete(BUFNET_NewCopyFrom(fx.hW6One)); }), kW6Threads);
    Add("W6 clone1 x4", IMPL_CORD, fnW6CordCheck, fnW6CordClone, kW6Threads);
    Add(
        "W6 refs x4", IMPL_BUFNET,
        [&fx] {
            return BUFNET_AddReference(fx.hW6, 0) == 2 && BUFNET_DecReference(fx.hW6, 0) == 1;
        },
        Loop([&fx] {
            BUFNET_AddReference(fx.hW6, 0);
            BUFNET_DecReference(fx.hW6, 0);
        }),
        kW6Threads);
    Add(
        "W6 refs x4", IMPL_CORD, [&fx] { return absl::Cord(fx.cordW6) == fx.cordW6; }, Loop([&fx] {
            absl::Cord cord(fx.cordW6);
            benchmark::DoNotOptimize(cord);
        }),
        kW6Threads);
    Add(
        "W6 refs x4", IMPL_LIMIT,
        [&fx] {
            return fx.nW6Counter.fetch_add(1) + 1 == 2 && fx.nW6Counter.fetch_sub(1) - 1 == 1;
        },
        Loop([&fx] {
            fx.nW6Counter.fetch_add(1, std::memory_order_relaxed);
            fx.nW6Counter.fetch_sub(1, std::memory_order_acq_rel);
        }),
        kW6Threads);

    // W7: per call.
    Add(
        "W7 GetLength", IMPL_BUFNET, [&fx] { return BUFNET_GetLength(fx.hW7) == kW7Len; },
        Loop([&fx] { benchmark::DoNotOptimize(BUFNET_GetLength(fx.hW7)); }));
    Add(
        "W7 GetLength", IMPL_CORD, [&fx] { return fx.cordW7.size() == kW7Len; },
        Loop([&fx] { benchmark::DoNotOptimize(fx.cordW7.size()); }));
    Add(
        "W7 GetLength", IMPL_STRING, [&fx] { return fx.strW7.size() == kW7Len; }, Loop([&fx] {
            benchmark::DoNotOptimize(fx.strW7);
            benchmark::DoNotOptimize(fx.strW7.size());
        }));
    Add(
        "W7 ref pair", IMPL_BUFNET,
        [&fx] {
            return BUFNET_AddReference(fx.hW7, 0) == 2 && BUFNET_DecReference(fx.hW7, 0) == 1;
        },
        Loop([&fx] {
            BUFNET_AddReference(fx.hW7, 0);
            BUFNET_DecReference(fx.hW7, 0);
        }));
    Add(
        "W7 ref pair", IMPL_CORD, [&fx] { return absl::Cord(fx.cordW7) == fx.cordW7; }, Loop([&fx] {
            absl::Cord cord(fx.cordW7);
            benchmark::DoNotOptimize(cord);
        }));
    Add(
        "W7 ref pair", IMPL_LIMIT,
        [&fx] {
            return fx.nW7Counter.fetch_add(1) + 1 == 2 && fx.nW7Counter.fetch_sub(1) - 1 == 1;
        },
        Loop([&fx] {
            fx.nW7Counter.fetch_add(1, std::memory_order_relaxed);
            fx.nW7Counter.fetch_sub(1, std::memory_order_acq_rel);
        }));

    // W7 append: each iteration is one 8-byte append into spare room; every kW7Appends appends
    // the container starts over (that cost is spread over the appends and is included).
    const std::string strW7Want(Chars(p), static_cast<std::size_t>(kW7Piece) * (kW7Appends + 1));
    Add(
        "W7 append 8", IMPL_BUFNET,
        [p, strW7Want] {
            Handle h = BUFNET_New(p, kW7Piece, kW7Reserve);
            bool bOk = true;
            for (int i = 1; i <= kW7Appends; ++i) {
                bOk &= BUFNET_Appending(h, p + i * kW7Piece, kW7Piece, kW7Reserve);
            }
            bOk = bOk && ChainBytes(h) == strW7Want && SegmentCount(h) == 1;
            BUFNET_Delete(h);
            return bOk;
        },
        [p](benchmark::State& state) {
            Handle h = BUFNET_New(p, kW7Piece, kW7Reserve);
            int i = 1;
            for (auto _ : state) {
                BUFNET_Appending(h, p + i * kW7Piece, kW7Piece, kW7Reserve);
                if (++i > kW7Appends) {
                    BUFNET_Delete(h);
                    h = BUFNET_New(p, kW7Piece, kW7Reserve);
                    i = 1;
                }
            }
            BUFNET_Delete(h);
        });
    Add(
        "W7 append 8", IMPL_CORD,
        [p, strW7Want] {
            absl::Cord cord;
            for (int i = 0; i <= kW7Appends; ++i) {
                cord.Append(absl::string_view(Chars(p + i * kW7Piece), kW7Piece));
            }
            return std::string(cord) == strW7Want;
        },
        [p](benchmark::State& state) {
            absl::Cord cord;
            int i = 0;
            for (auto _ : state) {
                cord.Append(absl::string_view(Chars(p + i * kW7Piece), kW7Piece));
                if (++i > kW7Appends) {
                    cord.Clear();
                    i = 0;
                }
            }
        });
    Add(
        "W7 append 8", IMPL_STRING,
        [p, strW7Want] {
            std::string str;
            str.reserve(kW7Reserve);
            for (int i = 0; i <= kW7Appends; ++i) {
                str.append(Chars(p + i * kW7Piece), kW7Piece);
            }
            return str == strW7Want;
        },
        [p](benchmark::State& state) {
            std::string str;
            str.reserve(kW7Reserve);
            int i = 0;
            for (auto _ : state) {
                str.append(Chars(p + i * kW7Piece), kW7Piece);
                if (++i > kW7Appends) {
                    str.clear();  // keeps the capacity: the next appends fill room again
                    i = 0;
                }
            }
        });
    Add(
        "W7 append 8", IMPL_LIMIT,
        [p, strW7Want] {
            BYTE* pOut = Dst(kW7Reserve);
            for (int i = 0; i <= kW7Appends; ++i) {
                std::memcpy(pOut + i * kW7Piece, p + i * kW7Piece, kW7Piece);
            }
            return SameBytes(pOut, reinterpret_cast<const BYTE*>(strW7Want.data()),
                             strW7Want.size());
        },
        [p](benchmark::State& state) {
            BYTE* pOut = Dst(kW7Reserve);
            int i = 0;
            for (auto _ : state) {
                std::memcpy(pOut + i * kW7Piece, p + i * kW7Piece, kW7Piece);
                benchmark::ClobberMemory();
                if (++i > kW7Appends) {
                    i = 0;
                }
            }
        });

    // The floor of a locked call: what taking and giving back a free lock cannot avoid, one
    // compare-and-swap and one exchange on one word, with nothing else.
    Add(
        "W7 floor", IMPL_LIMIT,
        [&fx] {
            int nExpected = 0;
            bool bTaken = fx.nFloorWord.compare_exchange_strong(nExpected, 1);
            return bTaken && fx.nFloorWord.exchange(0) == 1;
        },
        Loop([&fx] {
            int nExpected = 0;
            fx.nFloorWord.compare_exchange_strong(nExpected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed);
            fx.nFloorWord.exchange(0, std::memory_order_release);
        }));

    // The checked build's cost: GetLength and 8-byte appends through either build's exports,
    // called the same way (through a function pointer), with the appends' sources placed alike.
    if (!Checked().bLoaded) {
        Fail("the checked build could not be loaded");
        return;
    }
    for (EImpl eImpl : {IMPL_BUFNET, IMPL_CHECKED}) {
        const SLibraryCalls& calls = eImpl == IMPL_CHECKED ? Checked() : Ordinary();
        Handle hW7 = eImpl == IMPL_CHECKED ? fx.hW7Checked : fx.hW7Ordinary;
        Add(
            "C GetLength", eImpl, [&calls, hW7] { return calls.pfnGetLength(hW7) == kW7Len; },
            Loop([&calls, hW7] { benchmark::DoNotOptimize(calls.pfnGetLength(hW7)); }));
        Add(
            "C append 8", eImpl,
            [p, &calls] {
                Handle h = calls.pfnNew(p, kW7Piece, kW7Reserve);
                const BYTE* pBase = PlacedBase(calls, h);
                bool bOk = true;
                for (int i = 1; i <= kW7Appends; ++i) {
                    bOk &= calls.pfnAppending(h, pBase + i * kW7Piece, kW7Piece, kW7Reserve);
                }
                std::string strWant = std::string(Chars(p), kW7Piece) +
                                      std::string(Chars(pBase + kW7Piece), kW7Piece * kW7Appends);
                std::string strBytes(strWant.size() + 1, '\0');
                int nCopied = calls.pfnMemcpy(h, reinterpret_cast<BYTE*>(&strBytes[0]),
                                              static_cast<int>(strBytes.size()));
                strBytes.resize(static_cast<std::size_t>(nCopied));
                calls.pfnDelete(h);
                return bOk && strBytes == strWant;
            },
            [p, &calls](benchmark::State& state) {
                Handle h = calls.pfnNew(p, kW7Piece, kW7Reserve);
                const BYTE* pBase = PlacedBase(calls, h);
                int i = 1;
                for (auto _ : state) {
                    calls.pfnAppending(h, pBase + i * kW7Piece, kW7Piece, kW7Reserve);
                    if (++i > kW7Appends) {
                        calls.pfnDelete(h);
                        h = calls.pfnNew(p, kW7Piece, kW7Reserve);
                        pBase = PlacedBase(calls, h);
                        i = 1;
                    }
                }
                calls.pfnDelete(h);
            });
    }
}

// ---- Results: every repetition's time per unit, gathered from the runs. ----

class CTableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& vecRuns) override {
        for (const Run& run : vecRuns) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_mapTimes[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
                auto itAllocs = run.counters.find("allocs");
                if (itAllocs != run.counters.end()) {
                    m_mapAllocs[run.run_name.function_name] = itAllocs->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(vecRuns);
    }

    // Nanoseconds per unit of every repetition of one benchmark.
    const std::vector<double>* TimesOf(const std::string& strName) const {
        auto it = m_mapTimes.find(strName);
        return it == m_mapTimes.end() ? nullptr : &it->second;
    }

    // Heap allocations per unit in the last repetition of one benchmark, or -1.
    double AllocsOf(const std::string& strName) const {
        auto it = m_mapAllocs.find(strName);
        return it == m_mapAllocs.end() ? -1 : it->second;
    }

private:
    std::map<std::string, std::vector<double>> m_mapTimes;
    std::map<std::string, double> m_mapAllocs;
};

std::string BenchName(const std::string& strWorkload, EImpl eImpl) {
    return strWorkload + "/" + (eImpl == IMPL_CHECKED ? "checked" : kImplNames[eImpl]);
}

double Median(std::vector<double> vec) {
    std::sort(vec.begin(), vec.end());
    std::size_t n = vec.size();
    return n % 2 == 1 ? vec[n / 2] : (vec[n / 2 - 1] + vec[n / 2]) / 2;
}

// Whether a ratio target like "cord<=0.85 limit<=1.2" or "<=8ns" holds.
bool TargetMet(const std::string& strTarget, const std::map<std::string, double>& mapRatios,
               double nBufnetNs) {
    std::size_t nPos = 0;
    bool bMet = true;
    while (nPos < strTarget.size()) {
        std::size_t nEnd = strTarget.find(' ', nPos);
        std::string strTerm =
            strTarget.substr(nPos, nEnd == std::string::npos ? nEnd : nEnd - nPos);
        std::size_t nOp = strTerm.find("<=");
        std::string strWhat = strTerm.substr(0, nOp);
        double nBound = std::atof(strTerm.c_str() + nOp + 2);
        if (strWhat.empty()) {
            bMet &= nBufnetNs <= nBound;
        } else {
            auto it = mapRatios.find(strWhat);
            bMet &= it != mapRatios.end() && it->second <= nBound;
        }
        nPos = nEnd == std::string::npos ? strTarget.size() : nEnd + 1;
    }
    return bMet;
}

// The checked build against the ordinary one, per call: medians, the difference and the ratio.
void PrintCheckedTable(const CTableReporter& reporter) {
    std::printf(
        "\nchecked build (BUFNET_CHECKED_HANDLES) against the ordinary build, ns per call\n");
    std::printf("%-13s | %-26s %-26s %8s %8s\n", "workload", "ordinary median [min-max]",
                "checked median [min-max]", "+ns", "ratio");
    for (const char* pszWorkload : {"C GetLength", "C append 8"}) {
        const std::vector<double>* pOrdinary =
            reporter.TimesOf(BenchName(pszWorkload, IMPL_BUFNET));
        const std::vector<double>* pChecked =
            reporter.TimesOf(BenchName(pszWorkload, IMPL_CHECKED));
        if (pOrdinary == nullptr || pChecked == nullptr || pOrdinary->empty() ||
            pChecked->empty()) {
            std::printf("%-13s | n/a\n", pszWorkload);
            continue;
        }
        double arrMedian[2] = {Median(*pOrdinary), Median(*pChecked)};
        char aszCell[2][64];
        const std::vector<double>* apTimes[2] = {pOrdinary, pChecked};
        for (int i = 0; i < 2; ++i) {
            std::snprintf(aszCell[i], sizeof(aszCell[i]), "%.4g [%.4g-%.4g]", arrMedian[i],
                          *std::min_element(apTimes[i]->begin(), apTimes[i]->end()),
                          *std::max_element(apTimes[i]->begin(), apTimes[i]->end()));
        }
        std::printf("%-13s | %-26s %-26s %8.2f %8.3f\n", pszWorkload, aszCell[0], aszCell[1],
                    arrMedian[1] - arrMedian[0],
                    arrMedian[0] > 0 ? arrMedian[1] / arrMedian[0] : 0.0);
    }
}

// The small calls as multiples of the floor (an uncontended compare-and-swap and exchange on one
// word, what a locked call cannot avoid), from the medians of this run; the 8-byte append against
// the floor plus an 8-byte memcpy (the limit of its workload).
void PrintFloorTable(const CTableReporter& reporter) {
    auto fnMedian = [&reporter](const char* pszWorkload, EImpl eImpl) {
        const std::vector<double>* pTimes = reporter.TimesOf(BenchName(pszWorkload, eImpl));
        return pTimes == nullptr || pTimes->empty() ? 0.0 : Median(*pTimes);
    };
    const double nFloor = fnMedian("W7 floor", IMPL_LIMIT);
    const double nCopy = fnMedian("W7 append 8", IMPL_LIMIT);
    const double nLength = fnMedian("W7 GetLength", IMPL_BUFNET);
    const double nAppend = fnMedian("W7 append 8", IMPL_BUFNET);
    std::printf("\nsmall calls against the floor (CAS + exchange on one word), medians in ns\n");
    if (nFloor <= 0 || nCopy <= 0 || nLength <= 0 || nAppend <= 0) {
        std::printf("n/a\n");
        return;
    }
    std::printf("floor %.3g, memcpy 8 %.3g\n", nFloor, nCopy);
    std::printf("%-13s %8.3g ns = %6.2f x floor\n", "W7 GetLength", nLength, nLength / nFloor);
    std::printf("%-13s %8.3g ns = %6.2f x (floor + memcpy 8)\n", "W7 append 8", nAppend,
                nAppend / (nFloor + nCopy));
}

void PrintTable(const CTableReporter& reporter, const std::string& strCsvPath) {
    FILE* pCsv = strCsvPath.empty() ? nullptr : std::fopen(strCsvPath.c_str(), "w");
    if (pCsv != nullptr) {
        std::fprintf(pCsv, "workload,unit");
        for (const char* pszImpl : kImplNames) {
            std::fprintf(pCsv, ",%s_median,%s_min,%s_max", pszImpl, pszImpl, pszImpl);
        }
        std::fprintf(pCsv, ",bufnet/cord,bufnet/string,bufnet/limit,target,met\n");
    }
    std::printf("\n%-13s %4s | %-30s| %-30s| %-30s| %-30s| %8s %8s %8s | %-20s %s\n", "workload",
                "unit", "bufnet median [min-max]", "cord", "string", "limit", "b/cord", "b/string",
                "b/limit", "target", "met");
    for (const SWorkload& workload : Workloads()) {
        double nScale = workload.strUnit == "ms" ? 1e6 : workload.strUnit == "us" ? 1e3 : 1.0;
        double arrMedian[IMPL_COUNT] = {0, 0, 0, 0};
        std::printf("%-13s %4s |", workload.strName.c_str(), workload.strUnit.c_str());
        if (pCsv != nullptr) {
            std::fprintf(pCsv, "%s,%s", workload.strName.c_str(), workload.strUnit.c_str());
        }
        for (int i = 0; i < IMPL_COUNT; ++i) {
            const std::vector<double>* pTimes =
                reporter.TimesOf(BenchName(workload.strName, static_cast<EImpl>(i)));
            if (pTimes == nullptr || pTimes->empty()) {
                std::printf(" %-29s|", "n/a");
                if (pCsv != nullptr) {
                    std::fprintf(pCsv, ",,,");
                }
                continue;
            }
            arrMedian[i] = Median(*pTimes);
            double nMin = *std::min_element(pTimes->begin(), pTimes->end());
            double nMax = *std::max_element(pTimes->begin(), pTimes->end());
            char szCell[64];
            std::snprintf(szCell, sizeof(szCell), "%.4g [%.4g-%.4g]", arrMedian[i] / nScale,
                          nMin / nScale, nMax / nScale);
            std::printf(" %-29s|", szCell);
            if (pCsv != nullptr) {
                std::fprintf(pCsv, ",%.6g,%.6g,%.6g", arrMedian[i] / nScale, nMin / nScale,
                             nMax / nScale);
            }
        }
        std::map<std::string, double> mapRatios;
        for (int i = IMPL_CORD; i < IMPL_COUNT; ++i) {
            bool bHave = arrMedian[IMPL_BUFNET] > 0 && arrMedian[i] > 0;
            double nRatio = bHave ? arrMedian[IMPL_BUFNET] / arrMedian[i] : 0;
            if (bHave) {
                mapRatios[kImplNames[i]] = nRatio;
                std::printf(" %8.3f", nRatio);
            } else {
                std::printf(" %8s", "n/a");
            }
            if (pCsv != nullptr) {
                if (bHave) {
                    std::fprintf(pCsv, ",%.4f", nRatio);
                } else {
                    std::fprintf(pCsv, ",");
                }
            }
        }
        bool bMet = TargetMet(workload.strTarget, mapRatios, arrMedian[IMPL_BUFNET]);
        // A smoke run's times mean nothing, so it judges no target; a row without one neither.
        const char* pszMet = g_bSmoke || workload.strTarget.empty() ? "-" : bMet ? "yes" : "NO";
        std::printf(" | %-20s %s\n", workload.strTarget.c_str(), pszMet);
        if (pCsv != nullptr) {
            std::fprintf(pCsv, ",%s,%s\n", workload.strTarget.c_str(),
                         g_bSmoke ? ""
                         : bMet   ? "yes"
                                  : "no");
        }
    }
    if (pCsv != nullptr) {
        std::fclose(pCsv);
    }
    std::printf("\nheap allocations per unit (timed loop; W3a includes building its chain)\n");
    std::printf("%-13s | %10s %10s %10s %10s\n", "workload", "bufnet", "cord", "string", "limit");
    for (const SWorkload& workload : Workloads()) {
        std::printf("%-13s |", workload.strName.c_str());
        for (int i = 0; i < IMPL_COUNT; ++i) {
            double nAllocs = reporter.AllocsOf(BenchName(workload.strName, static_cast<EImpl>(i)));
            if (nAllocs < 0) {
                std::printf(" %10s", "n/a");
            } else {
                std::printf(" %10.6g", nAllocs);
            }
        }
        std::printf("\n");
    }
    PrintCheckedTable(reporter);
    PrintFloorTable(reporter);
}

}  // namespace

int main(int argc, char** argv) {
    std::string strCsvPath;
    std::vector<char*> vecArgs;
    for (int i = 0; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "--smoke") {
            g_bSmoke = true;
        } else if (strArg.rfind("--table_csv=", 0) == 0) {
            strCsvPath = strArg.substr(12);
        } else {
            vecArgs.push_back(argv[i]);
        }
    }
    int nArgs = static_cast<int>(vecArgs.size());
    benchmark::Initialize(&nArgs, vecArgs.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, vecArgs.data())) {
        return 2;
    }

    BuildFixtures();
    DefineCases();

    // Every implementation must produce the right bytes before anything is timed.
    std::printf(
        "checking every implementation (heap allocations of the checked unit, checks'\n"
        "own strings included, in brackets):\n");
    for (SCase& oneCase : Cases()) {
        long nBefore = t_nAllocations;
        bool bOk = oneCase.fnCheck();
        oneCase.nCheckAllocations = t_nAllocations - nBefore;
        std::printf("  %-26s %s [%ld]\n", BenchName(oneCase.strWorkload, oneCase.eImpl).c_str(),
                    bOk ? "ok" : "WRONG BYTES", oneCase.nCheckAllocations);
        if (!bOk) {
            Fail(BenchName(oneCase.strWorkload, oneCase.eImpl));
        }
    }
    if (g_bFailed) {
        return 1;
    }

    for (SCase& oneCase : Cases()) {
        // Counts the allocations of the timed loop on each thread (and of any set-up done with
        // the timer paused inside it) per unit; the threads' counts are averaged.
        auto fnTime = oneCase.fnTime;
        auto fnCounted = [fnTime](benchmark::State& state) {
            long nBefore = t_nAllocations;
            fnTime(state);
            state.counters["allocs"] = benchmark::Counter(
                static_cast<double>(t_nAllocations - nBefore) /
                    static_cast<double>(state.iterations() > 0 ? state.iterations() : 1),
                benchmark::Counter::kAvgThreads);
        };
        benchmark::internal::Benchmark* pBench = benchmark::RegisterBenchmark(
            BenchName(oneCase.strWorkload, oneCase.eImpl).c_str(), fnCounted);
        pBench->UseRealTime()->Unit(benchmark::kNanosecond);
        if (oneCase.nThreads > 1) {
            pBench->Threads(oneCase.nThreads);
        }
        if (g_bSmoke) {
            pBench->Iterations(1);
        } else {
            pBench->MinTime(0.03);
        }
    }

    CTableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter, strCsvPath);
    benchmark::Shutdown();
    if (Fx().hW7Checked != 0) {
        Checked().pfnDelete(Fx().hW7Checked);  // the checked build reports chains left live
        BUFNET_Delete(Fx().hW7Ordinary);
    }
    return g_bFailed ? 1 : 0;
}

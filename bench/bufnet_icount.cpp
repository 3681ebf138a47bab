// The instruction-count benchmark: each single-call workload of the timed benchmark, and every
// export once, run under callgrind (scripts/bench.sh --instructions runs it so).
//
// Each row prepares its fixture uncounted, then counts exactly its timed part: the counters are
// zeroed, collection is switched on for the part and off again, and the counts are dumped under
// the row's name followed by "@" and the number of units it ran (the script divides). The calls
// and the loop around them are counted; preparation and clean-up are not. Every row also checks
// what its calls gave: a wrong result ends the program with status 1, so a row cannot count work
// that did not happen. Outside callgrind the program runs the same rows and checks, and counts
// nothing. The workloads it shares with the timed benchmark (W1, W3a, W3b, W7 append) are the same
// functions, from bufnet_workloads.h, so that both programs measure the same work.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"
#include "bufnet_workloads.h"
#include "checked_loader.h"
#include "source_bytes.h"

namespace {

// Source bytes: the pattern, over more than the rows read.
constexpr int kSourceLen = 8 * kMiB;
const BYTE* Src() {
    static const BYTE* s_pSource = NewPatternBytes(kSourceLen);
    return s_pSource;
}

BYTE* Dst() {
    static BYTE* s_pDst = [] {
        BYTE* p = new BYTE[kSourceLen];
        std::memset(p, 0, kSourceLen);
        return p;
    }();
    return s_pDst;
}

bool g_bFailed = false;

void Check(bool bOk, const char* pszRow, const char* pszWhat) {
    if (!bOk) {
        std::fprintf(stderr, "CHECK FAILED in %s: %s\n", pszRow, pszWhat);
        g_bFailed = true;
    }
}

// One row: fnSetup prepares (uncounted), fnBody is counted and runs nUnits units, fnTeardown
// checks and cleans up (uncounted).
struct SRow {
    std::string strName;
    long nUnits;
    std::function<void()> fnSetup;
    std::function<void()> fnBody;
    std::function<void()> fnTeardown;
};

// Per-row state shared by a row's three parts.
struct SState {
    Handle h = 0;
    Handle hSrc = 0;
    std::vector<Handle> vecHandles;
    bool bOk = true;
    int nResult = 0;
};
SState g_state;

constexpr int kCalls = 4096;  // units of a row of single calls

std::vector<SRow> Rows() {
    // The rows' lambdas name the state through s without capturing it (a reference to a global
    // needs no capture), so that their counted code reads it as the global it is, at a fixed
    // address, and a captured pointer adds no load to the counts.
    SState& s = g_state;
    const BYTE* p = Src();
    std::vector<SRow> vecRows;
    auto fnNone = [] {};

    // ---- The workloads. ----
    // W7 append: 8-byte appends into spare room, one 64 KiB reserve filled.
    vecRows.push_back({"append 8 into spare room", kW7Appends,
                       [p] { s.h = BUFNET_New(p, kW7Piece, kW7Reserve); },
                       [p] { s.bOk = W7AppendPieces(s.h, p); },
                       [p] {
                           Check(s.bOk && SegmentCount(s.h) == 1 &&
                                     ChainBytes(s.h) == std::string(Chars(p), kW7Reserve),
                                 "append 8", "bytes or segments");
                           BUFNET_Delete(s.h);
                       }});

    // W1 stream append.
    vecRows.push_back({"4 MiB in 64-byte appends, copied out", kW1Len / kW1Piece, fnNone,
                       [p] { s.nResult = W1Bufnet(p, Dst()); },
                       [p] {
                           Check(s.nResult == kW1Len && std::memcmp(Dst(), p, kW1Len) == 0,
                                 "stream append", "bytes copied out");
                       }});

    // W3a consume: the chain's last give-back is counted too.
    vecRows.push_back({"consume 100-byte records, 16 KiB nodes", kW3Records,
                       [p] { s.h = NewChainOfNodes(p, kW3NodeLen, kW3Nodes); },
                       [] {
                           s.bOk = W3aBufnet(s.h, Dst());
                           s.nResult = BUFNET_GetLength(s.h);
                           BUFNET_Delete(s.h);
                       },
                       [p] {
                           Check(s.bOk && s.nResult == kW3Len - kW3Consumed &&
                                     std::memcmp(Dst(), p, kW3Consumed) == 0,
                                 "consume", "records");
                       }});

    vecRows.push_back({"GetLength", kCalls, [p] { s.h = BUFNET_New(p, 64, 0); },
                       [] {
                           int nSum = 0;
                           for (int i = 0; i < kCalls; ++i) {
                               nSum += BUFNET_GetLength(s.h);
                           }
                           s.nResult = nSum;
                       },
                       [] {
                           Check(s.nResult == 64 * kCalls, "GetLength", "length");
                           BUFNET_Delete(s.h);
                       }});

    // W3b offset.
    vecRows.push_back({"offset Memcpy of 100 bytes, advancing", kW3Records,
                       [p] { s.h = NewChainOfNodes(p, kW3NodeLen, kW3Nodes); },
                       [] { s.bOk = W3bBufnet(s.h, Dst()); },
                       [p] {
                           Check(s.bOk && std::memcmp(Dst(), p, kW3Consumed) == 0, "offset Memcpy",
                                 "records");
                           BUFNET_Delete(s.h);
                       }});

    vecRows.push_back({"AddReference + DecReference", kCalls, [p] { s.h = BUFNET_New(p, 64, 0); },
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_AddReference(s.h, 0) == 2;
                               bOk &= BUFNET_DecReference(s.h, 0) == 1;
                           }
                           s.bOk = bOk;
                       },
                       [] {
                           Check(s.bOk, "reference pair", "counts");
                           BUFNET_Delete(s.h);
                       }});

    constexpr int kClones = 1024;
    vecRows.push_back({"NewCopyFrom of 64 nodes, then Delete", kClones,
                       [p] { s.h = NewChainOfNodes(p, kKiB, 64); },
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kClones; ++i) {
                               Handle hCopy = BUFNET_NewCopyFrom(s.h);
                               bOk &= hCopy != 0;
                               BUFNET_Delete(hCopy);
                           }
                           s.bOk = bOk;
                       },
                       [] {
                           Check(s.bOk && BUFNET_AddReference(s.h, 0) == 2, "clone", "copies");
                           BUFNET_DecReference(s.h, 0);
                           BUFNET_Delete(s.h);
                       }});

    constexpr int kMessages = 4096;
    vecRows.push_back({"message: New 512, Prepend 16, GetContent, Delete", kMessages, fnNone,
                       [p] {
                           CChildPairContainer<BYTE*, int> listContent;
                           int nSegments = 0;
                           for (int i = 0; i < kMessages; ++i) {
                               Handle h = BUFNET_New(p + (i % 1024) * 512, 512, 0);
                               BUFNET_Prepend(h, p + 4 * kMiB + (i % 1024) * 16, 16);
                               BUFNET_GetContent(h, listContent);
                               nSegments += listContent.GetCount();
                               listContent.Clear();
                               BUFNET_Delete(h);
                           }
                           s.nResult = nSegments;
                       },
                       [] { Check(s.nResult == 2 * kMessages, "framing", "segments"); }});

    // ---- The checked build. ----
    vecRows.push_back({"checked GetLength", kCalls, [p] { s.h = CheckedCalls().pfnNew(p, 64, 0); },
                       [] {
                           int (*pfnGetLength)(Handle) = CheckedCalls().pfnGetLength;
                           int nSum = 0;
                           for (int i = 0; i < kCalls; ++i) {
                               nSum += pfnGetLength(s.h);
                           }
                           s.nResult = nSum;
                       },
                       [] {
                           Check(s.nResult == 64 * kCalls, "checked GetLength", "length");
                           CheckedCalls().pfnDelete(s.h);
                       }});
    vecRows.push_back({"checked append 8 into spare room", kW7Appends,
                       [p] { s.h = CheckedCalls().pfnNew(p, kW7Piece, kW7Reserve); },
                       [p] { s.bOk = W7AppendPieces(CheckedCalls(), s.h, p); },
                       [] {
                           Check(s.bOk && CheckedCalls().pfnGetLength(s.h) == kW7Reserve,
                                 "checked append 8", "length");
                           CheckedCalls().pfnDelete(s.h);
                       }});

    // ---- Every export once, per call. A row counts only the export it names. ----
    auto fnMakeMany = [p](int nLen) {
        return [p, nLen] {
            s.vecHandles.clear();
            for (int i = 0; i < kCalls; ++i) {
                s.vecHandles.push_back(BUFNET_New(p, nLen, 0));
            }
        };
    };
    auto fnDeleteMany = [] {
        for (Handle h : s.vecHandles) {
            BUFNET_Delete(h);
        }
        s.vecHandles.clear();
    };
    auto fnCheckAndDeleteMany = [fnDeleteMany](const char* pszRow, int nLen) {
        return [fnDeleteMany, pszRow, nLen] {
            bool bOk = s.vecHandles.size() == static_cast<std::size_t>(kCalls);
            for (Handle h : s.vecHandles) {
                bOk &= h != 0 && BUFNET_GetLength(h) == nLen;
            }
            Check(bOk, pszRow, "chains made");
            fnDeleteMany();
        };
    };
    auto fnOneChain = [p](int nLen) { return [p, nLen] { s.h = BUFNET_New(p, nLen, 0); }; };
    auto fnCheckLength = [](const char* pszRow, long nLen) {
        return [pszRow, nLen] {
            Check(s.bOk && BUFNET_GetLength(s.h) == nLen, pszRow, "length");
            BUFNET_Delete(s.h);
            if (s.hSrc != 0) {
                BUFNET_Delete(s.hSrc);
                s.hSrc = 0;
            }
        };
    };

    // Initial writes a log line per call through the host: a few calls are enough.
    constexpr int kInitialCalls = 64;
    vecRows.push_back({"BUFNET_Initial", kInitialCalls, fnNone,
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kInitialCalls; ++i) {
                               bOk &= BUFNET_Initial(0);
                           }
                           s.bOk = bOk;
                       },
                       [] { Check(s.bOk, "BUFNET_Initial", "result"); }});
    vecRows.push_back({"BUFNET_Quit", kCalls, fnNone,
                       [] {
                           for (int i = 0; i < kCalls; ++i) {
                               BUFNET_Quit();
                           }
                       },
                       fnNone});
    vecRows.push_back({"BUFNET_New 64", kCalls, [] { s.vecHandles.clear(); },
                       [p] {
                           for (int i = 0; i < kCalls; ++i) {
                               s.vecHandles.push_back(BUFNET_New(p, 64, 0));
                           }
                       },
                       fnCheckAndDeleteMany("BUFNET_New", 64)});
    vecRows.push_back({"BUFNET_NewNoData 64", kCalls, [] { s.vecHandles.clear(); },
                       [] {
                           for (int i = 0; i < kCalls; ++i) {
                               void* pBuf = nullptr;
                               int nLen = 64;
                               s.vecHandles.push_back(BUFNET_NewNoData(pBuf, nLen));
                           }
                       },
                       fnCheckAndDeleteMany("BUFNET_NewNoData", 64)});
    vecRows.push_back({"BUFNET_SetDataLen", kCalls, fnOneChain(64),
                       [] {
                           bool bAny = false;
                           for (int i = 0; i < kCalls; ++i) {
                               bAny |= BUFNET_SetDataLen(s.h, 8);
                           }
                           s.bOk = !bAny;
                       },
                       fnCheckLength("BUFNET_SetDataLen", 64)});
    vecRows.push_back({"BUFNET_NewCopyFrom of 1 node", kCalls,
                       [p] {
                           s.vecHandles.clear();
                           s.hSrc = BUFNET_New(p, 64, 0);
                       },
                       [] {
                           for (int i = 0; i < kCalls; ++i) {
                               s.vecHandles.push_back(BUFNET_NewCopyFrom(s.hSrc));
                           }
                       },
                       [fnCheckAndDeleteMany] {
                           fnCheckAndDeleteMany("BUFNET_NewCopyFrom", 64)();
                           BUFNET_Delete(s.hSrc);
                           s.hSrc = 0;
                       }});
    vecRows.push_back({"BUFNET_Delete of 1 node", kCalls, fnMakeMany(64),
                       [] {
                           for (Handle h : s.vecHandles) {
                               BUFNET_Delete(h);
                           }
                       },
                       [] { s.vecHandles.clear(); }});
    vecRows.push_back({"BUFNET_AddReference", kCalls, fnOneChain(64),
                       [] {
                           int nLast = 0;
                           for (int i = 0; i < kCalls; ++i) {
                               nLast = BUFNET_AddReference(s.h, 0);
                           }
                           s.bOk = nLast == kCalls + 1;
                       },
                       [fnCheckLength] {
                           for (int i = 0; i < kCalls; ++i) {
                               BUFNET_DecReference(s.h, 0);
                           }
                           fnCheckLength("BUFNET_AddReference", 64)();
                       }});
    vecRows.push_back({"BUFNET_DecReference", kCalls,
                       [p] {
                           s.h = BUFNET_New(p, 64, 0);
                           for (int i = 0; i < kCalls; ++i) {
                               BUFNET_AddReference(s.h, 0);
                           }
                       },
                       [] {
                           int nLast = 0;
                           for (int i = 0; i < kCalls; ++i) {
                               nLast = BUFNET_DecReference(s.h, 0);
                           }
                           s.bOk = nLast == 1;
                       },
                       fnCheckLength("BUFNET_DecReference", 64)});
    vecRows.push_back({"BUFNET_Prepend of 16 bytes", kCalls, fnOneChain(64),
                       [p] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Prepend(s.h, p, 16);
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_Prepend", 64 + 16L * kCalls)});
    vecRows.push_back({"BUFNET_Appending of 64 bytes, no reserve", kCalls, fnOneChain(64),
                       [p] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Appending(s.h, p, 64, 0);
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_Appending", 64 + 64L * kCalls)});
    vecRows.push_back({"BUFNET_Prepend of a 1-node chain", kCalls,
                       [p] {
                           s.h = BUFNET_New(p, 64, 0);
                           s.hSrc = BUFNET_New(p, 32, 0);
                       },
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Prepend(s.h, s.hSrc);
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_Prepend chain", 64 + 32L * kCalls)});
    vecRows.push_back({"BUFNET_Appending of a 1-node chain", kCalls,
                       [p] {
                           s.h = BUFNET_New(p, 64, 0);
                           s.hSrc = BUFNET_New(p, 32, 0);
                       },
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Appending(s.h, s.hSrc);
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_Appending chain", 64 + 32L * kCalls)});
    vecRows.push_back({"BUFNET_GetContent of 1 node", kCalls, fnOneChain(64),
                       [] {
                           CChildPairContainer<BYTE*, int> listContent;
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_GetContent(s.h, listContent);
                               listContent.Clear();
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_GetContent", 64)});
    vecRows.push_back({"BUFNET_Memcpy of 64 bytes", kCalls, fnOneChain(64),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Memcpy(s.h, Dst(), 64) == 64;
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_Memcpy", 64)});
    vecRows.push_back({"BUFNET_Memcpy at offset 16, 32 bytes", kCalls, fnOneChain(64),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Memcpy(s.h, 16, Dst(), 32) == 32;
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_Memcpy offset", 64)});
    vecRows.push_back({"BUFNET_TruncateFront of 8 bytes", kCalls, fnOneChain(64 * kKiB),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_TruncateFront(s.h, 8);
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_TruncateFront", 64L * kKiB - 8L * kCalls)});
    vecRows.push_back({"BUFNET_TruncateBack of 8 bytes", kCalls, fnOneChain(64 * kKiB),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_TruncateBack(s.h, 8);
                           }
                           s.bOk = bOk;
                       },
                       fnCheckLength("BUFNET_TruncateBack", 64L * kKiB - 8L * kCalls)});
    return vecRows;
}

}  // namespace

int main() {
    // The manager, the checked build and the fixtures' bytes exist before the first row, so that
    // no row counts a first call.
    BUFNET_Quit();
    if (!CheckedCalls().bLoaded) {
        return 1;
    }
    Src();
    Dst();
    for (SRow& row : Rows()) {
        row.fnSetup();
        const std::string strDump = row.strName + "@" + std::to_string(row.nUnits);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        row.fnBody();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(strDump.c_str());
        row.fnTeardown();
    }
    return g_bFailed ? 1 : 0;
}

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
#include "bufnet/exports/bufnetexports.h"
#include "bufnet_workloads.h"
#include "checked_loader.h"
#include "failures.h"
#include "source_bytes.h"

namespace {

// The counted rows' destination: one zeroed buffer of Dst() (source_bytes.h), over more than the
// rows write. It is read through a static of its own so that a counted loop that names it pays
// only the static's guard and load, as the rows' counts in the baseline have it.
constexpr std::size_t kOutLen = 8 * kMiB;
BYTE* Out() {
    static BYTE* s_pOut = Dst(kOutLen);
    return s_pOut;
}

void Check(bool bOk, const char* pszRow, const char* pszWhat) {
    if (!bOk) {
        FailIn(pszRow, pszWhat);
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

// Per-row state shared by a row's three parts. The rows' lambdas name it as the global it is,
// without capturing it, so that their counted code reads it at its fixed address and a captured
// pointer adds no load to the counts.
struct SState {
    Handle h = 0;
    Handle hSrc = 0;
    std::vector<Handle> vecHandles;
    bool bOk = true;
    int nResult = 0;
};
SState g_state;

constexpr int kCalls = 4096;  // units of a row of single calls

void None() {}

// ---- The workloads, one row each. ----

// W7 append: 8-byte appends into spare room, one 64 KiB reserve filled.
SRow AppendIntoSpareRoomRow(const BYTE* p) {
    return {"append 8 into spare room", kW7Appends,
            [p] { g_state.h = BUFNET_New(p, kW7Piece, kW7Reserve); },
            [p] { g_state.bOk = W7AppendPieces(g_state.h, p); },
            [p] {
                Check(g_state.bOk && SegmentCount(g_state.h) == 1 &&
                          ChainBytes(g_state.h) == std::string(Chars(p), kW7Reserve),
                      "append 8", "bytes or segments");
                BUFNET_Delete(g_state.h);
            }};
}

// W1 stream append.
SRow StreamAppendRow(const BYTE* p) {
    return {"4 MiB in 64-byte appends, copied out", kW1Len / kW1Piece, None,
            [p] { g_state.nResult = W1Bufnet(p, Out()); },
            [p] {
                Check(g_state.nResult == kW1Len && std::memcmp(Out(), p, kW1Len) == 0,
                      "stream append", "bytes copied out");
            }};
}

// W3a consume: the chain's last give-back is counted too.
SRow ConsumeRow(const BYTE* p) {
    return {"consume 100-byte records, 16 KiB nodes", kW3Records,
            [p] { g_state.h = NewChainOfNodes(p, kW3NodeLen, kW3Nodes); },
            [] {
                g_state.bOk = W3aBufnet(g_state.h, Out());
                g_state.nResult = BUFNET_GetLength(g_state.h);
                BUFNET_Delete(g_state.h);
            },
            [p] {
                Check(g_state.bOk && g_state.nResult == kW3Len - kW3Consumed &&
                          std::memcmp(Out(), p, kW3Consumed) == 0,
                      "consume", "records");
            }};
}

// W7 GetLength.
SRow GetLengthRow(const BYTE* p) {
    return {"GetLength", kCalls, [p] { g_state.h = BUFNET_New(p, 64, 0); },
            [] {
                int nSum = 0;
                for (int i = 0; i < kCalls; ++i) {
                    nSum += BUFNET_GetLength(g_state.h);
                }
                g_state.nResult = nSum;
            },
            [] {
                Check(g_state.nResult == 64 * kCalls, "GetLength", "length");
                BUFNET_Delete(g_state.h);
            }};
}

// W3b offset.
SRow OffsetMemcpyRow(const BYTE* p) {
    return {"offset Memcpy of 100 bytes, advancing", kW3Records,
            [p] { g_state.h = NewChainOfNodes(p, kW3NodeLen, kW3Nodes); },
            [] { g_state.bOk = W3bBufnet(g_state.h, Out()); },
            [p] {
                Check(g_state.bOk && std::memcmp(Out(), p, kW3Consumed) == 0, "offset Memcpy",
                      "records");
                BUFNET_Delete(g_state.h);
            }};
}

// W7 ref pair.
SRow ReferencePairRow(const BYTE* p) {
    return {"AddReference + DecReference", kCalls, [p] { g_state.h = BUFNET_New(p, 64, 0); },
            [] {
                bool bOk = true;
                for (int i = 0; i < kCalls; ++i) {
                    bOk &= BUFNET_AddReference(g_state.h, 0) == 2;
                    bOk &= BUFNET_DecReference(g_state.h, 0) == 1;
                }
                g_state.bOk = bOk;
            },
            [] {
                Check(g_state.bOk, "reference pair", "counts");
                BUFNET_Delete(g_state.h);
            }};
}

// W4 clone.
SRow CloneRow(const BYTE* p) {
    constexpr int kClones = 1024;
    return {"NewCopyFrom of 64 nodes, then Delete", kClones,
            [p] { g_state.h = NewChainOfNodes(p, kKiB, 64); },
            [] {
                bool bOk = true;
                for (int i = 0; i < kClones; ++i) {
                    Handle hCopy = BUFNET_NewCopyFrom(g_state.h);
                    bOk &= hCopy != 0;
                    BUFNET_Delete(hCopy);
                }
                g_state.bOk = bOk;
            },
            [] {
                Check(g_state.bOk && BUFNET_AddReference(g_state.h, 0) == 2, "clone", "copies");
                BUFNET_DecReference(g_state.h, 0);
                BUFNET_Delete(g_state.h);
            }};
}

// W2 framing, per message.
SRow MessageRow(const BYTE* p) {
    constexpr int kMessages = 4096;
    return {"message: New 512, Prepend 16, GetContent, Delete", kMessages, None,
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
                g_state.nResult = nSegments;
            },
            [] { Check(g_state.nResult == 2 * kMessages, "framing", "segments"); }};
}

// ---- The checked build. ----

SRow CheckedGetLengthRow(const BYTE* p) {
    return {"checked GetLength", kCalls, [p] { g_state.h = CheckedCalls().pfnNew(p, 64, 0); },
            [] {
                int (*pfnGetLength)(Handle) = CheckedCalls().pfnGetLength;
                int nSum = 0;
                for (int i = 0; i < kCalls; ++i) {
                    nSum += pfnGetLength(g_state.h);
                }
                g_state.nResult = nSum;
            },
            [] {
                Check(g_state.nResult == 64 * kCalls, "checked GetLength", "length");
                CheckedCalls().pfnDelete(g_state.h);
            }};
}

SRow CheckedAppendRow(const BYTE* p) {
    return {"checked append 8 into spare room", kW7Appends,
            [p] { g_state.h = CheckedCalls().pfnNew(p, kW7Piece, kW7Reserve); },
            [p] { g_state.bOk = W7AppendPieces(CheckedCalls(), g_state.h, p); },
            [] {
                Check(g_state.bOk && CheckedCalls().pfnGetLength(g_state.h) == kW7Reserve,
                      "checked append 8", "length");
                CheckedCalls().pfnDelete(g_state.h);
            }};
}

// ---- Every export once, per call. A row counts only the export it names. ----
// The parts the rows of single calls share; none of them is counted.

// Setup: kCalls chains of nLen bytes in g_state.vecHandles.
std::function<void()> MakeMany(const BYTE* p, int nLen) {
    return [p, nLen] {
        g_state.vecHandles.clear();
        for (int i = 0; i < kCalls; ++i) {
            g_state.vecHandles.push_back(BUFNET_New(p, nLen, 0));
        }
    };
}

void DeleteMany() {
    for (Handle h : g_state.vecHandles) {
        BUFNET_Delete(h);
    }
    g_state.vecHandles.clear();
}

// Teardown: the row made nChains chains of nLen bytes each; they are given back.
void CheckAndDeleteChains(const char* pszRow, std::size_t nChains, int nLen) {
    bool bOk = g_state.vecHandles.size() == nChains;
    for (Handle h : g_state.vecHandles) {
        bOk &= h != 0 && BUFNET_GetLength(h) == nLen;
    }
    Check(bOk, pszRow, "chains made");
    DeleteMany();
}

// CheckAndDeleteChains as a row's teardown. (Its functor, 24 bytes, is one that std::function
// keeps on the heap. A row's counts move by a few instructions with where the heap places the
// row's chains, so the harness's own allocations before and between the rows are part of what
// the baseline was counted with: keep them as they are.)
std::function<void()> CheckAndDeleteMany(const char* pszRow, std::size_t nChains, int nLen) {
    return [pszRow, nChains, nLen] { CheckAndDeleteChains(pszRow, nChains, nLen); };
}

// Setup: one chain of nLen bytes in g_state.h.
std::function<void()> OneChain(const BYTE* p, int nLen) {
    return [p, nLen] { g_state.h = BUFNET_New(p, nLen, 0); };
}

// Teardown: the calls succeeded and left g_state.h nLen bytes long; it and any source chain
// are given back.
void CheckLengthAndDelete(const char* pszRow, long nLen) {
    Check(g_state.bOk && BUFNET_GetLength(g_state.h) == nLen, pszRow, "length");
    BUFNET_Delete(g_state.h);
    if (g_state.hSrc != 0) {
        BUFNET_Delete(g_state.hSrc);
        g_state.hSrc = 0;
    }
}

// CheckLengthAndDelete as a row's teardown.
std::function<void()> CheckLength(const char* pszRow, long nLen) {
    return [pszRow, nLen] { CheckLengthAndDelete(pszRow, nLen); };
}

// The rows of each export of the list, in the list's order: AddExportRows<Id> adds export Id's
// rows. An entry of the list without its own specialization below fails to compile here.
template <typename TId>
void AddExportRows(std::vector<SRow>&, const BYTE*) {
    static_assert(sizeof(TId*) == 0,
                  "bench/bufnet_icount.cpp: an export of the list has no instruction-count row "
                  "(give it an AddExportRows specialization and a baseline entry)");
}

// Initial writes a log line per call through the host: a few calls are enough.
template <>
void AddExportRows<BufnetExportId::Initial>(std::vector<SRow>& vecRows, const BYTE*) {
    constexpr int kInitialCalls = 64;
    vecRows.push_back({"BUFNET_Initial", kInitialCalls, None,
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kInitialCalls; ++i) {
                               bOk &= BUFNET_Initial(0);
                           }
                           g_state.bOk = bOk;
                       },
                       [] { Check(g_state.bOk, "BUFNET_Initial", "result"); }});
}

template <>
void AddExportRows<BufnetExportId::Quit>(std::vector<SRow>& vecRows, const BYTE*) {
    vecRows.push_back({"BUFNET_Quit", kCalls, None,
                       [] {
                           for (int i = 0; i < kCalls; ++i) {
                               BUFNET_Quit();
                           }
                       },
                       None});
}

template <>
void AddExportRows<BufnetExportId::New>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_New 64", kCalls, [] { g_state.vecHandles.clear(); },
                       [p] {
                           for (int i = 0; i < kCalls; ++i) {
                               g_state.vecHandles.push_back(BUFNET_New(p, 64, 0));
                           }
                       },
                       CheckAndDeleteMany("BUFNET_New", kCalls, 64)});
}

template <>
void AddExportRows<BufnetExportId::NewNoData>(std::vector<SRow>& vecRows, const BYTE*) {
    vecRows.push_back({"BUFNET_NewNoData 64", kCalls, [] { g_state.vecHandles.clear(); },
                       [] {
                           for (int i = 0; i < kCalls; ++i) {
                               void* pBuf = nullptr;
                               int nLen = 64;
                               g_state.vecHandles.push_back(BUFNET_NewNoData(pBuf, nLen));
                           }
                       },
                       CheckAndDeleteMany("BUFNET_NewNoData", kCalls, 64)});
}

template <>
void AddExportRows<BufnetExportId::SetDataLen>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_SetDataLen", kCalls, OneChain(p, 64),
                       [] {
                           bool bAny = false;
                           for (int i = 0; i < kCalls; ++i) {
                               bAny |= BUFNET_SetDataLen(g_state.h, 8);
                           }
                           g_state.bOk = !bAny;
                       },
                       CheckLength("BUFNET_SetDataLen", 64)});
}

template <>
void AddExportRows<BufnetExportId::NewCopyFrom>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_NewCopyFrom of 1 node", kCalls,
                       [p] {
                           g_state.vecHandles.clear();
                           g_state.hSrc = BUFNET_New(p, 64, 0);
                       },
                       [] {
                           for (int i = 0; i < kCalls; ++i) {
                               g_state.vecHandles.push_back(BUFNET_NewCopyFrom(g_state.hSrc));
                           }
                       },
                       [] {
                           CheckAndDeleteChains("BUFNET_NewCopyFrom", kCalls, 64);
                           BUFNET_Delete(g_state.hSrc);
                           g_state.hSrc = 0;
                       }});
}

template <>
void AddExportRows<BufnetExportId::Delete>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_Delete of 1 node", kCalls, MakeMany(p, 64),
                       [] {
                           for (Handle h : g_state.vecHandles) {
                               BUFNET_Delete(h);
                           }
                       },
                       [] { g_state.vecHandles.clear(); }});
}

template <>
void AddExportRows<BufnetExportId::AddReference>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_AddReference", kCalls, OneChain(p, 64),
                       [] {
                           int nLast = 0;
                           for (int i = 0; i < kCalls; ++i) {
                               nLast = BUFNET_AddReference(g_state.h, 0);
                           }
                           g_state.bOk = nLast == kCalls + 1;
                       },
                       [] {
                           for (int i = 0; i < kCalls; ++i) {
                               BUFNET_DecReference(g_state.h, 0);
                           }
                           CheckLengthAndDelete("BUFNET_AddReference", 64);
                       }});
}

template <>
void AddExportRows<BufnetExportId::DecReference>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_DecReference", kCalls,
                       [p] {
                           g_state.h = BUFNET_New(p, 64, 0);
                           for (int i = 0; i < kCalls; ++i) {
                               BUFNET_AddReference(g_state.h, 0);
                           }
                       },
                       [] {
                           int nLast = 0;
                           for (int i = 0; i < kCalls; ++i) {
                               nLast = BUFNET_DecReference(g_state.h, 0);
                           }
                           g_state.bOk = nLast == 1;
                       },
                       CheckLength("BUFNET_DecReference", 64)});
}

template <>
void AddExportRows<BufnetExportId::PrependBytes>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_Prepend of 16 bytes", kCalls, OneChain(p, 64),
                       [p] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Prepend(g_state.h, p, 16);
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_Prepend", 64 + 16L * kCalls)});
}

template <>
void AddExportRows<BufnetExportId::AppendingBytes>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_Appending of 64 bytes, no reserve", kCalls, OneChain(p, 64),
                       [p] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Appending(g_state.h, p, 64, 0);
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_Appending", 64 + 64L * kCalls)});
}

// Setup of a join: a chain of 64 bytes and a source chain of 32.
std::function<void()> TwoChains(const BYTE* p) {
    return [p] {
        g_state.h = BUFNET_New(p, 64, 0);
        g_state.hSrc = BUFNET_New(p, 32, 0);
    };
}

template <>
void AddExportRows<BufnetExportId::PrependChain>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_Prepend of a 1-node chain", kCalls, TwoChains(p),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Prepend(g_state.h, g_state.hSrc);
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_Prepend chain", 64 + 32L * kCalls)});
}

template <>
void AddExportRows<BufnetExportId::AppendingChain>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_Appending of a 1-node chain", kCalls, TwoChains(p),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Appending(g_state.h, g_state.hSrc);
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_Appending chain", 64 + 32L * kCalls)});
}

template <>
void AddExportRows<BufnetExportId::GetContent>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_GetContent of 1 node", kCalls, OneChain(p, 64),
                       [] {
                           CChildPairContainer<BYTE*, int> listContent;
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_GetContent(g_state.h, listContent);
                               listContent.Clear();
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_GetContent", 64)});
}

// GetLength's row is the workload row "GetLength" (W7, above), which counts exactly its calls.
template <>
void AddExportRows<BufnetExportId::GetLength>(std::vector<SRow>&, const BYTE*) {}

template <>
void AddExportRows<BufnetExportId::Memcpy>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_Memcpy of 64 bytes", kCalls, OneChain(p, 64),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Memcpy(g_state.h, Out(), 64) == 64;
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_Memcpy", 64)});
}

template <>
void AddExportRows<BufnetExportId::MemcpyAt>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_Memcpy at offset 16, 32 bytes", kCalls, OneChain(p, 64),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_Memcpy(g_state.h, 16, Out(), 32) == 32;
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_Memcpy offset", 64)});
}

template <>
void AddExportRows<BufnetExportId::TruncateFront>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_TruncateFront of 8 bytes", kCalls, OneChain(p, 64 * kKiB),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_TruncateFront(g_state.h, 8);
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_TruncateFront", 64L * kKiB - 8L * kCalls)});
}

template <>
void AddExportRows<BufnetExportId::TruncateBack>(std::vector<SRow>& vecRows, const BYTE* p) {
    vecRows.push_back({"BUFNET_TruncateBack of 8 bytes", kCalls, OneChain(p, 64 * kKiB),
                       [] {
                           bool bOk = true;
                           for (int i = 0; i < kCalls; ++i) {
                               bOk &= BUFNET_TruncateBack(g_state.h, 8);
                           }
                           g_state.bOk = bOk;
                       },
                       CheckLength("BUFNET_TruncateBack", 64L * kKiB - 8L * kCalls)});
}

// Every row, in the order of the baseline.
std::vector<SRow> Rows() {
    const BYTE* p = Src();
    std::vector<SRow> vecRows;
    vecRows.push_back(AppendIntoSpareRoomRow(p));
    vecRows.push_back(StreamAppendRow(p));
    vecRows.push_back(ConsumeRow(p));
    vecRows.push_back(GetLengthRow(p));
    vecRows.push_back(OffsetMemcpyRow(p));
    vecRows.push_back(ReferencePairRow(p));
    vecRows.push_back(CloneRow(p));
    vecRows.push_back(MessageRow(p));
    vecRows.push_back(CheckedGetLengthRow(p));
    vecRows.push_back(CheckedAppendRow(p));
#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero) \
    AddExportRows<BufnetExportId::Id>(vecRows, p);
#include "bufnet/exports/bufnetexports.inc"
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
    Out();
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
    return Failed() ? 1 : 0;
}

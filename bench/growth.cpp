// The growth benchmark (bufnet_growth): how the cost of each export that takes a chain grows with
// the chain's length. Every row runs on chains of 1, 256, 4096 and 65536 segments of 64 bytes and
// gives the time per call (or per pair of calls, where a second call puts the chain back as it
// was), with the cost that bufnet/exports/bufnet.h states for it. scripts/bench.sh prints the
// table and draws build/bench-results/growth.png from growth.dat on log-log axes.
//
// Each cell (a row on a chain of one length) has chains of its own, made before anything is
// timed. A sample is a loop of a fixed number of units, chosen once per cell so that a sample
// takes about 2 ms; the cells take turns, one sample each, for a number of repetitions, and the
// table gives the median with the minimum and maximum. Every unit's results are summed in the
// timed loop and the sum is compared with what the unit must give after each sample; the bytes
// a row reads and the chain it changes are checked once before timing and after every sample.
// A wrong result fails the program (exit status 1); times are never judged.
//
// Usage: bufnet_growth [--smoke] [--repetitions=N] [--csv=PATH] [--dat=PATH]
//   (default 11 repetitions; --smoke: one sample of a few units per cell, checked, times
//   meaningless). The CSV has one line per row: row, cost, then n<N>_median, n<N>_min, n<N>_max
//   in ns for each length N. The .dat file has one block per row (a "# row" line, then lines of
//   N, median, min and max), blocks apart by two empty lines, as gnuplot's "index" reads them.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"
#include "bufnet_workloads.h"
#include "sampled.h"
#include "source_bytes.h"

namespace {

constexpr int kNodeLen = 64;
constexpr int kLengths[] = {1, 256, 4096, 65536};
constexpr int kLengthCount = sizeof(kLengths) / sizeof(kLengths[0]);
constexpr int kRandomOffsets = 4096;  // a power of two
constexpr int kDefaultRepetitions = 11;
constexpr double kSampleSeconds = 0.002;
// A smoke sample: 4 units, or 1024 on a chain of one segment (so that the spare-room row also
// cuts its segment off).
constexpr long kSmokeUnits = 4;
constexpr long kSmokeUnitsOne = 1024;

// The bytes every chain is made of: node i holds bytes [64 i, 64 i + 64) of the pattern.
const BYTE* Pattern() {
    static const BYTE* s_p = NewPatternBytes(static_cast<std::size_t>(kNodeLen) * 65536 * 2);
    return s_p;
}

// One cell's state: its chain of nNodes segments, a one-segment chain of 64 bytes (hOne), a
// target chain for joins, the offsets of the random reads, a destination, and what the changing
// rows have done to the chain so far (nRotation: segments moved from the front to the back).
struct SCell {
    int nNodes = 0;
    int nLen = 0;
    Handle hChain = 0;
    Handle hOne = 0;
    Handle hTarget = 0;
    std::vector<int> vecOffsets;
    BYTE arrDst[2 * kNodeLen] = {};
    long nRotation = 0;
    int nSpareAppends = 0;  // appends since the last TruncateBack of the spare-room row
};

// A row: its name, the cost stated for it, one unit of work (its result, summed in the timed
// loop) and what each unit gives. The unit is a template argument of the timed loop, so that the
// loop calls the exports directly.
struct SRow {
    const char* pszName;
    const char* pszCost;
    long (*pfnTime)(SCell& cell, long nUnits);  // the sum of nUnits units' results
    long (*pfnPerUnit)(const SCell& cell);      // what one unit's result must be
    bool bRotates;  // the unit moves the first segment to the back (the chain's bytes rotate)
};

template <long (*pfnUnit)(SCell&, long)>
long TimeUnits(SCell& cell, long nUnits) {
    long nSum = 0;
    for (long i = 0; i < nUnits; ++i) {
        nSum += pfnUnit(cell, i);
    }
    return nSum;
}

// ---- The units. ----

long UnitGetLength(SCell& cell, long) {
    return BUFNET_GetLength(cell.hChain);
}
long UnitMemcpyEnds(SCell& cell, long i) {
    const int nOffset = (i & 1) == 0 ? 0 : cell.nLen - 8;
    return BUFNET_Memcpy(cell.hChain, nOffset, cell.arrDst + (i & 1) * 8, 8);
}
long UnitMemcpyInOrder(SCell& cell, long i) {
    const int nOffset = static_cast<int>((i % cell.nNodes) * kNodeLen);
    return BUFNET_Memcpy(cell.hChain, nOffset, cell.arrDst, kNodeLen);
}
long UnitMemcpyRandom(SCell& cell, long i) {
    return BUFNET_Memcpy(cell.hChain, cell.vecOffsets[i & (kRandomOffsets - 1)], cell.arrDst, 8);
}
long UnitMemcpyStart(SCell& cell, long) {
    return BUFNET_Memcpy(cell.hChain, cell.arrDst, 8);
}
long UnitGetContent(SCell& cell, long) {
    CChildPairContainer<BYTE*, int> listContent;
    BUFNET_GetContent(cell.hChain, listContent);
    return listContent.GetCount();
}
long UnitCopyDelete(SCell& cell, long) {
    Handle h = BUFNET_NewCopyFrom(cell.hChain);
    long n = BUFNET_GetLength(h);
    BUFNET_Delete(h);
    return n;
}
long UnitRefPair(SCell& cell, long) {
    return BUFNET_AddReference(cell.hChain, 0) + BUFNET_DecReference(cell.hChain, 0);
}
long UnitSetDataLen(SCell& cell, long) {
    return BUFNET_SetDataLen(cell.hChain, 8) ? 1 : 0;
}
long UnitJoinWhole(SCell& cell, long) {
    return BUFNET_Appending(cell.hTarget, cell.hChain) +
           BUFNET_TruncateBack(cell.hTarget, static_cast<unsigned int>(cell.nLen));
}
long UnitJoinOneBack(SCell& cell, long) {
    return BUFNET_Appending(cell.hChain, cell.hOne) + BUFNET_TruncateBack(cell.hChain, kNodeLen);
}
long UnitJoinOneFront(SCell& cell, long) {
    return BUFNET_Prepend(cell.hChain, cell.hOne) + BUFNET_TruncateFront(cell.hChain, kNodeLen);
}
// The first segment's bytes go to the back: the chain keeps its length, its bytes rotate.
long UnitCutFrontAppend(SCell& cell, long) {
    const long nFirst = cell.nRotation % cell.nNodes;
    ++cell.nRotation;
    return BUFNET_TruncateFront(cell.hChain, kNodeLen) +
           BUFNET_Appending(cell.hChain, Pattern() + nFirst * kNodeLen, kNodeLen, 0);
}
// The last segment's bytes go back where they were: the chain is as before.
long UnitCutBackAppend(SCell& cell, long) {
    const long nLast = (cell.nRotation + cell.nNodes - 1) % cell.nNodes;
    return BUFNET_TruncateBack(cell.hChain, kNodeLen) +
           BUFNET_Appending(cell.hChain, Pattern() + nLast * kNodeLen, kNodeLen, 0);
}
long UnitPrependCut(SCell& cell, long) {
    return BUFNET_Prepend(cell.hChain, Pattern(), 8) + BUFNET_TruncateFront(cell.hChain, 8);
}
long UnitAppendCut(SCell& cell, long) {
    return BUFNET_Appending(cell.hChain, Pattern(), 8, 0) + BUFNET_TruncateBack(cell.hChain, 8);
}
// 8-byte appends with a reserve of 4096: the first makes a segment, the next 511 fill its room,
// and after the 512th the segment is cut off whole (one TruncateBack per 512 appends, included).
long UnitAppendSpare(SCell& cell, long) {
    long n = BUFNET_Appending(cell.hChain, Pattern(), 8, 4096);
    if (++cell.nSpareAppends == 512) {
        cell.nSpareAppends = 0;
        n += BUFNET_TruncateBack(cell.hChain, 4096) ? 0 : -1000;
    }
    return n;
}

long PerUnitLength(const SCell& cell) {
    return cell.nLen;
}
long PerUnitNodes(const SCell& cell) {
    return cell.nNodes;
}
long PerUnitNodeLen(const SCell&) {
    return kNodeLen;
}
long PerUnit8(const SCell&) {
    return 8;
}
long PerUnit3(const SCell&) {
    return 3;  // AddReference gives 2, DecReference 1
}
long PerUnit0(const SCell&) {
    return 0;
}
long PerUnit1(const SCell&) {
    return 1;
}
long PerUnit2(const SCell&) {
    return 2;
}

const std::vector<SRow>& Rows() {
    static const std::vector<SRow> s_vec = {
        {"GetLength", "O(1)", TimeUnits<UnitGetLength>, PerUnitLength, false},
        {"offset Memcpy 8 at either end", "O(1)", TimeUnits<UnitMemcpyEnds>, PerUnit8, false},
        {"offset Memcpy 64 in order", "O(1)", TimeUnits<UnitMemcpyInOrder>, PerUnitNodeLen, false},
        {"offset Memcpy 8 at random", "O(nodes)", TimeUnits<UnitMemcpyRandom>, PerUnit8, false},
        {"Memcpy 8 from the start", "O(1)", TimeUnits<UnitMemcpyStart>, PerUnit8, false},
        {"GetContent", "O(nodes)", TimeUnits<UnitGetContent>, PerUnitNodes, false},
        {"NewCopyFrom + Delete", "O(nodes)", TimeUnits<UnitCopyDelete>, PerUnitLength, false},
        {"AddReference + DecReference", "O(1)", TimeUnits<UnitRefPair>, PerUnit3, false},
        {"SetDataLen", "O(1)", TimeUnits<UnitSetDataLen>, PerUnit0, false},
        {"join whole + TruncateBack", "O(nodes)", TimeUnits<UnitJoinWhole>, PerUnit2, false},
        {"join 1 at back + TruncateBack", "O(1)", TimeUnits<UnitJoinOneBack>, PerUnit2, false},
        {"join 1 at front + TruncateFront", "O(1)", TimeUnits<UnitJoinOneFront>, PerUnit2, false},
        {"TruncateFront 1 + append", "O(1)", TimeUnits<UnitCutFrontAppend>, PerUnit2, true},
        {"TruncateBack 1 + append", "O(1)", TimeUnits<UnitCutBackAppend>, PerUnit2, false},
        {"Prepend 8 + TruncateFront 8", "O(1)", TimeUnits<UnitPrependCut>, PerUnit2, false},
        {"Appending 8 + TruncateBack 8", "O(1)", TimeUnits<UnitAppendCut>, PerUnit2, false},
        {"Appending 8 into spare room", "O(1)", TimeUnits<UnitAppendSpare>, PerUnit1, false},
    };
    return s_vec;
}

// Whether the cell's chains hold what they must: the chain its segments (rotated by what the
// rotating row has done, with the spare-room row's segment, if any, at the back), the target its
// one segment, hOne its 64 bytes.
bool CheckCell(const SCell& cell, std::string& strWhy) {
    const BYTE* p = Pattern();
    const long nShift = cell.nRotation % cell.nNodes;
    std::string strWant(reinterpret_cast<const char*>(p) + nShift * kNodeLen,
                        static_cast<std::size_t>(cell.nNodes - nShift) * kNodeLen);
    strWant.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(nShift) * kNodeLen);
    for (int i = 0; i < cell.nSpareAppends; ++i) {
        strWant.append(reinterpret_cast<const char*>(p), 8);
    }
    const int nSegments = cell.nNodes + (cell.nSpareAppends > 0 ? 1 : 0);
    if (ChainBytes(cell.hChain) != strWant || SegmentCount(cell.hChain) != nSegments) {
        strWhy = "the chain's bytes or segments changed";
        return false;
    }
    if (ChainBytes(cell.hTarget) != std::string(reinterpret_cast<const char*>(p), kNodeLen) ||
        SegmentCount(cell.hTarget) != 1 || BUFNET_GetLength(cell.hOne) != kNodeLen) {
        strWhy = "the join target or the one-segment chain changed";
        return false;
    }
    return true;
}

// The bytes one unit of a reading row copies, against the pattern; the other rows read none.
bool CheckReadBytes(std::size_t nRow, SCell& cell, std::string& strWhy) {
    const BYTE* p = Pattern() + (cell.nRotation % cell.nNodes) * kNodeLen;
    bool bOk = true;
    switch (nRow) {
        case 1:  // either end: offset 0, then len - 8
            UnitMemcpyEnds(cell, 0);
            UnitMemcpyEnds(cell, 1);
            bOk = SameBytes(cell.arrDst, p, 8) && SameBytes(cell.arrDst + 8, p + cell.nLen - 8, 8);
            break;
        case 2:  // in order: the last segment
            UnitMemcpyInOrder(cell, cell.nNodes - 1);
            bOk = SameBytes(cell.arrDst, p + cell.nLen - kNodeLen, kNodeLen);
            break;
        case 3:
            for (int i = 0; i < 16; ++i) {
                UnitMemcpyRandom(cell, i);
                bOk = bOk && SameBytes(cell.arrDst, p + cell.vecOffsets[i], 8);
            }
            break;
        case 4:
            UnitMemcpyStart(cell, 0);
            bOk = SameBytes(cell.arrDst, p, 8);
            break;
        default:
            break;
    }
    if (!bOk) {
        strWhy = "the bytes read are wrong";
    }
    return bOk;
}

SCell MakeCell(int nNodes) {
    SCell cell;
    cell.nNodes = nNodes;
    cell.nLen = nNodes * kNodeLen;
    cell.hChain = NewChainOfNodes(Pattern(), kNodeLen, nNodes);
    cell.hOne = BUFNET_New(Pattern(), kNodeLen, 0);
    cell.hTarget = BUFNET_New(Pattern(), kNodeLen, 0);
    std::uint64_t nState = 0x2545f4914f6cdd1dull;
    for (int i = 0; i < kRandomOffsets; ++i) {
        nState = nState * 6364136223846793005ull + 1442695040888963407ull;
        cell.vecOffsets.push_back(static_cast<int>((nState >> 33) % (cell.nLen - 8 + 1)));
    }
    return cell;
}

void FreeCell(SCell& cell) {
    BUFNET_Delete(cell.hChain);
    BUFNET_Delete(cell.hOne);
    BUFNET_Delete(cell.hTarget);
}

// A time in ns, to three digits, without an exponent.
std::string Ns(double nNs) {
    char sz[32];
    std::snprintf(sz, sizeof(sz), nNs >= 100 ? "%.0f" : "%.3g", nNs);
    return sz;
}

// Runs nUnits units of a row on a cell: the nanoseconds per unit, or -1 when the units' sum is
// not what they must give.
double Sample(const SRow& row, SCell& cell, long nUnits) {
    const auto tStart = std::chrono::steady_clock::now();
    const long nSum = row.pfnTime(cell, nUnits);
    const auto tEnd = std::chrono::steady_clock::now();
    if (nSum != row.pfnPerUnit(cell) * nUnits) {
        return -1;
    }
    return std::chrono::duration<double, std::nano>(tEnd - tStart).count() /
           static_cast<double>(nUnits);
}

}  // namespace

int main(int argc, char** argv) {
    SSampledOptions options;
    options.nRepetitions = kDefaultRepetitions;
    if (!ParseSampledOptions(argc, argv, false, true, options)) {
        return 2;
    }
    const bool bSmoke = options.bSmoke;
    const int nRepetitions = bSmoke ? 1 : options.nRepetitions;
    const std::string& strCsv = options.strCsv;
    const std::string& strDat = options.strDat;

    const std::vector<SRow>& vecRows = Rows();
    const std::size_t nCells = vecRows.size() * kLengthCount;
    std::vector<SCell> vecCells;
    std::vector<long> vecUnits(nCells);
    std::vector<std::vector<double>> vecTimes(nCells);
    bool bFailed = false;
    auto fnFail = [&bFailed, &vecRows](std::size_t c, const std::string& strWhy) {
        std::fprintf(stderr, "CHECK FAILED in growth %s, %d segments: %s\n",
                     vecRows[c / kLengthCount].pszName, kLengths[c % kLengthCount], strWhy.c_str());
        bFailed = true;
    };
    // Every cell checked once before anything is timed, and its units per sample chosen.
    for (std::size_t c = 0; c < nCells; ++c) {
        vecCells.push_back(MakeCell(kLengths[c % kLengthCount]));
        SCell& cell = vecCells.back();
        vecUnits[c] = cell.nNodes == 1 ? kSmokeUnitsOne : kSmokeUnits;
        const SRow& row = vecRows[c / kLengthCount];
        std::string strWhy;
        if (!CheckReadBytes(c / kLengthCount, cell, strWhy) || !CheckCell(cell, strWhy)) {
            fnFail(c, strWhy);
            continue;
        }
        while (!bSmoke) {
            double nNs = Sample(row, cell, vecUnits[c]);
            if (nNs < 0 || nNs * static_cast<double>(vecUnits[c]) >= kSampleSeconds * 1e9) {
                break;
            }
            vecUnits[c] *= 2;
        }
    }
    // The cells take turns, one sample each per repetition.
    for (int r = 0; r < nRepetitions && !bFailed; ++r) {
        for (std::size_t c = 0; c < nCells && !bFailed; ++c) {
            const double nNs = Sample(vecRows[c / kLengthCount], vecCells[c], vecUnits[c]);
            std::string strWhy;
            if (nNs < 0) {
                fnFail(c, "the calls' results are wrong");
            } else if (!CheckCell(vecCells[c], strWhy)) {
                fnFail(c, strWhy);
            }
            vecTimes[c].push_back(nNs);
        }
    }
    for (SCell& cell : vecCells) {
        FreeCell(cell);
    }
    if (bFailed) {
        return 1;
    }

    std::printf(
        "\ngrowth: ns per call (per pair where a row names two calls) on chains of N segments of "
        "%d bytes,\nmedian [min-max] of %d samples%s\n",
        kNodeLen, nRepetitions, bSmoke ? " (smoke run: the times mean nothing)" : "");
    std::printf("%-32s %-9s", "row", "cost");
    for (int nNodes : kLengths) {
        std::printf(" | %-24s", ("N = " + std::to_string(nNodes)).c_str());
    }
    std::printf(" | %9s\n", "last/1st");
    FILE* pCsv = strCsv.empty() ? nullptr : std::fopen(strCsv.c_str(), "w");
    FILE* pDat = strDat.empty() ? nullptr : std::fopen(strDat.c_str(), "w");
    if ((!strCsv.empty() && pCsv == nullptr) || (!strDat.empty() && pDat == nullptr)) {
        std::fprintf(stderr, "cannot write %s\n",
                     pCsv == nullptr ? strCsv.c_str() : strDat.c_str());
        return 1;
    }
    if (pCsv != nullptr) {
        std::fprintf(pCsv, "row,cost");
        for (int nNodes : kLengths) {
            std::fprintf(pCsv, ",n%d_median,n%d_min,n%d_max", nNodes, nNodes, nNodes);
        }
        std::fprintf(pCsv, "\n");
    }
    for (std::size_t nRow = 0; nRow < vecRows.size(); ++nRow) {
        const SRow& row = vecRows[nRow];
        std::printf("%-32s %-9s", row.pszName, row.pszCost);
        if (pCsv != nullptr) {
            std::fprintf(pCsv, "%s,%s", row.pszName, row.pszCost);
        }
        if (pDat != nullptr) {
            std::fprintf(pDat, "%s# %s\n", nRow == 0 ? "" : "\n\n", row.pszName);
        }
        double nFirst = 0;
        double nLast = 0;
        for (int n = 0; n < kLengthCount; ++n) {
            const SSampleSpread spread = SpreadOfSamples(vecTimes[nRow * kLengthCount + n]);
            const std::string strCell =
                Ns(spread.nMedian) + " [" + Ns(spread.nMin) + "-" + Ns(spread.nMax) + "]";
            std::printf(" | %-24s", strCell.c_str());
            if (pCsv != nullptr) {
                std::fprintf(pCsv, ",%.6g,%.6g,%.6g", spread.nMedian, spread.nMin, spread.nMax);
            }
            if (pDat != nullptr) {
                std::fprintf(pDat, "%d %.6g %.6g %.6g\n", kLengths[n], spread.nMedian, spread.nMin,
                             spread.nMax);
            }
            nFirst = n == 0 ? spread.nMedian : nFirst;
            nLast = spread.nMedian;
        }
        std::printf(" | %9.3g\n", nFirst > 0 ? nLast / nFirst : 0.0);
        if (pCsv != nullptr) {
            std::fprintf(pCsv, "\n");
        }
    }
    bool bWritten = true;
    for (FILE* pFile : {pCsv, pDat}) {
        if (pFile != nullptr) {
            bWritten = !std::ferror(pFile) && std::fclose(pFile) == 0 && bWritten;
        }
    }
    if (!bWritten) {
        std::fprintf(stderr, "cannot write the growth table's files\n");
        return 1;
    }
    std::printf(
        "(BUFNET_New, BUFNET_NewNoData, BUFNET_Initial and BUFNET_Quit take no chain: O(1). "
        "BUFNET_Delete and BUFNET_DecReference of the last reference release every segment: "
        "O(nodes), in NewCopyFrom + Delete.)\n");
    return 0;
}

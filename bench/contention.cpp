// The contention benchmark's checks, its runs and its table (see contention.h).
#include "contention.h"

#include <cstdio>
#include <map>

#include "sampled.h"

namespace {

// The runs, the table and the CSV all walk this list, so each cell they look up has been filled.
// The 1 must stay: the table divides by the one-thread row, and at() throws for a key that is not
// there.
constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};
constexpr int kDefaultRepetitions = 21;
constexpr int kDefaultMillis = 60;
// Replaces the sample time in a smoke run, even one given with --millis.
constexpr int kSmokeMillis = 2;

// Every sample's calls per second of one cell (work, thread count, column), in millions.
typedef std::map<std::pair<int, int>, std::vector<double>> CellMap;  // (work, threads) -> ...

// vecCells runs parallel to vecColumns, and column 0 must exist, since every ratio has its median
// on top. The maps are const, so cells are read with at(), which throws on a missing cell instead
// of adding an empty one.
void PrintTable(const std::vector<SContentionColumn>& vecColumns,
                const std::vector<CellMap>& vecCells, int nRepetitions, int nMillis, bool bSmoke,
                const char* pszPlatform) {
    std::printf(
        "\ncontention (%s): total calls per second of all threads, in millions, median "
        "[min-max] of %d samples of %d ms%s\n",
        pszPlatform, nRepetitions, nMillis, bSmoke ? " (smoke run: the times mean nothing)" : "");
    std::printf("%-10s %7s |", "work", "threads");
    for (const SContentionColumn& column : vecColumns) {
        std::printf(" %-26s|", column.strTitle.c_str());
    }
    // Column 1 against every column after the second (the shared strings) and against its own
    // one-thread row.
    for (std::size_t c = 2; c < vecColumns.size(); ++c) {
        std::printf(" %7s", ("c1/c" + std::to_string(c + 1)).c_str());
    }
    std::printf(" %7s\n", "c1/T=1");
    for (int w = 0; w < WORK_COUNT; ++w) {
        for (int nThreads : kThreadCounts) {
            std::printf("%-10s %7d |", kContentionWorkNames[w], nThreads);
            std::vector<SSampleSpread> vecSpread;
            for (std::size_t c = 0; c < vecColumns.size(); ++c) {
                vecSpread.push_back(SpreadOfSamples(vecCells[c].at({w, nThreads})));
                char szCell[64];
                std::snprintf(szCell, sizeof(szCell), "%.3g [%.3g-%.3g]", vecSpread[c].nMedian,
                              vecSpread[c].nMin, vecSpread[c].nMax);
                std::printf(" %-26s|", szCell);
            }
            for (std::size_t c = 2; c < vecColumns.size(); ++c) {
                std::printf(" %7.2f", vecSpread[0].nMedian / vecSpread[c].nMedian);
            }
            // Looked up again in each row, so the row for one thread shows 1.00 and the others
            // show how the first column scales from there.
            const SSampleSpread one = SpreadOfSamples(vecCells[0].at({w, 1}));
            std::printf(" %7.2f\n", vecSpread[0].nMedian / one.nMedian);
        }
    }
    std::printf("(columns:");
    for (std::size_t c = 0; c < vecColumns.size(); ++c) {
        std::printf(" c%zu = %s%s", c + 1, vecColumns[c].strTitle.c_str(),
                    c + 1 < vecColumns.size() ? "," : ")\n");
    }
}

// Writes one row per work and thread count, with three fields per column. Keys go into the header
// unquoted, which is why they are limited to letters, digits and '_'.
bool WriteCsv(const std::vector<SContentionColumn>& vecColumns,
              const std::vector<CellMap>& vecCells, const std::string& strPath) {
    FILE* pCsv = std::fopen(strPath.c_str(), "w");
    if (pCsv == nullptr) {
        return false;
    }
    std::fprintf(pCsv, "work,threads");
    for (const SContentionColumn& column : vecColumns) {
        const char* psz = column.strKey.c_str();
        std::fprintf(pCsv, ",%s_median,%s_min,%s_max", psz, psz, psz);
    }
    std::fprintf(pCsv, "\n");
    for (int w = 0; w < WORK_COUNT; ++w) {
        for (int nThreads : kThreadCounts) {
            std::fprintf(pCsv, "%s,%d", kContentionWorkKeys[w], nThreads);
            for (std::size_t c = 0; c < vecColumns.size(); ++c) {
                const SSampleSpread spread = SpreadOfSamples(vecCells[c].at({w, nThreads}));
                std::fprintf(pCsv, ",%.6g,%.6g,%.6g", spread.nMedian, spread.nMin, spread.nMax);
            }
            std::fprintf(pCsv, "\n");
        }
    }
    // The error flag has to be read before fclose ends the stream. fclose comes first in the
    // condition below so that the file is closed even after a failed write, and its own result
    // counts because buffered bytes may reach the disk only then.
    bool bWritten = !std::ferror(pCsv);
    return std::fclose(pCsv) == 0 && bWritten;
}

}  // namespace

// The length and the copy are two separate calls, so they agree only while no thread changes the
// chain; the sample calls this after its threads are joined. The string is cut to the count really
// copied, so a short copy shows up as a wrong length in CheckTarget.
std::string CChainTarget::Bytes() const {
    std::string str(static_cast<std::size_t>(BUFNET_GetLength(m_hChain)), '\0');
    int nCopied =
        BUFNET_Memcpy(m_hChain, reinterpret_cast<BYTE*>(&str[0]), static_cast<int>(str.size()));
    str.resize(static_cast<std::size_t>(nCopied));
    return str;
}

int CChainTarget::Segments() const {
    CChildPairContainer<BYTE*, int> listContent;
    BUFNET_GetContent(m_hChain, listContent);
    return listContent.GetCount();
}

// The order of the checks matters: the length is compared before any piece is read. The expected
// length is a multiple of kContentionPiece, so the loop over the pieces then never reads past the
// end.
bool CheckTarget(EContentionWork eWork, const std::string& strBytes, int nSegments,
                 std::uint32_t nFirstThread, const std::vector<SThreadTally>& vecThreads,
                 std::string& strWhy) {
    long long nWant = 0;
    for (const SThreadTally& tally : vecThreads) {
        if (tally.nFailures != 0) {
            strWhy = std::to_string(tally.nFailures) + " calls of a thread gave a wrong result";
            return false;
        }
        if (eWork != WORK_QUEUE) {  // a send queue cuts all it adds
            // A thread that added 10000 pieces made 2 cuts of 4096, so it accounts for 80000 -
            // 65536 = 14464 bytes, or 1808 pieces. The sum is right for the target as a whole,
            // though a cut may take other threads' pieces.
            const long long nCuts = tally.nAdded / kContentionCutEvery;
            nWant += static_cast<long long>(tally.nAdded) * kContentionPiece -
                     nCuts * kContentionCutEvery * kContentionPiece;
        }
    }
    if (static_cast<long long>(strBytes.size()) != nWant) {
        strWhy =
            "length " + std::to_string(strBytes.size()) + ", expected " + std::to_string(nWant);
        return false;
    }
    // Cuts are whole multiples of 8 bytes, so they split no joined segment and one segment per 8
    // bytes must remain. A locked string passes -1 and skips this.
    if (eWork == WORK_JOIN && nSegments >= 0 &&
        nSegments != static_cast<int>(strBytes.size() / kContentionPiece)) {
        strWhy = std::to_string(nSegments) + " segments for " +
                 std::to_string(strBytes.size() / kContentionPiece) + " joins";
        return false;
    }
    // What is left is the tail of everything added, in the order it was added: each thread's
    // pieces in it are its last ones, one after the other (appends), or its join piece.
    const std::size_t nThreads = vecThreads.size();
    // -1 means that no piece of the thread has been met yet. The type is wider than the sequence
    // field, so no sequence number can be mistaken for it.
    std::vector<long long> vecNext(nThreads, -1);
    const BYTE* p = reinterpret_cast<const BYTE*>(strBytes.data());
    for (std::size_t nAt = 0; nAt < strBytes.size(); nAt += kContentionPiece) {
        // The subtraction is unsigned: an index below nFirstThread wraps to a huge value, so the
        // one comparison below catches both sides. With a chain each, target 3 accepts only index
        // 3, which becomes 0.
        const std::uint32_t nThread = PieceThread(p + nAt) - nFirstThread;
        const std::uint32_t nSeq = PieceSeq(p + nAt);
        if (nThread >= nThreads) {
            strWhy = "a piece of no thread at byte " + std::to_string(nAt);
            return false;
        }
        // All join pieces carry the same mark, so their order cannot be checked. vecNext stays at
        // -1 for them and the last loop passes over every thread.
        if (eWork == WORK_JOIN) {
            if (nSeq != kContentionJoinMark) {
                strWhy = "a join piece changed at byte " + std::to_string(nAt);
                return false;
            }
            continue;
        }
        // The first piece met may have any number, as earlier ones may have been cut. After 500
        // and 501 only 502 will do; 503 would mean a lost or misplaced append.
        if (vecNext[nThread] >= 0 && nSeq != vecNext[nThread]) {
            strWhy = "piece " + std::to_string(nSeq) + " of thread " + std::to_string(nThread) +
                     " where " + std::to_string(vecNext[nThread]) + " belongs";
            return false;
        }
        vecNext[nThread] = static_cast<long long>(nSeq) + 1;
    }
    for (std::size_t t = 0; t < nThreads; ++t) {
        // Numbers start at 0, so a thread that added 5000 pieces ends with 4999 and vecNext at
        // 5000. A thread with nothing left passes, since cuts by the others can have removed its
        // last pieces.
        if (vecNext[t] >= 0 && vecNext[t] != vecThreads[t].nAdded) {
            strWhy = "thread " + std::to_string(t) + "'s last piece is " +
                     std::to_string(vecNext[t] - 1) + " of " + std::to_string(vecThreads[t].nAdded);
            return false;
        }
    }
    return true;
}

int RunContentionProgram(const std::vector<SContentionColumn>& vecColumns, int argc, char** argv,
                         const char* pszPlatform) {
    SSampledOptions options;
    options.nRepetitions = kDefaultRepetitions;
    options.nMillis = kDefaultMillis;
    if (!ParseSampledOptions(argc, argv, true, false, options)) {
        return 2;
    }
    // Applied after parsing, so a smoke run overrides --repetitions and --millis.
    if (options.bSmoke) {
        options.nRepetitions = 1;
        options.nMillis = kSmokeMillis;
    }
    const bool bSmoke = options.bSmoke;
    const int nRepetitions = options.nRepetitions;
    const int nMillis = options.nMillis;
    const std::string& strCsv = options.strCsv;

    std::vector<CellMap> vecCells(vecColumns.size());
    bool bFailed = false;
    // The samples take turns: every cell once per repetition, so that a slow moment of the
    // machine spreads over all of them.
    for (int r = 0; r < nRepetitions && !bFailed; ++r) {
        for (int w = 0; w < WORK_COUNT && !bFailed; ++w) {
            for (int nThreads : kThreadCounts) {
                // Columns are the innermost loop, so the figures that the table divides by each
                // other are taken close together in time.
                for (std::size_t c = 0; c < vecColumns.size(); ++c) {
                    double nPerSecond = 0;
                    std::string strWhy;
                    if (!vecColumns[c].fnSample(static_cast<EContentionWork>(w), nThreads, nMillis,
                                                nPerSecond, strWhy)) {
                        std::fprintf(stderr, "CHECK FAILED in contention %s, %d threads, %s: %s\n",
                                     kContentionWorkNames[w], nThreads,
                                     vecColumns[c].strTitle.c_str(), strWhy.c_str());
                        // Only the two outer loops test this flag: the remaining thread counts and
                        // columns of the same work still run and can report their own failures.
                        // The value stored below is then never printed, as the program returns
                        // before the table.
                        bFailed = true;
                    }
                    vecCells[c][{w, nThreads}].push_back(nPerSecond / 1e6);
                }
            }
        }
    }
    if (bFailed) {
        return 1;
    }
    PrintTable(vecColumns, vecCells, nRepetitions, nMillis, bSmoke, pszPlatform);
    // Written after the table, so the results are on the screen even when the file cannot be
    // written. An empty path means that no CSV was asked for.
    if (!strCsv.empty() && !WriteCsv(vecColumns, vecCells, strCsv)) {
        std::fprintf(stderr, "cannot write %s\n", strCsv.c_str());
        return 1;
    }
    return 0;
}

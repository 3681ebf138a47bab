// The contention benchmark's work, shared by the Linux program (contention_main.cpp) and the
// Windows one (windows_contention.cpp): T threads run the same work on one shared target, and the
// table gives the total calls per second of all threads together.
//
// Three kinds of work, each thread in a loop until it is told to stop:
//   append 8    an 8-byte append with a reserve of 1 MiB; after every 4096 of its own appends a
//               thread cuts 4096 x 8 bytes off the front
//   send queue  two 8-byte appends (reserve 4096), a 16-byte read from the front and a cut of
//               16 bytes off the front, as producers and a sender use one queue
//   join        a join of the thread's own one-segment chain of 8 bytes into the target; after
//               every 4096 of its joins a thread cuts 4096 x 8 bytes off the front
// A thread never cuts more than it has added itself, so every cut and every read finds its bytes,
// whatever the others do. Every call counts: appends, reads, joins and cuts alike.
//
// The targets: a Bufnet chain (CChainTarget) and a std::string behind a lock of the caller's
// choice (CLockedString). A column of the table is one target kind, shared by all threads or one
// per thread (SContentionColumn). Each piece a thread adds says who added it and, for appends,
// the how-manyth it is; after every sample the targets' bytes are checked against what the
// threads did (CheckTarget), and a wrong result fails the program.
//
// Threads: a sample starts its threads, releases them together, lets them run for a fixed time
// and joins them; the targets are made before and checked and freed after, on the calling
// thread. Failures are results (false with a message); nothing is thrown.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bufnet/exports/bufnet.h"

enum EContentionWork { WORK_APPEND, WORK_QUEUE, WORK_JOIN, WORK_COUNT };

inline const char* const kContentionWorkNames[WORK_COUNT] = {"append 8", "send queue", "join"};
// The same, as the CSV's work column and the chart's panels name them.
inline const char* const kContentionWorkKeys[WORK_COUNT] = {"append", "queue", "join"};

constexpr int kContentionPiece = 8;
constexpr int kContentionAppendReserve = 1024 * 1024;
constexpr int kContentionQueueReserve = 4096;
constexpr int kContentionCutEvery = 4096;  // appends or joins of one thread between its cuts
constexpr std::uint32_t kContentionJoinMark = 0xffffffffu;  // the sequence field of a join piece

// A piece: the thread's index, then its sequence number (kContentionJoinMark for joins).
inline void MakePiece(BYTE* p, std::uint32_t nThread, std::uint32_t nSeq) {
    std::memcpy(p, &nThread, 4);
    std::memcpy(p + 4, &nSeq, 4);
}
inline std::uint32_t PieceThread(const BYTE* p) {
    std::uint32_t n;
    std::memcpy(&n, p, 4);
    return n;
}
inline std::uint32_t PieceSeq(const BYTE* p) {
    std::uint32_t n;
    std::memcpy(&n, p + 4, 4);
    return n;
}

// What a join adds: a one-segment chain and the same 8 bytes as a string, one per thread.
struct SJoinSource {
    Handle hChain = 0;
    std::string str;
};

// A Bufnet chain as a target. Made with no bytes (a chain made from one piece and cut empty).
class CChainTarget {
public:
    CChainTarget() {
        BYTE arrPiece[kContentionPiece] = {};
        m_hChain = BUFNET_New(arrPiece, kContentionPiece, 0);
        BUFNET_TruncateFront(m_hChain, kContentionPiece);
    }
    ~CChainTarget() { BUFNET_Delete(m_hChain); }
    CChainTarget(const CChainTarget&) = delete;
    CChainTarget& operator=(const CChainTarget&) = delete;

    bool Append(const BYTE* p, int nLen, int nReserve) {
        return BUFNET_Appending(m_hChain, p, nLen, nReserve);
    }
    int ReadFront(BYTE* pDst, int nLen) { return BUFNET_Memcpy(m_hChain, pDst, nLen); }
    bool CutFront(unsigned int nLen) { return BUFNET_TruncateFront(m_hChain, nLen); }
    bool Join(const SJoinSource& src) { return BUFNET_Appending(m_hChain, src.hChain); }

    // The bytes, and the number of segments.
    std::string Bytes() const;
    int Segments() const;

private:
    Handle m_hChain;
};

// A std::string behind a lock: TLock has Lock() and Unlock().
template <typename TLock>
class CLockedString {
public:
    CLockedString() = default;
    CLockedString(const CLockedString&) = delete;
    CLockedString& operator=(const CLockedString&) = delete;

    bool Append(const BYTE* p, int nLen, int nReserve) {
        m_lock.Lock();
        if (m_str.capacity() < static_cast<std::size_t>(nReserve)) {
            m_str.reserve(static_cast<std::size_t>(nReserve));
        }
        m_str.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(nLen));
        m_lock.Unlock();
        return true;
    }
    int ReadFront(BYTE* pDst, int nLen) {
        m_lock.Lock();
        std::size_t n = std::min(m_str.size(), static_cast<std::size_t>(nLen));
        std::memcpy(pDst, m_str.data(), n);
        m_lock.Unlock();
        return static_cast<int>(n);
    }
    bool CutFront(unsigned int nLen) {
        m_lock.Lock();
        bool bWhole = m_str.size() >= nLen;
        m_str.erase(0, std::min<std::size_t>(nLen, m_str.size()));
        m_lock.Unlock();
        return bWhole;
    }
    bool Join(const SJoinSource& src) {
        m_lock.Lock();
        m_str.append(src.str);
        m_lock.Unlock();
        return true;
    }

    std::string Bytes() const { return m_str; }
    int Segments() const { return -1; }  // not a chain: no segments to count

private:
    TLock m_lock;
    std::string m_str;
};

// std::mutex with the Lock() and Unlock() of CLockedString.
class CStdMutex {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// What one thread did in a sample.
struct SThreadTally {
    long nCalls = 0;
    long nFailures = 0;        // calls that gave a result other than the one they must give
    std::uint32_t nAdded = 0;  // pieces appended or joins made
    std::chrono::steady_clock::time_point tEnd;
};

// One thread's loop: the work on target until bStop, checking bStop every 64 steps. The pieces
// in target are those of the threads nFirstUser to nFirstUser + nUsers - 1.
template <typename TTarget>
void RunContentionThread(EContentionWork eWork, TTarget& target, std::uint32_t nThread,
                         const SJoinSource& src, const std::atomic<bool>& bGo,
                         const std::atomic<bool>& bStop, std::uint32_t nFirstUser,
                         std::uint32_t nUsers, SThreadTally& tally) {
    BYTE arrPiece[kContentionPiece];
    BYTE arrRead[2 * kContentionPiece];
    MakePiece(arrPiece, nThread, 0);
    long nCalls = 0;
    long nFailures = 0;
    std::uint32_t nAdded = 0;
    const unsigned int nCut = kContentionCutEvery * kContentionPiece;
    while (!bGo.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    while (!bStop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 64; ++i) {
            switch (eWork) {
                case WORK_APPEND:
                    std::memcpy(arrPiece + 4, &nAdded, 4);
                    nFailures +=
                        !target.Append(arrPiece, kContentionPiece, kContentionAppendReserve);
                    ++nCalls;
                    if (++nAdded % kContentionCutEvery == 0) {
                        nFailures += !target.CutFront(nCut);
                        ++nCalls;
                    }
                    break;
                case WORK_QUEUE: {
                    for (int k = 0; k < 2; ++k) {
                        std::memcpy(arrPiece + 4, &nAdded, 4);
                        nFailures +=
                            !target.Append(arrPiece, kContentionPiece, kContentionQueueReserve);
                        ++nAdded;
                    }
                    // Two whole pieces, each of a thread of this target.
                    int nRead = target.ReadFront(arrRead, 2 * kContentionPiece);
                    nFailures += nRead != 2 * kContentionPiece ||
                                 PieceThread(arrRead) - nFirstUser >= nUsers ||
                                 PieceThread(arrRead + kContentionPiece) - nFirstUser >= nUsers;
                    nFailures += !target.CutFront(2 * kContentionPiece);
                    nCalls += 4;
                    break;
                }
                case WORK_JOIN:
                default:
                    nFailures += !target.Join(src);
                    ++nCalls;
                    if (++nAdded % kContentionCutEvery == 0) {
                        nFailures += !target.CutFront(nCut);
                        ++nCalls;
                    }
                    break;
            }
        }
    }
    tally.tEnd = std::chrono::steady_clock::now();
    tally.nCalls = nCalls;
    tally.nFailures = nFailures;
    tally.nAdded = nAdded;
}

// Whether a target's bytes (and, for a chain, its segments; -1 for none) are what the threads
// vecThreads[i] (thread index nFirstThread + i) left there; strWhy says what is wrong.
bool CheckTarget(EContentionWork eWork, const std::string& strBytes, int nSegments,
                 std::uint32_t nFirstThread, const std::vector<SThreadTally>& vecThreads,
                 std::string& strWhy);

// One sample: nThreads threads on one target (bEach false) or one target each (bEach true), for
// nMillis milliseconds. Gives the total calls per second, or false with strWhy when a result was
// wrong.
template <typename TTarget>
bool RunContentionSample(EContentionWork eWork, int nThreads, bool bEach, int nMillis,
                         double& nCallsPerSecond, std::string& strWhy) {
    const int nTargets = bEach ? nThreads : 1;
    std::vector<TTarget> vecTargets(static_cast<std::size_t>(nTargets));
    std::vector<SJoinSource> vecSources(static_cast<std::size_t>(nThreads));
    for (int t = 0; t < nThreads; ++t) {
        BYTE arrPiece[kContentionPiece];
        MakePiece(arrPiece, static_cast<std::uint32_t>(t), kContentionJoinMark);
        vecSources[t].hChain = BUFNET_New(arrPiece, kContentionPiece, 0);
        vecSources[t].str.assign(reinterpret_cast<const char*>(arrPiece), kContentionPiece);
    }
    std::vector<SThreadTally> vecTally(static_cast<std::size_t>(nThreads));
    std::atomic<bool> bGo{false};
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < nThreads; ++t) {
        TTarget& target = vecTargets[bEach ? t : 0];
        vecThreads.emplace_back(
            [eWork, &target, t, &vecSources, &bGo, &bStop, nThreads, bEach, &vecTally] {
                RunContentionThread(eWork, target, static_cast<std::uint32_t>(t), vecSources[t],
                                    bGo, bStop, static_cast<std::uint32_t>(bEach ? t : 0),
                                    static_cast<std::uint32_t>(bEach ? 1 : nThreads), vecTally[t]);
            });
    }
    const auto tStart = std::chrono::steady_clock::now();
    bGo.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(nMillis));
    bStop.store(true, std::memory_order_relaxed);
    for (std::thread& thread : vecThreads) {
        thread.join();
    }
    auto tEnd = tStart;
    long nCalls = 0;
    for (const SThreadTally& tally : vecTally) {
        tEnd = std::max(tEnd, tally.tEnd);
        nCalls += tally.nCalls;
    }
    nCallsPerSecond =
        static_cast<double>(nCalls) / std::chrono::duration<double>(tEnd - tStart).count();

    bool bOk = true;
    for (int i = 0; i < nTargets && bOk; ++i) {
        const std::uint32_t nFirst = bEach ? static_cast<std::uint32_t>(i) : 0;
        std::vector<SThreadTally> vecUsers(vecTally.begin() + (bEach ? i : 0),
                                           bEach ? vecTally.begin() + i + 1 : vecTally.end());
        bOk = CheckTarget(eWork, vecTargets[i].Bytes(), vecTargets[i].Segments(), nFirst, vecUsers,
                          strWhy);
    }
    for (SJoinSource& src : vecSources) {
        BUFNET_Delete(src.hChain);
    }
    return bOk;
}

// A column of the table: its title, its key in the CSV (letters, digits and '_'), and how one
// sample of it runs.
struct SContentionColumn {
    std::string strTitle;
    std::string strKey;
    std::function<bool(EContentionWork, int nThreads, int nMillis, double& nCallsPerSecond,
                       std::string& strWhy)>
        fnSample;
};

// The column of a target kind, shared by all threads or one per thread.
template <typename TTarget>
SContentionColumn ContentionColumn(const std::string& strTitle, const std::string& strKey,
                                   bool bEach) {
    return SContentionColumn{strTitle, strKey,
                             [bEach](EContentionWork eWork, int nThreads, int nMillis,
                                     double& nCallsPerSecond, std::string& strWhy) {
                                 return RunContentionSample<TTarget>(
                                     eWork, nThreads, bEach, nMillis, nCallsPerSecond, strWhy);
                             }};
}

// The columns every platform has: one shared chain, a chain each, std::mutex + string. A program
// adds the locks of its own platform after them.
inline std::vector<SContentionColumn> CommonContentionColumns() {
    return {
        ContentionColumn<CChainTarget>("one shared chain", "shared", false),
        ContentionColumn<CChainTarget>("a chain each", "each", true),
        ContentionColumn<CLockedString<CStdMutex>>("std::mutex + string", "std_mutex", false),
    };
}

// The whole program after its columns are chosen: reads the arguments (--smoke,
// --repetitions=N, --millis=N, --csv=PATH), runs every work at 1, 2, 4, 8 and 16 threads for
// every column, the samples taking turns, prints the table and writes the CSV. Gives the exit
// status: 0, 1 when a result was wrong, 2 for a bad argument.
int RunContentionProgram(const std::vector<SContentionColumn>& vecColumns, int argc, char** argv,
                         const char* pszPlatform);

// Thread stress: many threads share nodes through copies, joins and added references, cut and
// grow their own chains, join chains into each other in both directions, and hand chains to each
// other, so that the last reference on a chain (and on each node) is given back on any thread.
// Every chain made must be destroyed exactly once, by whichever thread sees its count reach 0,
// and nothing may be left allocated. The thread-sanitizer build runs it too; a watchdog turns a
// deadlock into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/allocfail.h"
#include "support/chainutil.h"
#include "support/testplatform.h"
#include "support/watchdog.h"
#include "tolvalib/tolvahost.h"

namespace {

// The sanitizer builds run slower; keep them to seconds.
const int ROUNDS = kTestSanitized ? 3000 : 10000;
const int THREADS = 8;
const int SOURCES = 4;
const size_t MAX_OWN_LEN = 4096;

struct SPosted {
    Handle hBlock;
    std::string strBytes;
};

// Chains handed from one thread to another, each with one reference that the receiver owns.
class CMailbox {
public:
    void Post(Handle hBlock, const std::string& strBytes) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_dequePosted.push_back(SPosted{hBlock, strBytes});
    }
    bool Take(SPosted& posted) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_dequePosted.empty()) {
            return false;
        }
        posted = m_dequePosted.front();
        m_dequePosted.pop_front();
        return true;
    }

private:
    std::mutex m_mutex;
    std::deque<SPosted> m_dequePosted;
};

class CStress {
public:
    CStress() : m_vecMailboxes(THREADS) {}

    void Run() {
        // Sources: chains that every thread copies, joins and counts but nobody changes. Each
        // thread owns one reference on each; the main thread gives its own back before the
        // threads start, so the last thread to finish destroys them.
        for (int k = 0; k < SOURCES; ++k) {
            std::string strBytes = Pattern(40 + 30 * k, 11 * k);
            Handle hSource = Made(NewChain(strBytes.substr(0, 10), 64));
            Append(hSource, strBytes.substr(10, 20), 64);  // fills the spare room
            Append(hSource, strBytes.substr(30));          // a node of its own
            m_vecSources.push_back(hSource);
            m_vecSourceBytes.push_back(strBytes);
        }
        // Exchange chains: threads t and t^1 join X[t] and X[t^1] into each other at once. Their
        // bytes are only ever the pair's two letters and '+'.
        for (int t = 0; t < THREADS; ++t) {
            m_vecExchange.push_back(Made(NewChain(std::string(8, static_cast<char>('a' + t)))));
        }
        for (Handle hShared : m_vecSources) {
            for (int t = 0; t < THREADS; ++t) {
                BUFNET_AddReference(hShared, 0);
            }
        }
        for (int t = 0; t < THREADS; ++t) {
            BUFNET_AddReference(m_vecExchange[t], 0);
            BUFNET_AddReference(m_vecExchange[t], 0);
        }
        for (Handle hShared : m_vecSources) {
            GiveBack(hShared);
        }
        for (Handle hShared : m_vecExchange) {
            GiveBack(hShared);
        }
        {
            CWatchdog watchdog(300);
            std::vector<std::thread> vecThreads;
            for (int t = 0; t < THREADS; ++t) {
                vecThreads.emplace_back([this, t] { Body(t); });
            }
            for (std::thread& thread : vecThreads) {
                thread.join();
            }
        }
        // Chains posted to a thread after it had finished.
        for (CMailbox& mailbox : m_vecMailboxes) {
            SPosted posted;
            while (mailbox.Take(posted)) {
                CheckEqual(Content(posted.hBlock), posted.strBytes, "a late posted chain");
                GiveBack(posted.hBlock);
            }
        }
    }

    long Made() const { return m_nMade.load(); }
    long Destroyed() const { return m_nDestroyed.load(); }
    long Wrong() const { return m_nWrong.load(); }
    long Operations() const { return m_nOperations.load(); }
    std::string FirstWrong() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_strFirstWrong.substr(0, 200);
    }

private:
    Handle Made(Handle hBlock) {
        if (hBlock == 0) {
            Wrong("no handle");
        } else {
            m_nMade.fetch_add(1);
        }
        return hBlock;
    }

    // Gives back one reference; the thread that sees 0 has destroyed the chain.
    void GiveBack(Handle hBlock) {
        if (BUFNET_DecReference(hBlock, 0) == 0) {
            m_nDestroyed.fetch_add(1);
        }
    }

    void Wrong(const std::string& strWhat) {
        if (m_nWrong.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_strFirstWrong = strWhat;
        }
    }

    void CheckEqual(const std::string& strSeen, const std::string& strExpected,
                    const char* pszWhat) {
        if (strSeen != strExpected) {
            Wrong(std::string(pszWhat) + ": " + std::to_string(strSeen.size()) + " bytes, " +
                  std::to_string(strExpected.size()) + " expected");
        }
    }

    // A chain only this thread changes, with its model.
    void CheckOwn(Handle hBlock, const std::string& strModel, std::mt19937& rng) {
        CheckEqual(Content(hBlock), strModel, "own chain");
        CheckEqual(SegmentBytes(hBlock), strModel, "own chain's segments");
        if (!strModel.empty()) {
            int nOffset = static_cast<int>(rng() % strModel.size());
            std::string strPart(strModel.size() - static_cast<size_t>(nOffset), '\0');
            int nCopied = BUFNET_Memcpy(hBlock, nOffset, reinterpret_cast<BYTE*>(&strPart[0]),
                                        static_cast<int>(strPart.size()));
            if (nCopied != static_cast<int>(strPart.size()) ||
                strPart != strModel.substr(static_cast<size_t>(nOffset))) {
                Wrong("own chain: a copy from an offset");
            }
        }
    }

    void Cut(Handle hBlock, std::string& strModel, std::mt19937& rng) {
        unsigned int nCut = static_cast<unsigned int>(rng() % (strModel.size() / 2 + 3));
        if (rng() % 2 == 0) {
            BUFNET_TruncateFront(hBlock, nCut);
            strModel.erase(0, std::min<size_t>(nCut, strModel.size()));
        } else {
            BUFNET_TruncateBack(hBlock, nCut);
            strModel.erase(strModel.size() - std::min<size_t>(nCut, strModel.size()));
        }
    }

    void Body(int t) {
        std::mt19937 rng(static_cast<unsigned int>(t) + 1);
        std::string strOwn = Pattern(100, 200 + t);
        Handle hOwn = Made(NewChain(strOwn, 256));
        Handle hMine = m_vecExchange[static_cast<size_t>(t)];
        Handle hPartner = m_vecExchange[static_cast<size_t>(t ^ 1)];
        const std::string strAlphabet = {static_cast<char>('a' + (t & ~1)),
                                         static_cast<char>('a' + (t | 1)), '+'};
        for (int nRound = 0; nRound < ROUNDS; ++nRound) {
            m_nOperations.fetch_add(1, std::memory_order_relaxed);
            size_t k = rng() % SOURCES;
            Handle hSource = m_vecSources[k];
            const std::string& strSource = m_vecSourceBytes[k];
            while (strOwn.size() > MAX_OWN_LEN) {
                Cut(hOwn, strOwn, rng);
            }
            switch (rng() % 9) {
                case 0: {  // copy a source, cut and grow the copy, join it into the own chain
                    Handle hCopy = Made(BUFNET_NewCopyFrom(hSource));
                    std::string strCopy = strSource;
                    CheckEqual(Content(hCopy), strCopy, "a copy of a source");
                    Cut(hCopy, strCopy, rng);
                    Cut(hCopy, strCopy, rng);
                    Append(hCopy, "tail", 32);
                    strCopy += "tail";
                    CheckOwn(hCopy, strCopy, rng);
                    if (rng() % 2 == 0) {
                        BUFNET_Appending(hOwn, hCopy);
                        strOwn += strCopy;
                    } else {
                        BUFNET_Prepend(hOwn, hCopy);
                        strOwn = strCopy + strOwn;
                    }
                    GiveBack(hCopy);
                    break;
                }
                case 1:  // join a source straight in
                    if (rng() % 2 == 0) {
                        BUFNET_Appending(hOwn, hSource);
                        strOwn += strSource;
                    } else {
                        BUFNET_Prepend(hOwn, hSource);
                        strOwn = strSource + strOwn;
                    }
                    break;
                case 2: {  // bytes at either end
                    std::string strBytes = Pattern(1 + static_cast<int>(rng() % 40), nRound);
                    if (rng() % 2 == 0) {
                        Append(hOwn, strBytes, rng() % 2 == 0 ? 0 : 128);
                        strOwn += strBytes;
                    } else {
                        Prepend(hOwn, strBytes);
                        strOwn = strBytes + strOwn;
                    }
                    break;
                }
                case 3:
                    Cut(hOwn, strOwn, rng);
                    CheckOwn(hOwn, strOwn, rng);
                    break;
                case 4: {  // a reference more on a shared source, and back
                    int nCount = BUFNET_AddReference(hSource, 0);
                    if (nCount < 2) {
                        Wrong("a shared source's count");
                    }
                    CheckEqual(Content(hSource), strSource, "a source");
                    GiveBack(hSource);
                    break;
                }
                case 5:
                case 6: {  // join the exchange chains into each other, from both sides at once
                    if (rng() % 2 == 0) {
                        BUFNET_Appending(hMine, hPartner);
                    } else {
                        BUFNET_Prepend(hMine, hPartner);
                    }
                    int nLen = BUFNET_GetLength(hMine);
                    if (nLen > 512) {
                        BUFNET_TruncateFront(hMine, static_cast<unsigned int>(nLen - 64));
                    }
                    Append(hMine, "+", 16);
                    // A copy is a snapshot nobody else changes: it must be consistent.
                    Handle hSnapshot = Made(BUFNET_NewCopyFrom(hMine));
                    std::string strSnapshot = Content(hSnapshot);
                    CheckEqual(SegmentBytes(hSnapshot), strSnapshot, "an exchange snapshot");
                    if (strSnapshot.find_first_not_of(strAlphabet) != std::string::npos) {
                        Wrong("an exchange chain holds a byte that was never put in");
                    }
                    GiveBack(hSnapshot);
                    break;
                }
                case 7: {  // hand a copy of the own chain to the next thread
                    Handle hPost = Made(BUFNET_NewCopyFrom(hOwn));
                    BUFNET_AddReference(hPost, 0);
                    m_vecMailboxes[static_cast<size_t>((t + 1) % THREADS)].Post(hPost, strOwn);
                    GiveBack(hPost);  // races with the receiver's
                    break;
                }
                default: {  // take what was handed over, cut it, give it back
                    SPosted posted;
                    while (m_vecMailboxes[static_cast<size_t>(t)].Take(posted)) {
                        CheckEqual(Content(posted.hBlock), posted.strBytes, "a posted chain");
                        Cut(posted.hBlock, posted.strBytes, rng);
                        CheckOwn(posted.hBlock, posted.strBytes, rng);
                        GiveBack(posted.hBlock);
                    }
                    break;
                }
            }
        }
        CheckOwn(hOwn, strOwn, rng);
        GiveBack(hOwn);
        GiveBack(hMine);
        GiveBack(hPartner);
        for (Handle hShared : m_vecSources) {
            GiveBack(hShared);
        }
    }

    std::vector<Handle> m_vecSources;
    std::vector<std::string> m_vecSourceBytes;
    std::vector<Handle> m_vecExchange;
    std::vector<CMailbox> m_vecMailboxes;
    std::atomic<long> m_nMade{0};
    std::atomic<long> m_nDestroyed{0};
    std::atomic<long> m_nWrong{0};
    std::atomic<long> m_nOperations{0};
    std::mutex m_mutex;
    std::string m_strFirstWrong;
};

// Counts host reports without allocating. Legal use raises none: in the checked build a report
// would be a live handle refused.
void CountReport(const STolvaRecord& record, void* pContext) {
    if (record.nKind != STolvaRecord::KIND_SINGLETON) {
        static_cast<std::atomic<long>*>(pContext)->fetch_add(1);
    }
}

TEST(Stress, ThreadsShareJoinCutAndReleaseChainsAndEachChainIsDestroyedOnce) {
    BUFNET_Quit();  // the manager lives for the whole process and is not counted
    std::atomic<long> nReports(0);
    TOLVAHOST_SetSink(&CountReport, &nReports);
    long nLeaked = 0;
    long nMade = 0;
    long nDestroyed = 0;
    long nWrong = 0;
    long nOperations = 0;
    std::string strFirstWrong;
    strFirstWrong.reserve(256);  // filled inside the counted scope without allocating
    {
        allocfail::CScope scope;
        {
            CStress stress;
            stress.Run();
            nMade = stress.Made();
            nDestroyed = stress.Destroyed();
            nWrong = stress.Wrong();
            nOperations = stress.Operations();
            strFirstWrong = stress.FirstWrong();
        }
        nLeaked = scope.Leaked();
    }
    TOLVAHOST_SetSink(nullptr, nullptr);
    EXPECT_EQ(nReports.load(), 0) << "host reports during legal use";
    EXPECT_EQ(nWrong, 0) << strFirstWrong;
    EXPECT_EQ(nOperations, static_cast<long>(THREADS) * ROUNDS);
    EXPECT_GT(nMade, THREADS * ROUNDS / 4);
    EXPECT_EQ(nDestroyed, nMade) << "chains destroyed, against chains made";
    EXPECT_EQ(nLeaked, 0) << "allocations left once every chain was given back";
}

}  // namespace

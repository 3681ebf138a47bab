// Many threads on shared chains. The thread-sanitizer build runs these too; a watchdog turns a
// deadlock into a failure instead of a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/chainutil.h"
#include "support/testplatform.h"
#include "support/watchdog.h"

namespace {

void RunThreads(int nThreads, const std::function<void(int)>& fnBody) {
    std::vector<std::thread> vecThreads;
    for (int i = 0; i < nThreads; ++i) {
        vecThreads.emplace_back(fnBody, i);
    }
    for (std::thread& thread : vecThreads) {
        thread.join();
    }
}

// Records what went wrong in the threads of a test, for one message at its end: how many wrong
// results there were, and the first few of them, each with its thread and round.
class CProblems {
public:
    enum { KEPT = 8 };
    void Add(int nThread, int nRound, const std::string& strWhat) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (++m_nCount <= KEPT) {
            m_strText += "\n  thread " + std::to_string(nThread) + ", round " +
                         std::to_string(nRound) + ": " + strWhat;
        }
    }
    long GetCount() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_nCount;
    }
    std::string Text() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::to_string(m_nCount) + " wrong results" + m_strText;
    }

private:
    mutable std::mutex m_mutex;
    long m_nCount = 0;
    std::string m_strText;
};

// Where strGot first differs from strWanted, for a message.
std::string Difference(const std::string& strGot, const std::string& strWanted) {
    size_t nAt = 0;
    while (nAt < strGot.size() && nAt < strWanted.size() && strGot[nAt] == strWanted[nAt]) {
        ++nAt;
    }
    return std::to_string(strGot.size()) + " bytes where " + std::to_string(strWanted.size()) +
           " were expected, first difference at byte " + std::to_string(nAt);
}

// Every call's result is checked, so that a failure says which call of which round went wrong.
TEST(Threads, CopiesAndReferencesOfOneChainFromManyThreads) {
    const std::string strBytes = Pattern(300);
    Handle hShared = NewChain(strBytes.substr(0, 100));
    ASSERT_TRUE(Append(hShared, strBytes.substr(100)));
    CProblems problems;
    {
        CWatchdog watchdog(120);
        RunThreads(8, [&](int nThread) {
            for (int i = 0; i < 2000; ++i) {
                Handle hCopy = BUFNET_NewCopyFrom(hShared);
                if (hCopy == 0) {
                    problems.Add(nThread, i, "BUFNET_NewCopyFrom gave 0");
                    continue;
                }
                int nCount = BUFNET_AddReference(hShared, 0);
                if (nCount < 2) {
                    problems.Add(nThread, i, "BUFNET_AddReference gave " + std::to_string(nCount));
                }
                const std::string strCopy = Content(hCopy);
                if (strCopy != strBytes) {
                    problems.Add(nThread, i, "the copy holds " + Difference(strCopy, strBytes));
                }
                const unsigned int nFront = static_cast<unsigned int>(1 + (i + nThread) % 150);
                if (!BUFNET_TruncateFront(hCopy, nFront) || !BUFNET_TruncateBack(hCopy, 7) ||
                    !Append(hCopy, "tail", 64)) {
                    problems.Add(nThread, i, "a truncation or the append failed");
                }
                const std::string strWanted =
                    strBytes.substr(nFront, strBytes.size() - nFront - 7) + "tail";
                const std::string strChanged = Content(hCopy);
                if (strChanged != strWanted) {
                    problems.Add(nThread, i,
                                 "the changed copy holds " + Difference(strChanged, strWanted));
                }
                BUFNET_Delete(hCopy);
                nCount = BUFNET_DecReference(hShared, 0);
                if (nCount < 1) {
                    problems.Add(nThread, i, "BUFNET_DecReference gave " + std::to_string(nCount));
                }
            }
        });
    }
    EXPECT_EQ(problems.GetCount(), 0) << problems.Text();
    EXPECT_EQ(Content(hShared), strBytes);
    EXPECT_EQ(BUFNET_DecReference(hShared, 0), 0);
}

TEST(Threads, JoinsInBothDirectionsAtOnceFinish) {
    Handle hA = NewChain("A");
    Handle hB = NewChain("B");
    {
        CWatchdog watchdog(120);
        RunThreads(4, [&](int nThread) {
            Handle hTarget = nThread % 2 == 0 ? hA : hB;
            Handle hSource = nThread % 2 == 0 ? hB : hA;
            for (int i = 0; i < 5000; ++i) {
                if (i % 2 == 0) {
                    BUFNET_Appending(hTarget, hSource);
                } else {
                    BUFNET_Prepend(hTarget, hSource);
                }
                int nLen = BUFNET_GetLength(hTarget);
                if (nLen > 64) {
                    BUFNET_TruncateFront(hTarget, static_cast<unsigned int>(nLen - 32));
                }
                Append(hTarget, "+", 16);
            }
        });
    }
    for (Handle hBlock : {hA, hB}) {
        EXPECT_EQ(SegmentBytes(hBlock), Content(hBlock));
        EXPECT_EQ(BUFNET_DecReference(hBlock, 0), 0);
    }
}

// Reads of one chain while two other threads change it. The chain keeps a middle part that nothing
// touches; one writer adds a piece in front (bytes, or a join of a chain holding the same bytes)
// and cuts it off again, the other does the same behind. Each end thus holds nothing or one of
// its pieces, so the chain can only ever be one of nine byte strings, with nine different lengths.
// Every read must see exactly one of them: a length among the nine, a copy equal to one of them
// (from the start or from an offset), a segment list laid out as one of them. A read that looked
// at the list without the chain's lock would see a change half made.
class RacingReadsTest : public ::testing::Test {
protected:
    struct SPiece {
        std::string strBytes;
        Handle hChain;  // the same bytes as a chain of two segments, for joins
        std::vector<SSegment> vecSegments;
    };

    void SetUp() override {
        m_hBlock = NewChain(Pattern(11, 0));
        ASSERT_TRUE(Append(m_hBlock, Pattern(13, 11)));
        ASSERT_TRUE(Append(m_hBlock, Pattern(17, 24)));
        m_strMiddle = Pattern(41, 0);
        m_vecMiddle = Segments(m_hBlock);
        // Front pieces 16 and 32 bytes, back pieces 5 and 7: every sum of the two ends differs.
        m_vecFront = {MakePiece(16, 100, 6), MakePiece(32, 140, 20)};
        m_vecBack = {MakePiece(5, 200, 2), MakePiece(7, 220, 3)};
        for (int nFront = -1; nFront < 2; ++nFront) {
            for (int nBack = -1; nBack < 2; ++nBack) {
                m_vecStates.push_back(StateBytes(nFront, nBack));
            }
        }
    }

    void TearDown() override {
        BUFNET_Delete(m_hBlock);
        for (const SPiece& piece : m_vecFront) {
            BUFNET_Delete(piece.hChain);
        }
        for (const SPiece& piece : m_vecBack) {
            BUFNET_Delete(piece.hChain);
        }
    }

    static SPiece MakePiece(int nLen, int nFirst, int nSplit) {
        SPiece piece;
        piece.strBytes = Pattern(nLen, nFirst);
        piece.hChain = NewChain(piece.strBytes.substr(0, static_cast<size_t>(nSplit)));
        Append(piece.hChain, piece.strBytes.substr(static_cast<size_t>(nSplit)));
        piece.vecSegments = Segments(piece.hChain);
        return piece;
    }

    // The chain's bytes with front piece nFront and back piece nBack (-1: none).
    std::string StateBytes(int nFront, int nBack) const {
        return (nFront < 0 ? "" : m_vecFront[static_cast<size_t>(nFront)].strBytes) + m_strMiddle +
               (nBack < 0 ? "" : m_vecBack[static_cast<size_t>(nBack)].strBytes);
    }

    bool IsStateLength(int nLen) const {
        for (const std::string& strState : m_vecStates) {
            if (static_cast<int>(strState.size()) == nLen) {
                return true;
            }
        }
        return false;
    }

    // Copied bytes that some state gives for a copy of nDstLen bytes from nOffset.
    bool IsStateCopy(int nOffset, int nDstLen, const std::string& strCopy) const {
        for (const std::string& strState : m_vecStates) {
            if (static_cast<int>(strState.size()) > nOffset &&
                strState.substr(static_cast<size_t>(nOffset), static_cast<size_t>(nDstLen)) ==
                    strCopy) {
                return true;
            }
        }
        return false;
    }

    // One end's segments from position nPos on, as piece nPiece or none, matched as far as the
    // writers decide them: a joined piece's segments exactly, a piece of bytes as one segment of
    // its length (its node is new each time). On success nPos moves past them.
    static bool MatchEnd(const std::vector<SSegment>& vecSeen, size_t& nPos, const SPiece* pPiece,
                         bool bJoined) {
        if (pPiece == nullptr) {
            return true;
        }
        if (bJoined) {
            for (const SSegment& segment : pPiece->vecSegments) {
                if (nPos >= vecSeen.size() || !(vecSeen[nPos] == segment)) {
                    return false;
                }
                ++nPos;
            }
            return true;
        }
        if (nPos >= vecSeen.size() ||
            vecSeen[nPos].nLen != static_cast<int>(pPiece->strBytes.size())) {
            return false;
        }
        ++nPos;
        return true;
    }

    bool IsStateLayout(const std::vector<SSegment>& vecSeen) const {
        for (int nFront = -1; nFront < 2; ++nFront) {
            for (int nBack = -1; nBack < 2; ++nBack) {
                for (int nHow = 0; nHow < 4; ++nHow) {
                    size_t nPos = 0;
                    const SPiece* pFront =
                        nFront < 0 ? nullptr : &m_vecFront[static_cast<size_t>(nFront)];
                    const SPiece* pBack =
                        nBack < 0 ? nullptr : &m_vecBack[static_cast<size_t>(nBack)];
                    if (!MatchEnd(vecSeen, nPos, pFront, (nHow & 1) != 0)) {
                        continue;
                    }
                    bool bMiddle = true;
                    for (const SSegment& segment : m_vecMiddle) {
                        bMiddle = bMiddle && nPos < vecSeen.size() && vecSeen[nPos] == segment;
                        ++nPos;
                    }
                    if (bMiddle && MatchEnd(vecSeen, nPos, pBack, (nHow & 2) != 0) &&
                        nPos == vecSeen.size()) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    Handle m_hBlock = 0;
    std::string m_strMiddle;
    std::vector<SSegment> m_vecMiddle;
    std::vector<SPiece> m_vecFront;
    std::vector<SPiece> m_vecBack;
    std::vector<std::string> m_vecStates;
};

TEST_F(RacingReadsTest, EveryReadSeesTheChainAsItWasBeforeOrAfterEachChange) {
    const int nRounds = kTestSanitized ? 3000 : 20000;
    std::atomic<bool> bStop{false};
    std::atomic<long> nChanges{0};
    std::atomic<int> nWrong{0};
    std::mutex mutexFirst;
    std::string strFirstWrong;
    auto fnWrong = [&](const std::string& strWhat) {
        if (nWrong.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> guard(mutexFirst);
            strFirstWrong = strWhat;
        }
    };
    // Each writer alternates its pieces and the way it adds them; only it touches its end.
    auto fnWriter = [&](bool bFront) {
        const std::vector<SPiece>& vecPieces = bFront ? m_vecFront : m_vecBack;
        for (unsigned nStep = 0; !bStop.load(); ++nStep) {
            const SPiece& piece = vecPieces[nStep % 2];
            const unsigned int nLen = static_cast<unsigned int>(piece.strBytes.size());
            const bool bJoin = (nStep / 2) % 2 != 0;
            bool bAdded = false;
            if (bFront) {
                bAdded = bJoin ? BUFNET_Prepend(m_hBlock, piece.hChain)
                               : Prepend(m_hBlock, piece.strBytes);
            } else {
                bAdded = bJoin ? BUFNET_Appending(m_hBlock, piece.hChain)
                               : Append(m_hBlock, piece.strBytes, (nStep / 4) % 2 == 0 ? 0 : 64);
            }
            nChanges.fetch_add(1);
            bool bCut =
                bFront ? BUFNET_TruncateFront(m_hBlock, nLen) : BUFNET_TruncateBack(m_hBlock, nLen);
            nChanges.fetch_add(1);
            if (!bAdded || !bCut) {
                fnWrong("a writer's call failed");
            }
        }
    };

    int nLengths = 0;
    std::vector<bool> vecSeenLength(128, false);
    {
        CWatchdog watchdog(120);
        std::thread front(fnWriter, true);
        std::thread back(fnWriter, false);
        const int nMax = static_cast<int>(m_vecStates.back().size());
        std::vector<BYTE> vecBuf(static_cast<size_t>(nMax) + 8);
        long nLastChanges = 0;
        for (int nRound = 0; nRound < nRounds; ++nRound) {
            // Each round waits for a change, so that the reads are spread over the writers' work.
            while (nChanges.load() == nLastChanges) {
                std::this_thread::yield();
            }
            nLastChanges = nChanges.load();

            int nLen = BUFNET_GetLength(m_hBlock);
            if (!IsStateLength(nLen)) {
                fnWrong("length " + std::to_string(nLen));
            } else if (!vecSeenLength[static_cast<size_t>(nLen)]) {
                vecSeenLength[static_cast<size_t>(nLen)] = true;
                ++nLengths;
            }

            int nCopied = BUFNET_Memcpy(m_hBlock, vecBuf.data(), static_cast<int>(vecBuf.size()));
            std::string strCopy(reinterpret_cast<char*>(vecBuf.data()),
                                static_cast<size_t>(nCopied < 0 ? 0 : nCopied));
            if (!IsStateCopy(0, static_cast<int>(vecBuf.size()), strCopy)) {
                fnWrong("copy of " + std::to_string(nCopied) + " bytes from the start");
            }

            const int nOffset = 14 + nRound % 8;  // inside the middle or inside a front piece
            const int nDstLen = 30;
            nCopied = BUFNET_Memcpy(m_hBlock, nOffset, vecBuf.data(), nDstLen);
            strCopy.assign(reinterpret_cast<char*>(vecBuf.data()),
                           static_cast<size_t>(nCopied < 0 ? 0 : nCopied));
            if (!IsStateCopy(nOffset, nDstLen, strCopy)) {
                fnWrong("copy of " + std::to_string(nCopied) + " bytes from offset " +
                        std::to_string(nOffset));
            }

            std::vector<SSegment> vecSeen = Segments(m_hBlock);
            if (!IsStateLayout(vecSeen)) {
                std::string strLengths;
                for (const SSegment& segment : vecSeen) {
                    strLengths += " " + std::to_string(segment.nLen);
                }
                fnWrong("segments of lengths" + strLengths);
            }
        }
        bStop = true;
        front.join();
        back.join();
    }
    EXPECT_EQ(nWrong.load(), 0) << "first inconsistent read: " << strFirstWrong;
    EXPECT_GE(nLengths, 2) << "the reads never saw the chain change";
    EXPECT_EQ(Content(m_hBlock), m_strMiddle);
    EXPECT_EQ(Segments(m_hBlock), m_vecMiddle);
}

TEST(Threads, ExactlyOneThreadDestroysAChain) {
    for (int nRound = 0; nRound < 200; ++nRound) {
        Handle hBlock = NewChain(Pattern(64));
        const int nThreads = 4;
        for (int i = 1; i < nThreads; ++i) {
            BUFNET_AddReference(hBlock, 0);
        }
        std::atomic<int> nZeros(0);
        RunThreads(nThreads, [&](int) {
            if (BUFNET_DecReference(hBlock, 0) == 0) {
                nZeros.fetch_add(1);
            }
        });
        ASSERT_EQ(nZeros.load(), 1);
    }
}

}  // namespace

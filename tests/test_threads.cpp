// Many threads on shared chains. The thread-sanitizer build runs these too; a watchdog turns a
// deadlock into a failure instead of a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/chainutil.h"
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

TEST(Threads, CopiesAndReferencesOfOneChainFromManyThreads) {
    const std::string strBytes = Pattern(300);
    Handle hShared = NewChain(strBytes.substr(0, 100));
    ASSERT_TRUE(Append(hShared, strBytes.substr(100)));
    std::atomic<int> nWrong(0);
    {
        CWatchdog watchdog(120);
        RunThreads(8, [&](int nThread) {
            for (int i = 0; i < 2000; ++i) {
                Handle hCopy = BUFNET_NewCopyFrom(hShared);
                BUFNET_AddReference(hShared, 0);
                if (Content(hCopy) != strBytes) {
                    nWrong.fetch_add(1);
                }
                BUFNET_TruncateFront(hCopy, static_cast<unsigned int>(1 + (i + nThread) % 150));
                BUFNET_TruncateBack(hCopy, 7);
                Append(hCopy, "tail", 64);
                BUFNET_Delete(hCopy);
                BUFNET_DecReference(hShared, 0);
            }
        });
    }
    EXPECT_EQ(nWrong.load(), 0);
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

// The frame: registration of the manager, the log line of BUFNET_Initial, making chains and
// counting references on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/chainutil.h"
#include "support/hostcapture.h"
#include "support/testplatform.h"

using ::testing::HasSubstr;

namespace {

// Registration happens on the very first call in a process, so these checks run in a fresh child
// process (the threadsafe death-test style re-executes the binary) and report through the exit
// code: 0 for success, otherwise the number of the failed check.
int CheckSingleRegistration(bool bConcurrentFirstCalls) {
    // Starts before the first library call; otherwise the registration would go by unseen.
    CHostCapture capture;
    if (bConcurrentFirstCalls) {
        std::atomic<int> nReady(0);
        std::vector<std::thread> vecThreads;
        for (int i = 0; i < 8; ++i) {
            vecThreads.emplace_back([&nReady] {
                nReady.fetch_add(1);
                // Holds each thread until all eight have counted themselves in, so that their
                // first calls overlap as closely as possible. A thread that started early would
                // otherwise register the manager alone and the race would not be tried.
                while (nReady.load() < 8) {
                }
                // A zero handle does no work on a chain but still enters the library through an
                // export, which is enough to register the manager.
                BUFNET_GetLength(0);
            });
        }
        for (std::thread& thread : vecThreads) {
            thread.join();
        }
    } else {
        // Even Quit registers the manager when it is the first call.
        BUFNET_Quit();
    }
    std::vector<SHostCall> vecCalls = capture.Calls();
    // Exactly one host call of any kind is allowed up to here, so a second registration and a
    // stray log line both fail.
    if (vecCalls.size() != 1 || vecCalls[0].nKind != STolvaRecord::KIND_SINGLETON) {
        return 1;
    }
    if (vecCalls[0].strText.find("CBufnetManager") == std::string::npos ||
        vecCalls[0].pInstance == nullptr) {
        return 2;
    }
    Handle hBlock = NewChain("abc");
    BUFNET_Initial(0);
    BUFNET_Delete(hBlock);
    BUFNET_Quit();
    // Only registrations are counted now, because BUFNET_Initial may have added a log line in
    // between.
    if (capture.Calls(STolvaRecord::KIND_SINGLETON).size() != 1) {
        return 3;
    }
    return 0;
}

}  // namespace

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LifecycleTest, FirstCallOfAnyExportRegistersTheManagerOnce) {
    // The child's result is its exit code alone; the empty pattern accepts whatever it wrote to
    // stderr.
    EXPECT_EXIT(std::exit(CheckSingleRegistration(false)), ::testing::ExitedWithCode(0), "");
}

TEST_F(LifecycleTest, ConcurrentFirstCallsRegisterExactlyOneManager) {
    EXPECT_EXIT(std::exit(CheckSingleRegistration(true)), ::testing::ExitedWithCode(0), "");
}

struct SInitialCase {
    int nHostLevel;
    // True where nHostLevel is at most 20000, the level of the line that BUFNET_Initial logs.
    bool bLogs;
};

class InitialTest : public ::testing::TestWithParam<SInitialCase> {};

TEST_P(InitialTest, LogsOneLineWhenTheHostLevelAllowsIt) {
    const SInitialCase& param = GetParam();
    BUFNET_Quit();  // the manager's registration is not part of what is counted here
    // The level belongs to the host and outlives this test, so it is kept here to be put back on
    // the last line.
    int nSavedLevel = TOLVAHOST_GetLogLevel();
    TOLVAHOST_SetLogLevel(param.nHostLevel);
    for (unsigned int nReserved : {0u, 1u, 0xffffffffu}) {
        // A new capture for each round, so that the count of one line holds for each call and not
        // for their sum.
        CHostCapture capture;
        EXPECT_TRUE(BUFNET_Initial(nReserved));
        std::vector<SHostCall> vecCalls = capture.Reports();
        if (!param.bLogs) {
            // A level that keeps the line back does not change the result: BUFNET_Initial has
            // still returned true.
            EXPECT_TRUE(vecCalls.empty());
            continue;
        }
        ASSERT_EQ(vecCalls.size(), 1u);
        EXPECT_EQ(vecCalls[0].nKind, STolvaRecord::KIND_LOG);
        EXPECT_EQ(vecCalls[0].nLevel, 20000);
        EXPECT_EQ(vecCalls[0].strText, "CBufnetManager::Initial");
        // The text is the full signature as the compiler spells it, so the expected string depends
        // on the platform.
        EXPECT_EQ(vecCalls[0].strFunction,
                  kTestWindows ? "bool __cdecl CBufnetManager::Initial(unsigned int)"
                               : "bool CBufnetManager::Initial(unsigned int)");
        EXPECT_THAT(vecCalls[0].strFile, HasSubstr("bufnetmanager"));
        EXPECT_GT(vecCalls[0].nLine, 0u);
    }
    TOLVAHOST_SetLogLevel(nSavedLevel);
}

// 20000 is the last level that lets the line through and 20001 the first that stops it. Zero,
// negative values and both ends of int show that the comparison is signed and has no special
// values.
INSTANTIATE_TEST_SUITE_P(HostLevels, InitialTest,
                         ::testing::Values(SInitialCase{20000, true}, SInitialCase{0, true},
                                           SInitialCase{-5, true}, SInitialCase{INT_MIN, true},
                                           SInitialCase{20001, false}, SInitialCase{60000, false},
                                           SInitialCase{INT_MAX, false}));

TEST(LifecycleQuit, ChangesNothingAndMayBeCalledAnyTime) {
    BUFNET_Quit();
    Handle hBlock = NewChain("hello");
    BUFNET_Quit();
    BUFNET_Quit();
    // The chain made before the calls to Quit can still be changed and read after them, so Quit
    // must neither free chains nor close the manager.
    EXPECT_TRUE(Append(hBlock, " world"));
    EXPECT_EQ(Content(hBlock), "hello world");
    BUFNET_Delete(hBlock);
}

TEST(LifecycleNew, ZeroOrNegativeLengthGivesNoChain) {
    const char szBytes[] = "abc";
    CHostCapture capture;
    // A positive reserve alone makes no chain: length 0 with reserve 10 still gives 0. A null
    // source is harmless with these lengths, as the length is judged before a node is built; with
    // a positive length it ends the process, as the death tests below show.
    for (int nMemLen : {0, 10, -10}) {
        EXPECT_EQ(BUFNET_New(szBytes, 0, nMemLen), 0u);
        EXPECT_EQ(BUFNET_New(nullptr, 0, nMemLen), 0u);
        EXPECT_EQ(BUFNET_New(szBytes, -1, nMemLen), 0u);
        EXPECT_EQ(BUFNET_New(nullptr, INT_MIN, nMemLen), 0u);
    }
    EXPECT_TRUE(capture.Reports().empty());
}

TEST(LifecycleNew, MakesAChainWithOneReference) {
    Handle hBlock = BUFNET_New("12345", 5, 0);
    ASSERT_NE(hBlock, 0u);
    EXPECT_EQ(BUFNET_GetLength(hBlock), 5);
    EXPECT_EQ(Content(hBlock), "12345");
    // Both functions return the count after the change, so the single reference of a new chain
    // reads 2, then 1, then 0, and the last call lets the chain go.
    EXPECT_EQ(BUFNET_AddReference(hBlock, 0), 2);
    EXPECT_EQ(BUFNET_DecReference(hBlock, 0), 1);
    EXPECT_EQ(BUFNET_DecReference(hBlock, 0), 0);
}

TEST(LifecycleNewNoData, GivesAZeroFilledBufferToFillInPlace) {
    void* pBuf = nullptr;
    int nLen = 16;
    Handle hBlock = BUFNET_NewNoData(pBuf, nLen);
    ASSERT_NE(hBlock, 0u);
    ASSERT_NE(pBuf, nullptr);
    EXPECT_EQ(nLen, 16);
    EXPECT_EQ(BUFNET_GetLength(hBlock), 16);
    EXPECT_EQ(Content(hBlock), std::string(16, '\0'));
    // Writes through the returned pointer with no further call to the library; the chain shows the
    // new bytes because pBuf is the node's own buffer, which the segment's address below confirms.
    std::memcpy(pBuf, "0123456789abcdef", 16);
    EXPECT_EQ(Content(hBlock), "0123456789abcdef");
    std::vector<SSegment> vecSegments = Segments(hBlock);
    ASSERT_EQ(vecSegments.size(), 1u);
    EXPECT_EQ(vecSegments[0].pBuf, pBuf);
    BUFNET_Delete(hBlock);
}

TEST(LifecycleNewNoData, ZeroLengthReportsACheckAndGivesNoChain) {
    int nMarker = 0;
    // A known address that is not null, so that the test can tell an untouched output pointer from
    // one that was cleared.
    void* pBuf = &nMarker;
    int nLen = 0;
    CHostCapture capture;
    EXPECT_EQ(BUFNET_NewNoData(pBuf, nLen), 0u);
    EXPECT_EQ(pBuf, &nMarker);
    std::vector<SHostCall> vecCalls = capture.Reports();
    ASSERT_EQ(vecCalls.size(), 1u);
    // Zero is reported as a failed check, unlike the negative lengths in the next test, which are
    // refused silently.
    EXPECT_EQ(vecCalls[0].nKind, STolvaRecord::KIND_ABNORMAL);
    EXPECT_EQ(vecCalls[0].strText, "ASSERT");
}

TEST(LifecycleNewNoData, NegativeLengthGivesNoChainAndNoMessage) {
    int nMarker = 0;
    void* pBuf = &nMarker;
    CHostCapture capture;
    for (int nLen : {-1, INT_MIN}) {
        EXPECT_EQ(BUFNET_NewNoData(pBuf, nLen), 0u);
        EXPECT_EQ(pBuf, &nMarker);
    }
    EXPECT_TRUE(capture.Reports().empty());
}

TEST(LifecycleReferences, CountUpAndDownAndTheReservedArgumentChangesNothing) {
    for (int nReserved : {0, 1, -5}) {
        Handle hBlock = NewChain("abc");
        EXPECT_EQ(BUFNET_AddReference(hBlock, nReserved), 2);
        EXPECT_EQ(BUFNET_AddReference(hBlock, nReserved), 3);
        EXPECT_EQ(BUFNET_DecReference(hBlock, nReserved), 2);
        // Takes away one reference and not the chain: the count goes from 2 to 1, so the handle
        // still works on the next line.
        BUFNET_Delete(hBlock);
        EXPECT_EQ(Content(hBlock), "abc");  // one reference is still held
        EXPECT_EQ(BUFNET_DecReference(hBlock, nReserved), 0);
    }
}

TEST(LifecycleReferences, ZeroHandlesAreAnsweredWithoutAMessage) {
    CHostCapture capture;
    // 0 is also what the release of the last reference returns, so the result alone does not tell
    // a caller which of the two happened.
    EXPECT_EQ(BUFNET_AddReference(0, 0), 0);
    EXPECT_EQ(BUFNET_DecReference(0, 0), 0);
    BUFNET_Delete(0);
    EXPECT_TRUE(capture.Reports().empty());
}

TEST(LifecycleSetDataLen, AlwaysFalseAndChangesNothing) {
    Handle hBlock = NewChain("abcdef");
    // A shorter length that would fit the chain is refused like the others, so this call cannot be
    // used to cut data off.
    EXPECT_FALSE(BUFNET_SetDataLen(hBlock, 3));
    EXPECT_FALSE(BUFNET_SetDataLen(hBlock, 0));
    EXPECT_FALSE(BUFNET_SetDataLen(0, 3));
    EXPECT_EQ(Content(hBlock), "abcdef");
    BUFNET_Delete(hBlock);
}

// A null source with a positive length is a broken precondition: the node constructor's message
// goes out through the host's normal output, with no other host call before it, and the process
// ends. The fill step must not copy from the null pointer first.
class NullSourceDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Judges the stderr of the dead child. The host's marker for normal output and the constructor's
// text must both be there, and the markers for abnormal output and for log lines must not, so a
// failed check or a log line before the abort makes the match fail.
MATCHER(IsOnlyTheNullSourceAbort, "") {
    const std::string& strErr = arg;
    return strErr.find("[tolva normal") != std::string::npos &&
           strErr.find(
               "abort CMemNode::CMemNode(BYTE *pDataBuf, tint32 nDataLen) : "
               "m_Reference(1)") != std::string::npos &&
           strErr.find("[tolva abnormal") == std::string::npos &&
           strErr.find("[tolva log") == std::string::npos;
}

TEST_F(NullSourceDeathTest, NewAborts) {
    // The threadsafe style runs the test again from its start in the child, so this call is made
    // there too and the manager is registered before the fatal call.
    BUFNET_Quit();
    EXPECT_DEATH(BUFNET_New(nullptr, 5, 0), IsOnlyTheNullSourceAbort());
    EXPECT_DEATH(BUFNET_New(nullptr, 5, 100), IsOnlyTheNullSourceAbort());
}

TEST_F(NullSourceDeathTest, IntakeAbortsWhetherOrNotTheFillStepWouldRun) {
    // Capacity 1024 with 3 bytes used leaves 1021 spare, so the 5 bytes of the last call would fit
    // and the fill step would have a place to copy them to.
    Handle hBlock = NewChain("abc", 1024);
    EXPECT_DEATH(BUFNET_Prepend(hBlock, nullptr, 5), IsOnlyTheNullSourceAbort());
    // Reserve 0 passes the fill step by and goes straight to a new node; the call after it asks
    // for the fill step and must end with the same message.
    EXPECT_DEATH(BUFNET_Appending(hBlock, nullptr, 5, 0), IsOnlyTheNullSourceAbort());
    EXPECT_DEATH(BUFNET_Appending(hBlock, nullptr, 5, 1024), IsOnlyTheNullSourceAbort());
    // The aborts happen in child processes, so this process still holds its chain and has to
    // release it.
    BUFNET_Delete(hBlock);
}

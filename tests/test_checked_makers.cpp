// The checked build's exit report names, for each chain left live, the exact return address its
// maker received, also when several threads make chains at the same moment: each thread keeps its
// own maker's caller until its chain takes it. The makers on each thread are held, through the
// table's test hook, just after they have recorded their caller and before the chain takes it,
// until every thread has recorded its own; a record shared by the threads would then give the
// chains of all but one thread another thread's call site. In a child process (death-test style),
// whose stderr holds the report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bufnet/bufnetmanager/handletabletesthook.h"
#include "bufnet/exports/bufnet.h"
#include "support/livereport.h"

namespace {

enum { THREADS = 4, MAKERS = 3 };

// Each thread's exports, so that a thread can probe its call sites while the others make chains.
thread_local decltype(&BUFNET_New) volatile t_pfnNew = &BUFNET_New;
thread_local decltype(&BUFNET_NewNoData) volatile t_pfnNewNoData = &BUFNET_NewNoData;
thread_local decltype(&BUFNET_NewCopyFrom) volatile t_pfnNewCopyFrom = &BUFNET_NewCopyFrom;

volatile Handle g_ahLast[THREADS][MAKERS];

// Each thread's own three call sites (one instance per thread). The store after each call keeps
// it from becoming a jump, and differs between the instances, so that no two are folded into one.
template <int N>
struct SThreadSites {
    __attribute__((noinline)) static Handle MadeByNew() {
        Handle hBlock = t_pfnNew("thread", 6, 0);
        g_ahLast[N][0] = hBlock;
        return hBlock;
    }
    __attribute__((noinline)) static Handle MadeByNewNoData() {
        void* pBuf = nullptr;
        int nLen = 3;
        Handle hBlock = t_pfnNewNoData(pBuf, nLen);
        g_ahLast[N][1] = hBlock;
        return hBlock;
    }
    __attribute__((noinline)) static Handle MadeByNewCopyFrom(Handle hSource) {
        Handle hBlock = t_pfnNewCopyFrom(hSource);
        g_ahLast[N][2] = hBlock;
        return hBlock;
    }
};

const char* const MAKER_NAMES[MAKERS] = {"BUFNET_New", "BUFNET_NewNoData", "BUFNET_NewCopyFrom"};

// The round of makers a thread's next stop at the hook belongs to; -1: the thread does not stop
// (a taker's retry calls the hook again).
thread_local int t_nRound = -1;
std::atomic<int> g_anArrived[MAKERS];

void WaitForEveryThreadsMaker() {
    int nRound = t_nRound;
    if (nRound < 0) {
        return;
    }
    t_nRound = -1;
    g_anArrived[nRound].fetch_add(1);
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_anArrived[nRound].load() < THREADS) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "only %d of %d threads reached the handle table with their %s\n",
                         g_anArrived[nRound].load(), THREADS, MAKER_NAMES[nRound]);
            std::_Exit(3);
        }
        std::this_thread::yield();
    }
}

// Learns the thread's three call sites, then makes one chain at each, all threads together, and
// writes for each chain the place its report must name.
template <int N>
void MakeOnThread() {
    typedef SThreadSites<N> CSites;
    SCodePlace aPlaces[MAKERS];
    t_pfnNew = &ProbeNew;
    CSites::MadeByNew();
    aPlaces[0] = ProbedReturn();
    t_pfnNew = &BUFNET_New;
    t_pfnNewNoData = &ProbeNewNoData;
    CSites::MadeByNewNoData();
    aPlaces[1] = ProbedReturn();
    t_pfnNewNoData = &BUFNET_NewNoData;
    t_pfnNewCopyFrom = &ProbeNewCopyFrom;
    CSites::MadeByNewCopyFrom(0);
    aPlaces[2] = ProbedReturn();
    t_pfnNewCopyFrom = &BUFNET_NewCopyFrom;

    Handle ahMade[MAKERS];
    t_nRound = 0;
    ahMade[0] = CSites::MadeByNew();
    t_nRound = 1;
    ahMade[1] = CSites::MadeByNewNoData();
    t_nRound = 2;
    ahMade[2] = CSites::MadeByNewCopyFrom(ahMade[0]);
    for (int k = 0; k < MAKERS; ++k) {
        std::fprintf(stderr, "expected: 0x%016llx %s thread %d 0x%llx %s\n", ahMade[k],
                     MAKER_NAMES[k], N, aPlaces[k].nOffset, aPlaces[k].strModule.c_str());
    }
}

void MakeOnEveryThreadAndExit() {
    g_pfnBufnetTestHookBeforeSlotTake = &WaitForEveryThreadsMaker;
    std::thread aThreads[THREADS] = {std::thread(&MakeOnThread<0>), std::thread(&MakeOnThread<1>),
                                     std::thread(&MakeOnThread<2>), std::thread(&MakeOnThread<3>)};
    for (std::thread& thread : aThreads) {
        thread.join();
    }
    g_pfnBufnetTestHookBeforeSlotTake = nullptr;
    std::exit(0);
}

struct SExpected {
    std::string strMaker;
    int nThread = -1;
    SCodePlace place;
};

bool EachChainNamesItsOwnThreadsCallSite(const std::string& strErr) {
    std::map<Handle, SExpected> mapExpected;
    for (const std::string& strLine : LinesWith(strErr, "expected: 0x")) {
        Handle hBlock = 0;
        char szMaker[64] = {};
        SExpected expected;
        int nModule = 0;
        if (std::sscanf(strLine.c_str() + strLine.find("expected: "),
                        "expected: 0x%llx %63s thread %d 0x%llx %n", &hBlock, szMaker,
                        &expected.nThread, &expected.place.nOffset, &nModule) != 4) {
            std::fprintf(stderr, "unreadable: %s\n", strLine.c_str());
            return false;
        }
        expected.strMaker = szMaker;
        expected.place.strModule = strLine.substr(strLine.find("expected: ") + nModule);
        mapExpected[hBlock] = expected;
    }
    std::vector<std::string> vecReports = LinesWith(strErr, "still live at exit");
    if (mapExpected.size() != THREADS * MAKERS || vecReports.size() != mapExpected.size()) {
        std::fprintf(stderr, "unexpected output:\n%s", strErr.c_str());
        return false;
    }
    bool bOk = true;
    for (const std::string& strLine : vecReports) {
        SLiveReport report;
        std::map<Handle, SExpected>::const_iterator it = mapExpected.end();
        if (ParseLiveReport(strLine, report)) {
            it = mapExpected.find(report.hBlock);
        }
        if (it == mapExpected.end()) {
            std::fprintf(stderr, "a report of no chain made here: %s\n", strLine.c_str());
            bOk = false;
        } else if (report.strMaker != it->second.strMaker ||
                   !SamePlace(report.placeCaller, it->second.place)) {
            std::fprintf(stderr, "not the call site of thread %d's %s (+0x%llx): %s\n",
                         it->second.nThread, it->second.strMaker.c_str(), it->second.place.nOffset,
                         strLine.c_str());
            bOk = false;
        }
    }
    return bOk;
}

TEST(CheckedMakers, ChainsMadeOnSeveralThreadsAtOnceNameEachTheirOwnCallSite) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MakeOnEveryThreadAndExit(), ::testing::ExitedWithCode(0),
                ::testing::Truly(&EachChainNamesItsOwnThreadsCallSite));
}

}  // namespace

// Every allocation place of every export, reachable through BUFNET_FAIL_ALLOCATION: one scenario
// calls each export, from the first call of the process (which makes the manager) to the last,
// and it runs once for each N with BUFNET_FAIL_ALLOCATION=N, each time in a process of its own.
// Each run tells which call the report "allocation N (<what>) fails on request of ..." came in
// and what it names; together the runs give every allocation the scenario makes, in order, as the
// checked build counts them. That sequence must be the table below: the places each call has, in
// the order it makes them. A place left out of the count, counted twice, or reported under
// another kind fails the test, which names the place.
//
// The program links the checked shared library (on Windows the checked Bufnet.dll, copied beside
// it), as a caller does that swaps it in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/chainutil.h"
#include "support/hostcapture.h"
#include "support/testplatform.h"

namespace {

const char kVariable[] = "BUFNET_FAIL_ALLOCATION";

// What a failed allocation can be for, as the report names it.
enum EKind {
    KIND_MANAGER,
    KIND_CHAIN,
    KIND_NODE,
    KIND_BUFFER,
    KIND_SLICE,
    KIND_PLACE,
    KIND_ENTRY,
    KIND_COUNT
};

const char* const kKindNames[KIND_COUNT] = {"the manager",
                                            "a chain",
                                            "a data node",
                                            "a data node's buffer",
                                            "a slice",
                                            "a list place",
                                            "an entry of the caller's container"};

// The chains the scenario works on.
struct SChains {
    Handle hFirst = 0;   // made by BUFNET_New
    Handle hSecond = 0;  // made by BUFNET_NewNoData
    Handle hCopy = 0;    // made by BUFNET_NewCopyFrom
};

// One call of the scenario and the allocations it makes, in order.
struct SStep {
    const char* pszCall;
    void (*pfnRun)(SChains& chains);
    std::vector<EKind> vecPlaces;
};

BYTE g_abBuffer[64];

// The scenario. Chain contents along the way: hFirst "hello"; + "abc" (a node); + "fgh" in a node
// with a reserve of 64, + "ij" in its spare room; "xy" in front: 4 nodes, "xyhelloabcfghij".
// hSecond: 16 zero bytes in 1 node. hCopy: hFirst's 4 nodes. hFirst + hSecond: 5 nodes. hSecond
// gets hCopy's 4 nodes in front (5 nodes), then itself behind (10 nodes).
const std::vector<SStep>& Scenario() {
    static const std::vector<SStep> s_vecSteps = {
        {"BUFNET_Initial, the process's first call",
         [](SChains&) { BUFNET_Initial(0); },
         {KIND_MANAGER}},
        {"BUFNET_Quit", [](SChains&) { BUFNET_Quit(); }, {}},
        {"BUFNET_New of 0 bytes", [](SChains&) { NewChain(""); }, {}},
        {"BUFNET_New of 5 bytes",
         [](SChains& chains) { chains.hFirst = NewChain("hello"); },
         {KIND_CHAIN, KIND_NODE, KIND_BUFFER, KIND_PLACE}},
        {"BUFNET_NewNoData of 16 bytes",
         [](SChains& chains) {
             void* pBuf = nullptr;
             int nLen = 16;
             chains.hSecond = BUFNET_NewNoData(pBuf, nLen);
         },
         {KIND_CHAIN, KIND_NODE, KIND_BUFFER, KIND_PLACE}},
        {"BUFNET_SetDataLen", [](SChains& chains) { BUFNET_SetDataLen(chains.hFirst, 3); }, {}},
        {"BUFNET_Appending of 3 bytes without reserve",
         [](SChains& chains) { Append(chains.hFirst, "abc"); },
         {KIND_NODE, KIND_BUFFER, KIND_PLACE}},
        {"BUFNET_Appending of 3 bytes with a reserve of 64 (a new node)",
         [](SChains& chains) { Append(chains.hFirst, "fgh", 64); },
         {KIND_NODE, KIND_BUFFER, KIND_PLACE}},
        {"BUFNET_Appending of 2 bytes into the spare room",
         [](SChains& chains) { Append(chains.hFirst, "ij", 64); },
         {}},
        {"BUFNET_Prepend of 2 bytes",
         [](SChains& chains) { Prepend(chains.hFirst, "xy"); },
         {KIND_NODE, KIND_BUFFER, KIND_PLACE}},
        {"BUFNET_NewCopyFrom of a chain of 4 nodes",
         [](SChains& chains) { chains.hCopy = BUFNET_NewCopyFrom(chains.hFirst); },
         {KIND_CHAIN, KIND_PLACE, KIND_PLACE, KIND_PLACE, KIND_PLACE}},
        {"BUFNET_Appending of a chain of 1 node",
         [](SChains& chains) { BUFNET_Appending(chains.hFirst, chains.hSecond); },
         {KIND_PLACE}},
        {"BUFNET_Prepend of a chain of 4 nodes",
         [](SChains& chains) { BUFNET_Prepend(chains.hSecond, chains.hCopy); },
         {KIND_PLACE, KIND_PLACE, KIND_PLACE, KIND_PLACE}},
        {"BUFNET_Appending of a chain of 5 nodes to itself",
         [](SChains& chains) { BUFNET_Appending(chains.hSecond, chains.hSecond); },
         {KIND_PLACE, KIND_PLACE, KIND_PLACE, KIND_PLACE, KIND_PLACE}},
        {"BUFNET_AddReference and BUFNET_DecReference",
         [](SChains& chains) {
             BUFNET_AddReference(chains.hFirst, 0);
             BUFNET_DecReference(chains.hFirst, 0);
         },
         {}},
        {"BUFNET_GetLength and both BUFNET_Memcpy",
         [](SChains& chains) {
             BUFNET_GetLength(chains.hSecond);
             BUFNET_Memcpy(chains.hSecond, g_abBuffer, static_cast<int>(sizeof(g_abBuffer)));
             BUFNET_Memcpy(chains.hSecond, 7, g_abBuffer, static_cast<int>(sizeof(g_abBuffer)));
         },
         {}},
        {"BUFNET_GetContent of a chain of 5 nodes",
         [](SChains& chains) {
             CChildPairContainer<BYTE*, int> listContent;
             BUFNET_GetContent(chains.hFirst, listContent);
         },
         {KIND_ENTRY, KIND_ENTRY, KIND_ENTRY, KIND_ENTRY, KIND_ENTRY}},
        {"BUFNET_TruncateFront of a node and into the next",
         [](SChains& chains) { BUFNET_TruncateFront(chains.hFirst, 3); },
         {KIND_SLICE}},
        {"BUFNET_TruncateFront into a slice",
         [](SChains& chains) { BUFNET_TruncateFront(chains.hFirst, 1); },
         {KIND_SLICE}},
        {"BUFNET_TruncateFront of a whole slice",
         [](SChains& chains) { BUFNET_TruncateFront(chains.hFirst, 3); },
         {}},
        {"BUFNET_TruncateBack into a node",
         [](SChains& chains) { BUFNET_TruncateBack(chains.hFirst, 1); },
         {KIND_SLICE}},
        {"BUFNET_TruncateBack of a whole slice",
         [](SChains& chains) { BUFNET_TruncateBack(chains.hFirst, 15); },
         {}},
        {"BUFNET_DecReference and BUFNET_Delete of every chain",
         [](SChains& chains) {
             BUFNET_DecReference(chains.hCopy, 0);
             BUFNET_Delete(chains.hSecond);
             BUFNET_Delete(chains.hFirst);
             chains = SChains();
         },
         {}},
    };
    return s_vecSteps;
}

// A run's exit status: 0 when allocation N was not made; for the report of allocation N in step
// S naming kind K, 1 + S * 8 + K (K is KIND_COUNT for a kind not known); the codes below for a
// report that does not fit.
const int kExitOtherNumber = 250;  // a failure reported under another number than N
const int kExitTwoFailures = 251;  // more than one failure reported
const int kStepsMax = 30;          // so that every code fits in the 8 bits of an exit status

int ExitCodeOf(size_t nStep, int nKind) {
    return 1 + static_cast<int>(nStep) * 8 + nKind;
}

// Reads "allocation <number> (<what>) fails on request of BUFNET_FAIL_ALLOCATION"; false for
// any other text.
bool ReadFailureReport(const std::string& strText, unsigned long long& nNumber,
                       std::string& strWhat) {
    static const std::string kTail = ") fails on request of BUFNET_FAIL_ALLOCATION";
    unsigned long long nRead = 0;
    int nOpen = 0;
    if (std::sscanf(strText.c_str(), "allocation %llu (%n", &nRead, &nOpen) != 1 || nOpen == 0 ||
        strText.size() < nOpen + kTail.size() ||
        strText.compare(strText.size() - kTail.size(), kTail.size(), kTail) != 0) {
        return false;
    }
    nNumber = nRead;
    strWhat = strText.substr(static_cast<size_t>(nOpen),
                             strText.size() - kTail.size() - static_cast<size_t>(nOpen));
    return true;
}

// The run of one N, in the child process: the scenario until the step in which a failure is
// reported, then every chain given back; exits with the code that says what was reported.
[[noreturn]] void RunScenarioFailing(unsigned long long nFail) {
    TestSetEnvironmentVariable(kVariable, std::to_string(nFail).c_str());
    CHostCapture capture;
    SChains chains;
    int nExit = 0;
    const std::vector<SStep>& vecSteps = Scenario();
    for (size_t nStep = 0; nStep < vecSteps.size() && nExit == 0; ++nStep) {
        try {
            vecSteps[nStep].pfnRun(chains);
        } catch (const std::bad_alloc&) {
            // Where the library lets it pass; the report says which allocation it was.
        }
        int nFailures = 0;
        for (const SHostCall& call : capture.Reports()) {
            unsigned long long nNumber = 0;
            std::string strWhat;
            if (call.nKind != STolvaRecord::KIND_ABNORMAL ||
                !ReadFailureReport(call.strText, nNumber, strWhat)) {
                continue;  // the library's own report of a failure it caught, for one
            }
            ++nFailures;
            int nKind = 0;
            while (nKind < KIND_COUNT && strWhat != kKindNames[nKind]) {
                ++nKind;
            }
            nExit = nNumber != nFail ? kExitOtherNumber : ExitCodeOf(nStep, nKind);
        }
        if (nFailures > 1) {
            nExit = kExitTwoFailures;
        }
    }
    BUFNET_DecReference(chains.hCopy, 0);
    BUFNET_DecReference(chains.hSecond, 0);
    BUFNET_DecReference(chains.hFirst, 0);
    std::fflush(stderr);
    std::exit(nExit);
}

// The exit code of a child that ended by exit, or -1: the status is read through GoogleTest's own
// predicate, so that the same code reads a POSIX wait status and a Windows exit code.
int ExitCodeOfStatus(int nStatus) {
    for (int nCode = 0; nCode < 256; ++nCode) {
        if (::testing::ExitedWithCode(nCode)(nStatus)) {
            return nCode;
        }
    }
    return -1;
}

// What a child's exit code says, in words.
std::string Describe(int nCode) {
    const std::vector<SStep>& vecSteps = Scenario();
    if (nCode == 0) {
        return "no allocation";
    }
    if (nCode == kExitOtherNumber) {
        return "a failure reported under another number";
    }
    if (nCode == kExitTwoFailures) {
        return "more than one failure reported";
    }
    const size_t nStep = static_cast<size_t>((nCode - 1) / 8);
    const int nKind = (nCode - 1) % 8;
    if (nCode < 0 || nStep >= vecSteps.size()) {
        return "a run that ended with status " + std::to_string(nCode) +
               " (crashed, or a failed check of the sanitizer)";
    }
    return std::string("\"") + (nKind < KIND_COUNT ? kKindNames[nKind] : "<a kind not known>") +
           "\" in " + vecSteps[nStep].pszCall;
}

// A place of the table: its number from the process's first call, its call and its place in it.
struct SPlace {
    int nCode;
    std::string strName;
};

std::vector<SPlace> PlacesOfTheTable() {
    std::vector<SPlace> vecPlaces;
    const std::vector<SStep>& vecSteps = Scenario();
    for (size_t nStep = 0; nStep < vecSteps.size(); ++nStep) {
        const std::vector<EKind>& vecKinds = vecSteps[nStep].vecPlaces;
        for (size_t i = 0; i < vecKinds.size(); ++i) {
            vecPlaces.push_back(SPlace{ExitCodeOf(nStep, vecKinds[i]),
                                       std::string(vecSteps[nStep].pszCall) + ", its allocation " +
                                           std::to_string(i + 1) + " (" + kKindNames[vecKinds[i]] +
                                           ")"});
        }
    }
    return vecPlaces;
}

// Says what differs between the places seen (exit codes, in order) and the table's, at the first
// difference: a place that the count leaves out, one counted twice, or one under another kind.
std::string FirstDifference(const std::vector<int>& vecSeen, const std::vector<SPlace>& vecWanted) {
    std::vector<int> vecWantedCodes;
    for (const SPlace& place : vecWanted) {
        vecWantedCodes.push_back(place.nCode);
    }
    vecWantedCodes.push_back(0);  // and then no allocation
    size_t n = 0;
    while (n < vecSeen.size() && vecSeen[n] == vecWantedCodes[n]) {
        ++n;
    }
    if (n == vecSeen.size()) {
        return "";
    }
    const std::string strAt = "allocation " + std::to_string(n + 1) + " ";
    const std::string strSeen = "the report names " + Describe(vecSeen[n]);
    // The rest of the runs, one place further on either side, tells which kind of difference.
    auto fnSameFrom = [&](size_t nSeen, size_t nWanted) {
        for (; nSeen < vecSeen.size() && nWanted < vecWantedCodes.size(); ++nSeen, ++nWanted) {
            if (vecSeen[nSeen] != vecWantedCodes[nWanted]) {
                return false;
            }
        }
        return true;
    };
    if (n == vecWanted.size()) {
        return strAt + "is made after the last place of the table: " + strSeen;
    }
    const std::string& strPlace = vecWanted[n].strName;
    if (fnSameFrom(n, n + 1)) {
        return strAt + "should be " + strPlace + ", which the count leaves out: " + strSeen;
    }
    if (n > 0 && vecSeen[n] == vecWantedCodes[n - 1] && fnSameFrom(n + 1, n)) {
        return strAt + "counts " + vecWanted[n - 1].strName + " a second time; " + strSeen;
    }
    if (fnSameFrom(n + 1, n + 1)) {
        return strAt + "should be " + strPlace + ", but " + strSeen;
    }
    return strAt + "should be " + strPlace + ", but " + strSeen + " (and later ones differ too)";
}

TEST(AllocationPlaces, EveryPlaceOfEveryExportIsCountedOnceUnderItsKind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_LE(Scenario().size(), static_cast<size_t>(kStepsMax));
    const std::vector<SPlace> vecWanted = PlacesOfTheTable();
    // One run per place of the table and one more, which must find no allocation to fail. The
    // number of runs is fixed beforehand: a death test's child runs this body again up to its
    // own statement, and must meet the same statements on the way.
    std::vector<int> vecSeen;
    for (unsigned long long nFail = 1; nFail <= vecWanted.size() + 1; ++nFail) {
        int nStatus = -1;
        EXPECT_EXIT(
            RunScenarioFailing(nFail),
            [&nStatus](int nExitStatus) {
                nStatus = nExitStatus;
                return true;
            },
            "");
        vecSeen.push_back(ExitCodeOfStatus(nStatus));
    }
    std::string strSeen;
    for (size_t i = 0; i < vecSeen.size(); ++i) {
        strSeen += "\n  " + std::to_string(i + 1) + ": " + Describe(vecSeen[i]);
    }
    const std::string strDifference = FirstDifference(vecSeen, vecWanted);
    EXPECT_EQ(strDifference, "") << "every allocation seen, by number:" << strSeen;
}

}  // namespace

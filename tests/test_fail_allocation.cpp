// Allocation failure on request in the checked build, as a caller's program sees it: the program
// sets BUFNET_FAIL_ALLOCATION before its first call, catches the failure at the call that makes
// the chosen allocation (std::bad_alloc or the failure result), finds the chain unchanged, and the
// next call succeeds. The variable is read once per process, so each case runs in a child process
// of its own (the threadsafe death-test style re-executes this program), which writes each failed
// check to stderr and exits with their number.
//
// The numbers follow the library's allocations from the first call: BUFNET_New of 5 bytes makes
// the manager (1), the chain (2), its data node (3), the node's buffer (4) and its list place (5);
// each append of 3 bytes without reserve then makes a node, its buffer and its place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/chainutil.h"
#include "support/hostcapture.h"

namespace {

const char kVariable[] = "BUFNET_FAIL_ALLOCATION";

// The checks of one child process.
class CChild {
public:
    void Check(bool bPassed, const std::string& strWhat) {
        if (!bPassed) {
            ++m_nFailed;
            std::fprintf(stderr, "FAILED: %s\n", strWhat.c_str());
        }
    }
    [[noreturn]] void Exit() {
        std::fflush(stderr);
        std::exit(m_nFailed < 100 ? m_nFailed : 100);
    }

private:
    int m_nFailed = 0;
};

// The allocations that the library reported failing on request, by number, and what they were
// for; every other report of the host, in order.
struct SReports {
    std::vector<unsigned long long> vecNumbers;
    std::vector<std::string> vecWhat;
    std::vector<std::string> vecOthers;
};

// Reads "allocation <number> (<what>) fails on request of BUFNET_FAIL_ALLOCATION"; false for
// any other text.
bool ReadFailure(const std::string& strText, unsigned long long& nNumber, std::string& strWhat) {
    static const std::string kStart = "allocation ";
    static const std::string kEnd = ") fails on request of BUFNET_FAIL_ALLOCATION";
    if (strText.compare(0, kStart.size(), kStart) != 0 || strText.size() < kEnd.size() ||
        strText.compare(strText.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
        return false;
    }
    size_t nOpen = strText.find(" (", kStart.size());
    if (nOpen == std::string::npos || nOpen == kStart.size() ||
        strText.find_first_not_of("0123456789", kStart.size()) != nOpen) {
        return false;
    }
    nNumber = std::stoull(strText.substr(kStart.size(), nOpen - kStart.size()));
    strWhat = strText.substr(nOpen + 2, strText.size() - kEnd.size() - nOpen - 2);
    return true;
}

SReports ReportsOf(const CHostCapture& capture) {
    SReports reports;
    for (const SHostCall& call : capture.Reports()) {
        unsigned long long nNumber = 0;
        std::string strWhat;
        if (call.nKind == STolvaRecord::KIND_ABNORMAL &&
            ReadFailure(call.strText, nNumber, strWhat)) {
            reports.vecNumbers.push_back(nNumber);
            reports.vecWhat.push_back(strWhat);
        } else {
            reports.vecOthers.push_back(call.strText);
        }
    }
    return reports;
}

std::string Join(const std::vector<std::string>& vecTexts) {
    std::string strAll;
    for (const std::string& strText : vecTexts) {
        strAll += (strAll.empty() ? "\"" : ", \"") + strText + "\"";
    }
    return strAll;
}

// How one call ended.
enum EOutcome { OUTCOME_TRUE, OUTCOME_FALSE, OUTCOME_BAD_ALLOC };

const char* NameOf(EOutcome nOutcome) {
    return nOutcome == OUTCOME_TRUE ? "true" : nOutcome == OUTCOME_FALSE ? "false" : "bad_alloc";
}

EOutcome AppendOutcome(Handle hBlock) {
    try {
        return Append(hBlock, "abc") ? OUTCOME_TRUE : OUTCOME_FALSE;
    } catch (const std::bad_alloc&) {
        return OUTCOME_BAD_ALLOC;
    }
}

// A value that fails allocations of the appends after the first chain: what each append gives
// until one succeeds, the numbers reported, and the library's own report of each caught one.
struct SAppendCase {
    const char* pszValue;
    std::vector<EOutcome> vecAppends;  // the last is OUTCOME_TRUE
    std::vector<unsigned long long> vecNumbers;
    std::vector<std::string> vecWhat;
    std::vector<std::string> vecCaughtReports;
};

const SAppendCase kAppendCases[] = {
    // The node: caught, the append gives false.
    {"6",
     {OUTCOME_FALSE, OUTCOME_TRUE},
     {6},
     {"a data node"},
     {"pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);"}},
    // The node's buffer: caught in the node, which then never enters the chain.
    {"7",
     {OUTCOME_FALSE, OUTCOME_TRUE},
     {7},
     {"a data node's buffer"},
     {" m_pBuf=new BYTE[m_nBufLen=3];"}},
    // The list place: not caught, std::bad_alloc leaves the export.
    {"8", {OUTCOME_BAD_ALLOC, OUTCOME_TRUE}, {8}, {"a list place"}, {}},
    // A range: the first allocation of each retry fails until the range is spent.
    {"6-8",
     {OUTCOME_FALSE, OUTCOME_FALSE, OUTCOME_FALSE, OUTCOME_TRUE},
     {6, 7, 8},
     {"a data node", "a data node", "a data node"},
     {"pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);",
      "pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);",
      "pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);"}},
};

void RunAppendCase(const SAppendCase& row) {
    CChild child;
    setenv(kVariable, row.pszValue, 1);
    CHostCapture capture;
    Handle hBlock = NewChain("hello");
    child.Check(hBlock != 0, "the first chain is made");
    size_t nCall = 0;
    for (EOutcome nWanted : row.vecAppends) {
        ++nCall;
        EOutcome nGot = AppendOutcome(hBlock);
        std::string strCall = "append " + std::to_string(nCall) + " ";
        child.Check(nGot == nWanted,
                    strCall + "gives " + NameOf(nGot) + ", not " + NameOf(nWanted));
        const std::string strWanted = nWanted == OUTCOME_TRUE ? "helloabc" : "hello";
        // Read with a copy, which allocates nothing.
        const std::string strGot = Content(hBlock);
        child.Check(strGot == strWanted,
                    strCall + "leaves the chain \"" + strGot + "\", not \"" + strWanted + "\"");
    }
    // Nothing else fails: the plan is spent.
    child.Check(Append(hBlock, "de") && Content(hBlock) == "helloabcde", "a later append succeeds");
    SReports reports = ReportsOf(capture);
    child.Check(reports.vecNumbers == row.vecNumbers && reports.vecWhat == row.vecWhat,
                "the failures reported are those of the value");
    child.Check(
        reports.vecOthers == row.vecCaughtReports,
        "the other reports are the library's own for the caught ones: " + Join(reports.vecOthers));
    BUFNET_Delete(hBlock);
    child.Exit();
}

// "6+": from the first append on, every call that allocates fails as it would on an exhausted
// heap, and every call that does not works.
void RunEveryAllocationFails() {
    CChild child;
    setenv(kVariable, "6+", 1);
    CHostCapture capture;
    Handle hBlock = NewChain("hello");
    for (int i = 0; i < 3; ++i) {
        child.Check(AppendOutcome(hBlock) == OUTCOME_FALSE, "each append gives false");
    }
    child.Check(NewChain("x") == 0, "BUFNET_New gives 0");
    bool bThrew = false;
    try {
        void* pBuf = nullptr;
        int nLen = 4;
        BUFNET_NewNoData(pBuf, nLen);
    } catch (const std::bad_alloc&) {
        bThrew = true;
    }
    child.Check(bThrew, "BUFNET_NewNoData lets std::bad_alloc leave (its chain)");
    bThrew = false;
    try {
        BUFNET_TruncateFront(hBlock, 2);
    } catch (const std::bad_alloc&) {
        bThrew = true;
    }
    child.Check(bThrew, "a cut inside a node lets std::bad_alloc leave (its slice)");
    bThrew = false;
    {
        CChildPairContainer<BYTE*, int> listContent;
        try {
            BUFNET_GetContent(hBlock, listContent);
        } catch (const std::bad_alloc&) {
            bThrew = true;
        }
        child.Check(bThrew && listContent.GetCount() == 0,
                    "BUFNET_GetContent lets std::bad_alloc leave (the container's entry)");
    }
    child.Check(BUFNET_TruncateFront(hBlock, 0) && BUFNET_GetLength(hBlock) == 5 &&
                    Content(hBlock) == "hello",
                "the calls that allocate nothing work, and the chain is as made");
    child.Check(BUFNET_AddReference(hBlock, 0) == 2 && BUFNET_DecReference(hBlock, 0) == 1,
                "counting works");
    SReports reports = ReportsOf(capture);
    const std::vector<unsigned long long> vecWanted = {6, 7, 8, 9, 10, 11, 12};
    child.Check(reports.vecNumbers == vecWanted, "allocations 6 to 12 failed, one per call");
    const std::vector<std::string> vecWhat = {"a data node",
                                              "a data node",
                                              "a data node",
                                              "a chain",
                                              "a chain",
                                              "a slice",
                                              "an entry of the caller's container"};
    child.Check(reports.vecWhat == vecWhat, "what each failed allocation was for");
    BUFNET_Delete(hBlock);
    child.Exit();
}

// The first call of a process, to each export (with handle 0 where it takes one: the manager is
// made before the handle is looked at).
struct SFirstCall {
    const char* pszExport;
    void (*pfnCall)();
};

const BYTE kTwoBytes[2] = {'a', 'b'};

const SFirstCall kFirstCalls[] = {
    {"BUFNET_Initial", [] { BUFNET_Initial(0); }},
    {"BUFNET_Quit", [] { BUFNET_Quit(); }},
    {"BUFNET_New", [] { NewChain("hello"); }},
    {"BUFNET_NewNoData",
     [] {
         void* pBuf = nullptr;
         int nLen = 4;
         BUFNET_NewNoData(pBuf, nLen);
     }},
    {"BUFNET_SetDataLen", [] { BUFNET_SetDataLen(0, 1); }},
    {"BUFNET_NewCopyFrom", [] { BUFNET_NewCopyFrom(0); }},
    {"BUFNET_Delete", [] { BUFNET_Delete(0); }},
    {"BUFNET_AddReference", [] { BUFNET_AddReference(0, 0); }},
    {"BUFNET_DecReference", [] { BUFNET_DecReference(0, 0); }},
    {"BUFNET_Prepend (bytes)", [] { BUFNET_Prepend(0, kTwoBytes, 2); }},
    {"BUFNET_Appending (bytes)", [] { BUFNET_Appending(0, kTwoBytes, 2, 0); }},
    {"BUFNET_Prepend (chain)", [] { BUFNET_Prepend(0, Handle(0)); }},
    {"BUFNET_Appending (chain)", [] { BUFNET_Appending(0, Handle(0)); }},
    {"BUFNET_GetContent",
     [] {
         CChildPairContainer<BYTE*, int> listContent;
         BUFNET_GetContent(0, listContent);
     }},
    {"BUFNET_GetLength", [] { BUFNET_GetLength(0); }},
    {"BUFNET_Memcpy",
     [] {
         BYTE aBuf[2];
         BUFNET_Memcpy(0, aBuf, 2);
     }},
    {"BUFNET_Memcpy (offset)",
     [] {
         BYTE aBuf[2];
         BUFNET_Memcpy(0, 1, aBuf, 2);
     }},
    {"BUFNET_TruncateFront", [] { BUFNET_TruncateFront(0, 1); }},
    {"BUFNET_TruncateBack", [] { BUFNET_TruncateBack(0, 1); }},
};

// "1": the manager, made by the very first call, fails; that call lets std::bad_alloc leave, and
// the next one makes the manager (allocation 2) and succeeds.
void RunManagerFails(const SFirstCall& first) {
    CChild child;
    setenv(kVariable, "1", 1);
    CHostCapture capture;
    bool bThrew = false;
    try {
        first.pfnCall();
    } catch (const std::bad_alloc&) {
        bThrew = true;
    }
    child.Check(bThrew, std::string("the first call, to ") + first.pszExport +
                            ", lets std::bad_alloc leave");
    child.Check(capture.Calls(STolvaRecord::KIND_SINGLETON).empty(), "no manager is registered");
    Handle hBlock = NewChain("hello");
    child.Check(hBlock != 0 && Content(hBlock) == "hello", "the next call succeeds");
    child.Check(capture.Calls(STolvaRecord::KIND_SINGLETON).size() == 1,
                "the manager is registered once");
    SReports reports = ReportsOf(capture);
    child.Check(reports.vecNumbers == std::vector<unsigned long long>{1} &&
                    reports.vecWhat == std::vector<std::string>{"the manager"} &&
                    reports.vecOthers.empty(),
                "one report: allocation 1, the manager");
    BUFNET_Delete(hBlock);
    child.Exit();
}

// A value that does not parse: one report at the first call, which quotes pszShown (the value
// itself when null), and nothing fails.
void RunMalformed(const char* pszValue, const char* pszShown = nullptr) {
    CChild child;
    setenv(kVariable, pszValue, 1);
    CHostCapture capture;
    Handle hBlock = NewChain("hello");
    for (int i = 0; i < 8; ++i) {
        child.Check(Append(hBlock, "abc"), "every append succeeds");
    }
    child.Check(BUFNET_GetLength(hBlock) == 29 && BUFNET_TruncateFront(hBlock, 1),
                "the chain has every byte");
    BUFNET_Delete(hBlock);
    std::vector<SHostCall> vecReports = capture.Reports();
    const std::string strWanted = std::string("BUFNET_FAIL_ALLOCATION=\"") +
                                  (pszShown != nullptr ? pszShown : pszValue) +
                                  "\" is not N, N-M or N+ with 1 <= N <= M: ignored";
    child.Check(vecReports.size() == 1 && vecReports[0].nKind == STolvaRecord::KIND_ABNORMAL &&
                    vecReports[0].strText == strWanted,
                "one report, \"" + strWanted + "\"; got " + std::to_string(vecReports.size()) +
                    ": " + (vecReports.empty() ? "" : vecReports[0].strText));
    child.Exit();
}

}  // namespace

class FailAllocationTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FailAllocationTest, TheChosenAllocationFailsAtItsCallAndTheNextCallSucceeds) {
    for (const SAppendCase& row : kAppendCases) {
        SCOPED_TRACE(std::string(kVariable) + "=" + row.pszValue);
        EXPECT_EXIT(RunAppendCase(row), ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(FailAllocationTest, FromNOnEveryAllocationFailsAndNothingElse) {
    EXPECT_EXIT(RunEveryAllocationFails(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FailAllocationTest, TheManagerIsTheFirstAllocationOfWhicheverExportIsCalledFirst) {
    for (const SFirstCall& first : kFirstCalls) {
        SCOPED_TRACE(std::string("first call: ") + first.pszExport);
        EXPECT_EXIT(RunManagerFails(first), ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(FailAllocationTest, AValueThatDoesNotParseIsReportedOnceAndChangesNothing) {
    for (const char* pszValue : {"0", "3-1", "x", "5-", ""}) {
        SCOPED_TRACE(std::string(kVariable) + "=\"" + pszValue + "\"");
        EXPECT_EXIT(RunMalformed(pszValue), ::testing::ExitedWithCode(0), "");
    }
}

// The library reads at most 63 characters. Each value here is "7" among spaces and tabs, which
// fails allocation 7 whenever it is read whole: the longest that fits does so; one character more,
// and far more, must be reported as too long, never cut to a shorter value, taken as unset or
// read past the buffer.
TEST_F(FailAllocationTest, AValueAtTheEdgeOfTheBufferIsReadWholeOrReportedAsTooLong) {
    const auto fnBlanksAroundSeven = [](size_t nBefore, size_t nAfter) {
        return std::string(nBefore, ' ') + "7" + std::string(nAfter, '\t');
    };
    const std::string strLongest = fnBlanksAroundSeven(31, 31);
    ASSERT_EQ(strLongest.size(), 63u);
    SAppendCase row = kAppendCases[1];
    ASSERT_STREQ(row.pszValue, "7");
    row.pszValue = strLongest.c_str();
    {
        SCOPED_TRACE("63 characters");
        EXPECT_EXIT(RunAppendCase(row), ::testing::ExitedWithCode(0), "");
    }
    const char kTooLong[] = "(a value of 64 characters or more)";
    for (const std::string& strValue : {fnBlanksAroundSeven(32, 31), fnBlanksAroundSeven(31, 32),
                                        fnBlanksAroundSeven(50000, 50000)}) {
        SCOPED_TRACE(std::to_string(strValue.size()) + " characters");
        EXPECT_EXIT(RunMalformed(strValue.c_str(), kTooLong), ::testing::ExitedWithCode(0), "");
    }
}

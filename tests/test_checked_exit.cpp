// The checked build's exit report: a chain still live when the process ends is reported once,
// with its handle, its length and the module and offset of the return address that the export
// which made it received, exactly; past the cap, one line counts the rest. Each case runs in a
// child process (the threadsafe death-test style re-executes this program) that leaves chains live
// and exits, and its stderr, where the stand-in host writes, is read. (Makers on several threads:
// test_checked_makers.cpp.) Also run in two children: the handles of one process, which the next
// must neither repeat nor take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"
#include "support/livereport.h"

namespace {

volatile Handle g_hLast = 0;

// The exports the call sites below call. A test puts a probe here for one call to learn the exact
// return address its call site hands to the export (support/livereport.h).
decltype(&BUFNET_New) volatile g_pfnNew = &BUFNET_New;
decltype(&BUFNET_NewNoData) volatile g_pfnNewNoData = &BUFNET_NewNoData;
decltype(&BUFNET_NewCopyFrom) volatile g_pfnNewCopyFrom = &BUFNET_NewCopyFrom;

// The calls that make chains, each in a function of its own. The store after the call keeps the
// call from becoming a jump.
__attribute__((noinline)) Handle MadeByNew() {
    Handle hBlock = g_pfnNew("leaked", 6, 0);
    g_hLast = hBlock;
    return hBlock;
}

__attribute__((noinline)) Handle MadeByNewNoData() {
    void* pBuf = nullptr;
    int nLen = 3;
    Handle hBlock = g_pfnNewNoData(pBuf, nLen);
    g_hLast = hBlock;
    return hBlock;
}

__attribute__((noinline)) Handle MadeByNewCopyFrom(Handle hSource) {
    Handle hBlock = g_pfnNewCopyFrom(hSource);
    g_hLast = hBlock;
    return hBlock;
}

// The exact places the three call sites hand to their exports, learnt through the probes.
struct SCallSites {
    SCodePlace placeNew;
    SCodePlace placeNewNoData;
    SCodePlace placeNewCopyFrom;
};

SCallSites CallSites() {
    SCallSites sites;
    g_pfnNew = &ProbeNew;
    MadeByNew();
    sites.placeNew = ProbedReturn();
    g_pfnNew = &BUFNET_New;
    g_pfnNewNoData = &ProbeNewNoData;
    MadeByNewNoData();
    sites.placeNewNoData = ProbedReturn();
    g_pfnNewNoData = &BUFNET_NewNoData;
    g_pfnNewCopyFrom = &ProbeNewCopyFrom;
    MadeByNewCopyFrom(0);
    sites.placeNewCopyFrom = ProbedReturn();
    g_pfnNewCopyFrom = &BUFNET_NewCopyFrom;
    return sites;
}

std::string Describe(const SCodePlace& place) {
    char szOffset[32];
    std::snprintf(szOffset, sizeof(szOffset), "+0x%llx", place.nOffset);
    return place.strModule + szOffset;
}

class CheckedExitTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The child writes the handles it leaves live on lines of its own, so that the parent can compare.
void LeaveOneChainAndExit() {
    Handle hGivenBack = BUFNET_New("given back", 10, 0);
    Handle hLeft = MadeByNew();
    BUFNET_Appending(hLeft, "!", 1, 0);
    BUFNET_Delete(hGivenBack);
    std::fprintf(stderr, "left live: 0x%016llx\n", hLeft);
    std::exit(0);
}

TEST_F(CheckedExitTest, AChainLeftLiveIsReportedWithItsLengthAndWhereItWasMade) {
    SCodePlace placeNew = CallSites().placeNew;
    ASSERT_FALSE(placeNew.strModule.empty());
    EXPECT_EXIT(LeaveOneChainAndExit(), ::testing::ExitedWithCode(0),
                ::testing::Truly([&placeNew](const std::string& strErr) {
                    std::vector<std::string> vecLines = LinesWith(strErr, "still live at exit");
                    std::vector<std::string> vecLeft = LinesWith(strErr, "left live: ");
                    SLiveReport report;
                    if (vecLines.size() != 1 || vecLeft.size() != 1 ||
                        !ParseLiveReport(vecLines[0], report)) {
                        std::fprintf(stderr, "unexpected output:\n%s", strErr.c_str());
                        return false;
                    }
                    Handle hLeft = std::strtoull(vecLeft[0].c_str() + 11, nullptr, 16);
                    bool bOk = report.hBlock == hLeft && report.nLen == 7 &&
                               report.strMaker == "BUFNET_New" &&
                               SamePlace(report.placeCaller, placeNew);
                    if (!bOk) {
                        std::fprintf(stderr, "wrong report: %s (made at %s)\n", vecLines[0].c_str(),
                                     Describe(placeNew).c_str());
                    }
                    return bOk;
                }));
}

// Lengths of 1 and 0 are given in words that read right: "1 byte", "0 bytes".
TEST_F(CheckedExitTest, ALengthOfOneIsOneByte) {
    for (int nLen : {1, 0}) {
        EXPECT_EXIT(
            {
                Handle hBlock = MadeByNew();
                BUFNET_TruncateBack(hBlock, 6 - nLen);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), ::testing::Truly([nLen](const std::string& strErr) {
                std::vector<std::string> vecLines = LinesWith(strErr, "still live at exit");
                SLiveReport report;
                std::string strWords = nLen == 1 ? ": 1 byte, made by " : ": 0 bytes, made by ";
                if (vecLines.size() != 1 || vecLines[0].find(strWords) == std::string::npos ||
                    !ParseLiveReport(vecLines[0], report) || report.nLen != nLen) {
                    std::fprintf(stderr, "expected one report with \"%s\":\n%s", strWords.c_str(),
                                 strErr.c_str());
                    return false;
                }
                return true;
            }));
    }
}

TEST_F(CheckedExitTest, NothingIsReportedWhenEveryChainWasGivenBack) {
    EXPECT_EXIT(
        {
            Handle hBlock = MadeByNew();
            Handle hCopy = MadeByNewCopyFrom(hBlock);
            BUFNET_Delete(hBlock);
            BUFNET_Delete(hCopy);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("still live at exit")));
}

// 40 chains left live, made by all three exports: the first 32 are named, one line counts 8 more.
void LeaveFortyChainsAndExit() {
    Handle hSource = MadeByNew();
    for (int i = 1; i < 40; ++i) {
        if (i % 3 == 1) {
            MadeByNewNoData();
        } else if (i % 3 == 2) {
            MadeByNewCopyFrom(hSource);
        } else {
            MadeByNew();
        }
    }
    std::exit(0);
}

TEST_F(CheckedExitTest, PastTheCapOneLineCountsTheRest) {
    SCallSites sites = CallSites();
    SCodePlace aPlaces[] = {sites.placeNew, sites.placeNewNoData, sites.placeNewCopyFrom};
    EXPECT_EXIT(
        LeaveFortyChainsAndExit(), ::testing::ExitedWithCode(0),
        ::testing::Truly([&aPlaces](const std::string& strErr) {
            std::vector<std::string> vecLines = LinesWith(strErr, "still live at exit");
            if (vecLines.size() != 33 || vecLines.back().find("] ") == std::string::npos ||
                vecLines.back().substr(vecLines.back().rfind(": ") + 2) !=
                    "8 more chains still live at exit") {
                std::fprintf(stderr, "unexpected output:\n%s", strErr.c_str());
                return false;
            }
            int aSeen[3] = {0, 0, 0};
            const char* const aMakers[] = {"BUFNET_New", "BUFNET_NewNoData", "BUFNET_NewCopyFrom"};
            for (size_t i = 0; i + 1 < vecLines.size(); ++i) {
                SLiveReport report;
                if (!ParseLiveReport(vecLines[i], report)) {
                    std::fprintf(stderr, "unreadable: %s\n", vecLines[i].c_str());
                    return false;
                }
                bool bKnown = false;
                for (int k = 0; k < 3; ++k) {
                    if (report.strMaker == aMakers[k] &&
                        SamePlace(report.placeCaller, aPlaces[k])) {
                        ++aSeen[k];
                        bKnown = true;
                    }
                }
                if (!bKnown) {
                    std::fprintf(stderr, "wrong place: %s (the call sites: %s, %s, %s)\n",
                                 vecLines[i].c_str(), Describe(aPlaces[0]).c_str(),
                                 Describe(aPlaces[1]).c_str(), Describe(aPlaces[2]).c_str());
                    return false;
                }
            }
            return aSeen[0] > 0 && aSeen[1] > 0 && aSeen[2] > 0;
        }));
}

// Makes one chain and writes its handle; then, when kOtherRunHandle names the first handle of
// another process, writes what BUFNET_GetLength answers for it here.
const char kOtherRunHandle[] = "BUFNET_TEST_OTHER_RUN_HANDLE";

void WriteFirstHandleAndTryTheOtherRunsAndExit() {
    Handle hFirst = BUFNET_New("first", 5, 0);
    std::fprintf(stderr, "first handle: 0x%016llx\n", hFirst);
    const char* pszOther = std::getenv(kOtherRunHandle);
    if (pszOther != nullptr) {
        Handle hOther = std::strtoull(pszOther, nullptr, 16);
        std::fprintf(stderr, "the other run's handle here: length %d\n", BUFNET_GetLength(hOther));
    }
    BUFNET_Delete(hFirst);
    std::exit(0);
}

// The first handle that a child process wrote; 0 when it wrote none.
Handle FirstHandleOf(const std::string& strErr) {
    std::vector<std::string> vecLines = LinesWith(strErr, "first handle: 0x");
    if (vecLines.size() != 1) {
        return 0;
    }
    return std::strtoull(vecLines[0].c_str() + vecLines[0].find("0x"), nullptr, 16);
}

std::string HandleText(Handle hBlock) {
    char szText[32];
    std::snprintf(szText, sizeof(szText), "0x%016llx", hBlock);
    return szText;
}

// The second child re-runs this test up to its own statement without the first child's output:
// it finds hOne 0, and keeps the variable the parent set before starting it.
TEST_F(CheckedExitTest, EachProcessStartsAtAGenerationOfItsOwnAndRefusesAnotherRunsHandle) {
    Handle hOne = 0;
    EXPECT_EXIT(WriteFirstHandleAndTryTheOtherRunsAndExit(), ::testing::ExitedWithCode(0),
                ::testing::Truly([&hOne](const std::string& strErr) {
                    hOne = FirstHandleOf(strErr);
                    return hOne != 0;
                }));
    if (hOne != 0) {
        ASSERT_EQ(setenv(kOtherRunHandle, HandleText(hOne).c_str(), 1), 0);
    }
    Handle hTwo = 0;
    std::string strTwo;
    EXPECT_EXIT(WriteFirstHandleAndTryTheOtherRunsAndExit(), ::testing::ExitedWithCode(0),
                ::testing::Truly([&hTwo, &strTwo](const std::string& strErr) {
                    hTwo = FirstHandleOf(strErr);
                    strTwo = strErr;
                    return hTwo != 0;
                }));
    unsetenv(kOtherRunHandle);
    // The same slot (the first), at another generation.
    EXPECT_EQ(hOne & ((1ull << 26) - 1), 1u);
    EXPECT_EQ(hTwo & ((1ull << 26) - 1), 1u);
    EXPECT_NE(hOne, hTwo) << "both processes made their first chain with the handle "
                          << HandleText(hOne);
    EXPECT_THAT(strTwo, ::testing::HasSubstr("the other run's handle here: length 0\n"));
    EXPECT_THAT(strTwo, ::testing::HasSubstr("BUFNET_GetLength: hBlock " + HandleText(hOne) +
                                             " is not a live chain of this library"));
}

}  // namespace

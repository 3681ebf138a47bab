// The checked build's exit report: a chain still live when the process ends is reported once,
// with its handle, its length and the module and offset of the code that called the export that
// made it; past the cap, one line counts the rest. Each case runs in a child process (the
// threadsafe death-test style re-executes this program) that leaves chains live and exits, and
// its stderr, where the stand-in host writes, is read.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"

namespace {

volatile Handle g_hLast = 0;

// The calls that make chains, each in a function of its own so that the report's offset can be
// placed inside it. The store after the call keeps the call from becoming a jump.
__attribute__((noinline)) Handle MadeByNew() {
    Handle hBlock = BUFNET_New("leaked", 6, 0);
    g_hLast = hBlock;
    return hBlock;
}

__attribute__((noinline)) Handle MadeByNewNoData() {
    void* pBuf = nullptr;
    int nLen = 3;
    Handle hBlock = BUFNET_NewNoData(pBuf, nLen);
    g_hLast = hBlock;
    return hBlock;
}

__attribute__((noinline)) Handle MadeByNewCopyFrom(Handle hSource) {
    Handle hBlock = BUFNET_NewCopyFrom(hSource);
    g_hLast = hBlock;
    return hBlock;
}

// The module that holds a function and the function's offset in it.
struct SPlace {
    std::string strModule;
    unsigned long long nOffset = 0;
};

SPlace PlaceOf(const void* pCode) {
    SPlace place;
    Dl_info info;
    if (dladdr(pCode, &info) != 0 && info.dli_fbase != nullptr) {
        place.strModule = info.dli_fname != nullptr ? info.dli_fname : "";
        place.nOffset = reinterpret_cast<std::uintptr_t>(pCode) -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    return place;
}

// One report of a live chain, read back from a line of the host's output.
struct SLiveReport {
    Handle hBlock = 0;
    int nLen = -1;
    std::string strMaker;
    std::string strModule;
    unsigned long long nOffset = 0;
};

std::vector<std::string> LinesWith(const std::string& strText, const std::string& strPart) {
    std::vector<std::string> vecLines;
    std::istringstream stream(strText);
    std::string strLine;
    while (std::getline(stream, strLine)) {
        if (strLine.find(strPart) != std::string::npos) {
            vecLines.push_back(strLine);
        }
    }
    return vecLines;
}

// Parses "... chain 0x<handle> still live at exit: <n> bytes, made by <export> called from
// <module>+0x<offset>" from an abnormal-output line; false when the line has another form.
bool ParseLiveReport(const std::string& strLine, SLiveReport& report) {
    if (strLine.rfind("[tolva abnormal", 0) != 0) {
        return false;
    }
    std::size_t nPos = strLine.find(": chain 0x");
    std::size_t nFrom = strLine.find(" called from ");
    std::size_t nPlus = strLine.rfind("+0x");
    if (nPos == std::string::npos || nFrom == std::string::npos || nPlus == std::string::npos ||
        nPlus < nFrom) {
        return false;
    }
    char szMaker[64] = {};
    if (std::sscanf(strLine.c_str() + nPos,
                    ": chain 0x%llx still live at exit: %d bytes, made by %63s", &report.hBlock,
                    &report.nLen, szMaker) != 3) {
        return false;
    }
    report.strMaker = szMaker;
    report.strModule = strLine.substr(nFrom + 13, nPlus - nFrom - 13);
    report.nOffset = std::strtoull(strLine.c_str() + nPlus + 3, nullptr, 16);
    return true;
}

bool SameFile(const std::string& strOne, const std::string& strOther) {
    char szOne[PATH_MAX];
    char szOther[PATH_MAX];
    return realpath(strOne.c_str(), szOne) != nullptr &&
           realpath(strOther.c_str(), szOther) != nullptr && std::strcmp(szOne, szOther) == 0;
}

// The reported place lies in the function that called the export: the return address is a few
// instructions past the function's start, inside the same module.
MATCHER_P(IsInside, place, "") {
    const SLiveReport& report = arg;
    return SameFile(report.strModule, place.strModule) && report.nOffset > place.nOffset &&
           report.nOffset < place.nOffset + 256;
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
    SPlace placeNew = PlaceOf(reinterpret_cast<const void*>(&MadeByNew));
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
                               ::testing::Matches(IsInside(placeNew))(report);
                    if (!bOk) {
                        std::fprintf(stderr, "wrong report: %s (made in %s+0x%llx)\n",
                                     vecLines[0].c_str(), placeNew.strModule.c_str(),
                                     placeNew.nOffset);
                    }
                    return bOk;
                }));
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
    SPlace aPlaces[] = {PlaceOf(reinterpret_cast<const void*>(&MadeByNew)),
                        PlaceOf(reinterpret_cast<const void*>(&MadeByNewNoData)),
                        PlaceOf(reinterpret_cast<const void*>(&MadeByNewCopyFrom))};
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
                        ::testing::Matches(IsInside(aPlaces[k]))(report)) {
                        ++aSeen[k];
                        bKnown = true;
                    }
                }
                if (!bKnown) {
                    std::fprintf(stderr, "wrong place: %s\n", vecLines[i].c_str());
                    return false;
                }
            }
            return aSeen[0] > 0 && aSeen[1] > 0 && aSeen[2] > 0;
        }));
}

}  // namespace

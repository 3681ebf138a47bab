/*
 * Turns code addresses into a module path and an offset, and parses the text lines that report a
 * chain still live at exit into the same form, so that SamePlace can match a reported caller with
 * a known call. The probe functions supply the known side: each stores its own return address,
 * which ProbedReturn then resolves on the same thread.
 */
#include "support/livereport.h"

#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

thread_local const void* t_pProbedReturn = nullptr;

}  // namespace

SCodePlace PlaceOf(const void* pCode) {
    SCodePlace place;
    Dl_info info;
    if (dladdr(pCode, &info) != 0 && info.dli_fbase != nullptr) {
        place.strModule = info.dli_fname != nullptr ? info.dli_fname : "";
        // Relative to the load base, the offset stays the same wherever the module is mapped.
        place.nOffset = reinterpret_cast<std::uintptr_t>(pCode) -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    return place;
}

bool SamePlace(const SCodePlace& one, const SCodePlace& other) {
    char szOne[PATH_MAX];
    char szOther[PATH_MAX];
    // Resolved paths let two spellings of one file match; a path that cannot be resolved matches
    // nothing, not even itself.
    return one.nOffset == other.nOffset && realpath(one.strModule.c_str(), szOne) != nullptr &&
           realpath(other.strModule.c_str(), szOther) != nullptr &&
           std::strcmp(szOne, szOther) == 0;
}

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

bool ParseLiveReport(const std::string& strLine, SLiveReport& report) {
    if (strLine.rfind("[tolva abnormal", 0) != 0) {
        return false;
    }
    std::size_t nPos = strLine.find(": chain 0x");
    std::size_t nFrom = strLine.find(" called from ");
    // Searching from the end keeps a module path that itself contains "+0x" whole.
    std::size_t nPlus = strLine.rfind("+0x");
    if (nPos == std::string::npos || nFrom == std::string::npos || nPlus == std::string::npos ||
        nPlus < nFrom) {
        return false;
    }
    char szMaker[64] = {};
    int nUnit = 0;
    // %n is not counted in the result, hence 2; for ": chain 0x10 still live at exit: 1" it stores
    // 34, where the unit starts. A later mismatch returns false with hBlock and nLen already
    // overwritten.
    if (std::sscanf(strLine.c_str() + nPos, ": chain 0x%llx still live at exit: %d%n",
                    &report.hBlock, &report.nLen, &nUnit) != 2) {
        return false;
    }
    // "1 byte", any other length in "bytes".
    const std::string strUnit = report.nLen == 1 ? " byte, made by " : " bytes, made by ";
    if (strLine.compare(nPos + nUnit, strUnit.size(), strUnit) != 0 ||
        std::sscanf(strLine.c_str() + nPos + nUnit + strUnit.size(), "%63s", szMaker) != 1) {
        return false;
    }
    report.strMaker = szMaker;
    // 13 is the length of " called from ".
    report.placeCaller.strModule = strLine.substr(nFrom + 13, nPlus - nFrom - 13);
    report.placeCaller.nOffset = std::strtoull(strLine.c_str() + nPlus + 3, nullptr, 16);
    return true;
}

Handle ProbeNew(const void*, int, int) {
    t_pProbedReturn = __builtin_return_address(0);
    return 0;
}

Handle ProbeNewNoData(void*&, int&) {
    t_pProbedReturn = __builtin_return_address(0);
    return 0;
}

Handle ProbeNewCopyFrom(Handle) {
    t_pProbedReturn = __builtin_return_address(0);
    return 0;
}

SCodePlace ProbedReturn() {
    return PlaceOf(t_pProbedReturn);
}

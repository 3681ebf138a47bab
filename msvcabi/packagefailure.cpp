// A module of an application built with Microsoft's toolchain from the unpacked package alone,
// run against the package's checked Bufnet.dll with BUFNET_FAIL_ALLOCATION set, as a team tests
// its own handling of the library's allocation failures: compiled by clang for the Microsoft ABI
// against the package's include/, with C++ exceptions (Microsoft's runtime from Wine's
// vcruntime140.dll, the standard types of msvcstd.h), linked against its lib/Bufnet.lib and
// lib/TolvaLib.lib, and started from a folder of its own with bin/checked/ and then bin/ on the
// DLL path, so that the checked Bufnet.dll is the one that loads.
//
// The value of the variable picks the case below. The first call, BUFNET_New of 5 bytes, makes
// allocations 1 to 5 (the manager, the chain, its node, the node's buffer, its list place); each
// append of 3 bytes then makes a node, its buffer and its place. At the chosen call the program
// catches Microsoft's std::bad_alloc, or gets the failure result; the chain is unchanged and the
// next call succeeds; the host's record holds exactly the reports of the case. Prints one line per
// failed check and "package failure caller: all checks passed" at the end; exits with the number
// of failed checks.
#include "bufnet/exports/bufnet.h"
#include "heapoperators.h"
#include "msvcstd.h"
#include "text.h"
#include "tolvalib/tolvahost.h"
#include "win32.h"

// The runtime's type descriptors point at type_info's vtable, which no code here calls through
// (see msvcstd.h); the link resolves it to this.
extern "C" const void* const g_apTypeInfoVtable[1];
const void* const g_apTypeInfoVtable[1] = {nullptr};

namespace {

int g_nFailed = 0;
int g_nChecks = 0;

void Check(bool bPassed, const char* pszWhat, const char* pszMore = "") {
    ++g_nChecks;
    if (!bPassed) {
        ++g_nFailed;
        CText<512> line;
        line.Add("FAILED: ").Add(pszWhat).Add(pszMore).Add("\n");
        line.WriteTo(kStdOutputHandle);
    }
}

// How one append ended.
enum EOutcome { OUTCOME_TRUE, OUTCOME_FALSE, OUTCOME_BAD_ALLOC };

const char* const kNodeCaught = "pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);";

struct SCase {
    const char* pszValue;
    EOutcome anAppends[4];       // until the first OUTCOME_TRUE
    const char* apszReports[4];  // the host's reports, in order; null after the last
};

const SCase kCases[] = {
    // The place of the first append: std::bad_alloc leaves the export.
    {"8",
     {OUTCOME_BAD_ALLOC, OUTCOME_TRUE},
     {"allocation 8 (a list place) fails on request of BUFNET_FAIL_ALLOCATION"}},
    // The node of the first and then of the second append: each gives false.
    {"6-7",
     {OUTCOME_FALSE, OUTCOME_FALSE, OUTCOME_TRUE},
     {"allocation 6 (a data node) fails on request of BUFNET_FAIL_ALLOCATION", kNodeCaught,
      "allocation 7 (a data node) fails on request of BUFNET_FAIL_ALLOCATION", kNodeCaught}},
    // A value that does not parse: one report, and nothing fails.
    {"5-",
     {OUTCOME_TRUE},
     {"BUFNET_FAIL_ALLOCATION=\"5-\" is not N, N-M or N+ with 1 <= N <= M: ignored"}},
    // Set and empty: does not parse either.
    {"",
     {OUTCOME_TRUE},
     {"BUFNET_FAIL_ALLOCATION=\"\" is not N, N-M or N+ with 1 <= N <= M: ignored"}},
};

// What the host reported (TOLVASDK_AbnormalOutput and TOLVASDK_NormalOutput).
struct SSeen {
    int nReports;
    CText<256> aTexts[8];
};

void Sink(const STolvaRecord& record, void* pContext) {
    SSeen* pSeen = static_cast<SSeen*>(pContext);
    if (record.nKind == STolvaRecord::KIND_ABNORMAL || record.nKind == STolvaRecord::KIND_NORMAL) {
        if (pSeen->nReports < 8) {
            pSeen->aTexts[pSeen->nReports].Add(record.pszText);
        }
        ++pSeen->nReports;
    }
}

const BYTE kHello[] = {'h', 'e', 'l', 'l', 'o'};
const BYTE kAbc[] = {'a', 'b', 'c'};

// Whether the chain holds "hello", followed by "abc" when bAppended.
bool HoldsBytes(Handle hBlock, bool bAppended) {
    BYTE abBuf[16] = {};
    const int nWanted = bAppended ? 8 : 5;
    if (BUFNET_GetLength(hBlock) != nWanted ||
        BUFNET_Memcpy(hBlock, abBuf, static_cast<int>(sizeof(abBuf))) != nWanted) {
        return false;
    }
    for (int i = 0; i < nWanted; ++i) {
        if (abBuf[i] != (i < 5 ? kHello[i] : kAbc[i - 5])) {
            return false;
        }
    }
    return true;
}

EOutcome Append(Handle hBlock, const char*& pszWhat) {
    try {
        return BUFNET_Appending(hBlock, kAbc, 3, 0) ? OUTCOME_TRUE : OUTCOME_FALSE;
    } catch (const std::bad_alloc& e) {
        pszWhat = e.what();
        return OUTCOME_BAD_ALLOC;
    }
}

}  // namespace

extern "C" void __stdcall PackageFailureMain() {
    // The case is named by the argument "case=<value>", since an empty value reads as an unset
    // one here; the variable must hold the same value (an unset one then fails the reports).
    CText<64> name;
    const char* pszArgument = TextFind(GetCommandLineA(), " case=");
    for (const char* psz = pszArgument != nullptr ? pszArgument + 6 : ""; *psz > ' '; ++psz) {
        const char szChar[2] = {*psz, '\0'};
        name.Add(szChar);
    }
    char szValue[64] = {};
    DWORD nLen = GetEnvironmentVariableA("BUFNET_FAIL_ALLOCATION", szValue, sizeof(szValue));
    const SCase* pCase = nullptr;
    for (const SCase& row : kCases) {
        if (pszArgument != nullptr && TextEqual(name.Get(), row.pszValue)) {
            pCase = &row;
        }
    }
    Check(pCase != nullptr, "the argument case= names a case: ", name.Get());
    if (pCase == nullptr) {
        ExitProcess(1);
    }
    Check(nLen == static_cast<DWORD>(TextLength(pCase->pszValue)) &&
              TextEqual(szValue, pCase->pszValue),
          "BUFNET_FAIL_ALLOCATION holds the case's value, not ", szValue);

    SSeen seen = {};
    TOLVAHOST_SetSink(&Sink, &seen);
    Handle hBlock = BUFNET_New(kHello, 5, 0);
    Check(hBlock != 0 && HoldsBytes(hBlock, false), "the first chain holds \"hello\"");

    char szPath[512] = {};
    GetModuleFileNameA(GetModuleHandleA("Bufnet.dll"), szPath, sizeof(szPath) - 1);
    Check(TextFind(szPath, "\\checked\\Bufnet.dll") != nullptr ||
              TextFind(szPath, "/checked/Bufnet.dll") != nullptr,
          "the checked Bufnet.dll is the one loaded: ", szPath);

    for (int i = 0; i < 4; ++i) {
        const EOutcome nWanted = pCase->anAppends[i];
        const char* pszWhat = nullptr;
        const EOutcome nGot = Append(hBlock, pszWhat);
        CText<64> call;
        call.Add("append ").AddInt(i + 1);
        Check(nGot == nWanted, call.Get(),
              nGot == OUTCOME_TRUE    ? " gives true, not as the case says"
              : nGot == OUTCOME_FALSE ? " gives false, not as the case says"
                                      : " raises std::bad_alloc, not as the case says");
        if (nGot == OUTCOME_BAD_ALLOC) {
            Check(pszWhat != nullptr && TextEqual(pszWhat, "std::bad_alloc"), call.Get(),
                  " raises Microsoft's std::bad_alloc, whose what() is \"std::bad_alloc\"");
        }
        Check(HoldsBytes(hBlock, nGot == OUTCOME_TRUE), call.Get(),
              nGot == OUTCOME_TRUE ? " adds its bytes" : " leaves the chain unchanged");
        if (nWanted == OUTCOME_TRUE) {
            break;
        }
    }
    BUFNET_Delete(hBlock);
    Handle hLater = BUFNET_New(kAbc, 3, 0);
    Check(hLater != 0, "a later chain is made: nothing else fails");
    BUFNET_Delete(hLater);
    TOLVAHOST_SetSink(nullptr, nullptr);

    int nWantedReports = 0;
    while (nWantedReports < 4 && pCase->apszReports[nWantedReports] != nullptr) {
        ++nWantedReports;
    }
    CText<64> count;
    count.AddInt(seen.nReports).Add(" reports");
    Check(seen.nReports == nWantedReports, "the host has the case's reports, not ", count.Get());
    for (int i = 0; i < nWantedReports && i < seen.nReports; ++i) {
        Check(TextEqual(seen.aTexts[i].Get(), pCase->apszReports[i]), "a report reads ",
              seen.aTexts[i].Get());
    }

    FinishChecks("package failure caller", g_nChecks, g_nFailed);
}

// A module of an application built with Microsoft's toolchain from the unpacked package alone, run
// against the package's checked Bufnet.dll (bin/checked/ first on the DLL path), as a team hunts
// the module that misuses the library: the checked DLL must name this module, at the exact
// offsets of its own calls, for a chain it leaves live at exit, for a handle it passes after
// giving it back, and, when this module is built with a debug C runtime, for its first call of
// BUFNET_GetContent (once, however often it calls).
//
// Built twice from this file (msvcabi/run.cmake): once as it is, and once with
// PACKAGE_CALLERS_DEBUG_RUNTIME and linked against a stand-in ucrtbased.dll, so that its import
// table names a debug runtime as a module built with /MDd does. No C runtime otherwise.
//
// Each call under test is made from a call site of its own through a function pointer; the site is
// first run with a probe of the same type in the pointer, which keeps its return address, so the
// program knows the exact return address the export receives. The reports made during the run are
// checked here through the stand-in host's sink; the exit report is written after the program's
// last line, so the program prints it as "expect at exit: <text>" and run.cmake finds that text
// in the host's output. Prints one line per failed check and "package callers: all checks passed"
// at the end; exits with the number of failed checks.
#include "bufnet/exports/bufnet.h"
#include "heapoperators.h"
#include "text.h"
#include "tolvalib/tolvahost.h"
#include "win32.h"

extern "C" char __ImageBase;
extern "C" void* _ReturnAddress();
#pragma intrinsic(_ReturnAddress)

#if defined(PACKAGE_CALLERS_DEBUG_RUNTIME)
// The stand-in debug runtime's one function (msvcabi/ucrtbased.def).
extern "C" __declspec(dllimport) int __cdecl _CrtDbgStandIn();
#endif

namespace {

int g_nFailed = 0;
int g_nChecks = 0;
CText<2048> g_line;

void Check(bool bPassed, const char* pszWhat, const char* pszMore = "") {
    ++g_nChecks;
    if (!bPassed) {
        ++g_nFailed;
        CText<2048>& line = g_line;
        line.Clear();
        line.Add("FAILED: ").Add(pszWhat).Add(pszMore).Add("\n");
        line.WriteTo(kStdOutputHandle);
    }
}

// The host's abnormal reports during a stretch of the run.
struct SSeen {
    enum { MAX = 4 };
    int nReports;
    CText<1024> aText[MAX];
};

// Keeps each abnormal report, and shows it on standard output for the test's log.
void Sink(const STolvaRecord& record, void* pContext) {
    SSeen& seen = *static_cast<SSeen*>(pContext);
    if (record.nKind != STolvaRecord::KIND_ABNORMAL) {
        return;
    }
    g_line.Clear();
    g_line.Add("host report: ").Add(record.pszText).Add("\n");
    g_line.WriteTo(kStdOutputHandle);
    if (seen.nReports < SSeen::MAX) {
        seen.aText[seen.nReports].Clear();
        seen.aText[seen.nReports].Add(record.pszText);
    }
    ++seen.nReports;
}

// The texts live in static storage, zero-filled as their constructors would leave them (the
// program has no runtime to run constructors, nor stack probes for large frames).
SSeen g_seen;
CText<1024> g_aWant[4];

// The last return address a probe received.
void* g_pProbed = nullptr;

Handle ProbeNew(const void*, int, int) {
    g_pProbed = _ReturnAddress();
    return 0;
}
int ProbeGetLength(Handle) {
    g_pProbed = _ReturnAddress();
    return 0;
}
int ProbeMemcpyAt(Handle, int, BYTE*, int) {
    g_pProbed = _ReturnAddress();
    return 0;
}
bool ProbeGetContent(Handle, CChildPairContainer<BYTE*, int>&) {
    g_pProbed = _ReturnAddress();
    return false;
}

decltype(&BUFNET_New) volatile g_pfnNew = &BUFNET_New;
int (*volatile g_pfnGetLength)(Handle) = &BUFNET_GetLength;
int (*volatile g_pfnMemcpyAt)(Handle, int, BYTE*, int) = &BUFNET_Memcpy;
bool (*volatile g_pfnGetContent)(Handle, CChildPairContainer<BYTE*, int>&) = &BUFNET_GetContent;

volatile long long g_nSink = 0;

// The call sites. The store after each call keeps the call from becoming a jump.
__declspec(noinline) Handle NewAtSite() {
    Handle hBlock = g_pfnNew("leaked", 6, 0);
    g_nSink = static_cast<long long>(hBlock);
    return hBlock;
}
__declspec(noinline) int GetLengthAtSite(Handle hBlock) {
    int n = g_pfnGetLength(hBlock);
    g_nSink = n;
    return n;
}
__declspec(noinline) int MemcpyAtSite(Handle hBlock) {
    BYTE abBuf[4];
    int n = g_pfnMemcpyAt(hBlock, 1, abBuf, 4);
    g_nSink = n;
    return n;
}
__declspec(noinline) bool GetContentAtSite(Handle hBlock, CChildPairContainer<BYTE*, int>& list) {
    bool b = g_pfnGetContent(hBlock, list);
    g_nSink = b ? 1 : 2;
    return b;
}
// A second site of the same call, so that the report is seen to be the module's, not the site's.
__declspec(noinline) bool GetContentAtOtherSite(Handle hBlock,
                                                CChildPairContainer<BYTE*, int>& list) {
    bool b = g_pfnGetContent(hBlock, list);
    g_nSink = b ? 3 : 4;
    return b;
}

char g_szModule[512];

// "<this module's path>+0x<offset of pAddress>", as the checked DLL names a place.
void AddPlace(CText<1024>& text, const void* pAddress) {
    unsigned long long nOffset =
        static_cast<unsigned long long>(static_cast<const char*>(pAddress) - &__ImageBase);
    char szHex[24];
    int nDigits = 0;
    do {
        szHex[nDigits++] = "0123456789abcdef"[nOffset & 15];
        nOffset >>= 4;
    } while (nOffset != 0);
    text.Add(g_szModule).Add("+0x");
    while (nDigits > 0) {
        char szDigit[2] = {szHex[--nDigits], '\0'};
        text.Add(szDigit);
    }
}

}  // namespace

extern "C" void __stdcall PackageCallersMain() {
    GetModuleFileNameA(nullptr, g_szModule, sizeof(g_szModule) - 1);
#if defined(PACKAGE_CALLERS_DEBUG_RUNTIME)
    Check(_CrtDbgStandIn() == 1, "the stand-in debug runtime answers");
#endif
    // The sites' return addresses.
    g_pfnNew = &ProbeNew;
    NewAtSite();
    void* pNewSite = g_pProbed;
    g_pfnNew = &BUFNET_New;
    g_pfnGetLength = &ProbeGetLength;
    GetLengthAtSite(0);
    void* pGetLengthSite = g_pProbed;
    g_pfnGetLength = &BUFNET_GetLength;
    g_pfnMemcpyAt = &ProbeMemcpyAt;
    MemcpyAtSite(0);
    void* pMemcpySite = g_pProbed;
    g_pfnMemcpyAt = &BUFNET_Memcpy;
    CChildPairContainer<BYTE*, int> list;
    g_pfnGetContent = &ProbeGetContent;
    GetContentAtSite(0, list);
    void* pGetContentSite = g_pProbed;
    g_pfnGetContent = &BUFNET_GetContent;

    SSeen& seen = g_seen;
    TOLVAHOST_SetSink(&Sink, &seen);

    // A refused handle, through a call with a handler-free entry and one that copies.
    Handle hDead = BUFNET_New("dead", 4, 0);
    BUFNET_Delete(hDead);
    Check(GetLengthAtSite(hDead) == 0, "BUFNET_GetLength of a dead handle gives 0");
    Check(MemcpyAtSite(hDead) == 0, "BUFNET_Memcpy of a dead handle gives 0");
    CText<1024>& wantLength = g_aWant[0];
    wantLength.Add("BUFNET_GetLength: hBlock ")
        .AddHex(hDead)
        .Add(" is not a live chain of this library, called from ");
    AddPlace(wantLength, pGetLengthSite);
    CText<1024>& wantMemcpy = g_aWant[1];
    wantMemcpy.Add("BUFNET_Memcpy: hBlock ")
        .AddHex(hDead)
        .Add(" is not a live chain of this library, called from ");
    AddPlace(wantMemcpy, pMemcpySite);
    Check(seen.nReports == 2, "two refusals are reported");
    Check(seen.nReports >= 1 && TextEqual(seen.aText[0].Get(), wantLength.Get()),
          "the refusal of BUFNET_GetLength names this module and the call's offset: ",
          seen.nReports >= 1 ? seen.aText[0].Get() : "(none)");
    Check(seen.nReports >= 2 && TextEqual(seen.aText[1].Get(), wantMemcpy.Get()),
          "the refusal of BUFNET_Memcpy names this module and the call's offset: ",
          seen.nReports >= 2 ? seen.aText[1].Get() : "(none)");

    // GetContent from two sites, twice each: one report at most, for the module's first call.
    seen.nReports = 0;
    Handle hRead = BUFNET_New("read", 4, 0);
    for (int i = 0; i < 2; ++i) {
        Check(GetContentAtSite(hRead, list) && list.GetCount() == 1,
              "BUFNET_GetContent gives the one segment");
        list.Clear();
        Check(GetContentAtOtherSite(hRead, list) && list.GetCount() == 1,
              "BUFNET_GetContent from another site gives the one segment");
        list.Clear();
    }
    BUFNET_Delete(hRead);
#if defined(PACKAGE_CALLERS_DEBUG_RUNTIME)
    CText<1024>& wantDebug = g_aWant[2];
    wantDebug.Add("BUFNET_GetContent called from ");
    AddPlace(wantDebug, pGetContentSite);
    wantDebug.Add(": this module imports ucrtbased.dll, a debug C runtime, ");
    Check(seen.nReports == 1, "one report for the module's first BUFNET_GetContent");
    Check(
        seen.nReports >= 1 && TextFind(seen.aText[0].Get(), wantDebug.Get()) == seen.aText[0].Get(),
        "the report names this module, the call's offset and the runtime: ",
        seen.nReports >= 1 ? seen.aText[0].Get() : "(none)");
#else
    static_cast<void>(pGetContentSite);
    Check(seen.nReports == 0, "no report for a module built with a release runtime: ",
          seen.nReports >= 1 ? seen.aText[0].Get() : "");
#endif
    TOLVAHOST_SetSink(nullptr, nullptr);

    // A chain left live, made through the entry of a maker.
    Handle hLeaked = NewAtSite();
    Check(hLeaked != 0, "the leaked chain is made");
    CText<1024>& wantLeak = g_aWant[3];
    wantLeak.Add("expect at exit: chain ")
        .AddHex(hLeaked)
        .Add(" still live at exit: 6 bytes, made by BUFNET_New called from ");
    AddPlace(wantLeak, pNewSite);
    wantLeak.Add("\n");
    wantLeak.WriteTo(kStdOutputHandle);
    FinishChecks("package callers", g_nChecks, g_nFailed);
}

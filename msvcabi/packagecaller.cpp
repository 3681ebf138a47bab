// A module of an application built with Microsoft's toolchain from the unpacked package alone:
// compiled by clang for the Microsoft ABI against the package's include/ (bufnet/exports/bufnet.h
// and the stand-in host's tolvalib/tolvahost.h), linked by lld-link against its lib/Bufnet.lib and
// lib/TolvaLib.lib, and run in its bin/ beside Bufnet.dll and the stand-in TolvaLib.dll. No C
// runtime: operator new and delete take memory from the process heap, as Microsoft's runtime does.
//
// It drives the stand-in through its controls (a sink that records every host call, the log
// level), calls the library, reads a chain through the shipped container and frees the entries
// with the container's own destructor. Prints one line per failed check and "package caller: all
// checks passed" at the end; exits with the number of failed checks.
#include "bufnet/exports/bufnet.h"
#include "text.h"
#include "tolvalib/tolvahost.h"
#include "win32.h"

namespace {

int g_nFailed = 0;
int g_nChecks = 0;
int g_nBadFrees = 0;

void Check(bool bPassed, const char* pszWhat) {
    ++g_nChecks;
    if (!bPassed) {
        ++g_nFailed;
        CText<512> line;
        line.Add("FAILED: ").Add(pszWhat).Add("\n");
        line.WriteTo(kStdOutputHandle);
    }
}

// What the sink saw.
struct SSeen {
    int nLogs;
    int nSingletons;
    int nLevel;
    CText<256> text;
    CText<256> function;
    CText<256> singleton;
};

void Sink(const STolvaRecord& record, void* pContext) {
    SSeen* pSeen = static_cast<SSeen*>(pContext);
    if (record.nKind == STolvaRecord::KIND_SINGLETON) {
        ++pSeen->nSingletons;
        pSeen->singleton.Add(record.pszText);
    } else if (record.nKind == STolvaRecord::KIND_LOG) {
        ++pSeen->nLogs;
        pSeen->nLevel = record.nLevel;
        pSeen->text.Add(record.pszText);
        pSeen->function.Add(record.pszFunction);
    }
}

}  // namespace

void* operator new(SIZE_T nSize) {
    void* p = HeapAlloc(GetProcessHeap(), 0, nSize == 0 ? 1 : nSize);
    if (p == nullptr) {
        ExitProcess(90);  // no exceptions here
    }
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr && !HeapFree(GetProcessHeap(), 0, p)) {
        ++g_nBadFrees;
    }
}

void operator delete(void* p, SIZE_T) noexcept {
    operator delete(p);
}

extern "C" void __stdcall PackageCallerMain() {
    SSeen seen = {};
    TOLVAHOST_SetSink(&Sink, &seen);
    TOLVAHOST_SetLogLevel(20000);
    Check(TOLVAHOST_GetLogLevel() == 20000, "TOLVAHOST_GetLogLevel gives the level just set");

    Check(BUFNET_Initial(0), "BUFNET_Initial gives true");
    Check(seen.nSingletons == 1 && TextEqual(seen.singleton.Get(), "class CBufnetManager"),
          "the sink sees the manager registered as \"class CBufnetManager\"");
    Check(seen.nLogs == 1 && seen.nLevel == 20000, "the sink sees one log line at level 20000");
    Check(TextEqual(seen.text.Get(), "CBufnetManager::Initial"),
          "the log line's text is \"CBufnetManager::Initial\"");
    Check(TextEqual(seen.function.Get(), "bool __cdecl CBufnetManager::Initial(unsigned int)"),
          "the log line carries Microsoft's signature text");
    TOLVAHOST_SetLogLevel(30000);
    Check(BUFNET_Initial(0) && seen.nLogs == 1, "above level 20000 nothing is logged");

    const BYTE abFirst[] = {1, 2, 3};
    const BYTE abSecond[] = {4, 5};
    Handle hBlock = BUFNET_New(abFirst, 3, 0);
    Check(hBlock != 0 && BUFNET_Appending(hBlock, abSecond, 2, 0), "a chain of two segments");
    {
        CChildPairContainer<BYTE*, int> listContent;
        Check(BUFNET_GetContent(hBlock, listContent) && listContent.GetCount() == 2,
              "BUFNET_GetContent gives two entries to the shipped container");
        int nSegment = 0;
        int nNext = 1;
        bool bBytes = true;
        for (CChildPairContainer<BYTE*, int>::const_iterator it = listContent.begin();
             it != listContent.end(); ++it, ++nSegment) {
            for (int i = 0; i < it->second; ++i) {
                bBytes = bBytes && it->first[i] == nNext++;
            }
        }
        Check(nSegment == 2 && bBytes && nNext == 6, "the entries give the bytes 1 to 5");
    }
    Check(g_nBadFrees == 0, "the container's destructor frees every entry into the process heap");
    BUFNET_Delete(hBlock);
    TOLVAHOST_SetSink(nullptr, nullptr);

    FinishChecks("package caller", g_nChecks, g_nFailed);
}

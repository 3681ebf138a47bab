// The checked build's refusals name the caller: a handle that is not a live chain is reported with
// the module and offset of the code that called the export, the return address it received,
// exactly, whichever way the export reaches its check (inline in the export, or in a manager
// method it jumps to or calls). Linked with the shared library, as callers are.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bufnet/exports/bufnet.h"
#include "support/livereport.h"
#include "tolvalib/tolvahost.h"

namespace {

thread_local const void* t_pProbed = nullptr;
volatile long g_nAfter = 0;

// Keeps its return address and does nothing, with the type of an export.
template <typename TResult, typename... TArgs>
__attribute__((noinline)) TResult Probe(TArgs...) {
    t_pProbed = __builtin_return_address(0);
    return TResult();
}

// One call site of export pfnExport, through a pointer that a probe can take for one call.
template <typename TFunction, TFunction* pfnExport>
struct CSite;

template <typename TResult, typename... TArgs, TResult (*pfnExport)(TArgs...)>
struct CSite<TResult(TArgs...), pfnExport> {
    // The call; the store after it keeps it from becoming a jump.
    __attribute__((noinline)) static void Run(TArgs... args) {
        s_pfnCall(args...);
        g_nAfter = g_nAfter + 1;
    }

    // The return address the export receives from Run's call.
    static SCodePlace Where(TArgs... args) {
        s_pfnCall = &Probe<TResult, TArgs...>;
        Run(args...);
        s_pfnCall = pfnExport;
        return PlaceOf(t_pProbed);
    }

    static TResult (*volatile s_pfnCall)(TArgs...);
};

template <typename TResult, typename... TArgs, TResult (*pfnExport)(TArgs...)>
TResult (*volatile CSite<TResult(TArgs...), pfnExport>::s_pfnCall)(TArgs...) = pfnExport;

BYTE g_abBuf[16];
CChildPairContainer<BYTE*, int>* g_pList = nullptr;

typedef CSite<int(Handle), &BUFNET_GetLength> CGetLength;
typedef CSite<int(Handle, int, BYTE*, int), &BUFNET_Memcpy> CMemcpyAt;
typedef CSite<bool(Handle, const void*, int, int), &BUFNET_Appending> CAppendingBytes;
typedef CSite<bool(Handle, Handle), &BUFNET_Prepend> CPrependChain;
typedef CSite<Handle(Handle), &BUFNET_NewCopyFrom> CNewCopyFrom;
typedef CSite<void(Handle), &BUFNET_Delete> CDelete;
typedef CSite<bool(Handle, unsigned int), &BUFNET_TruncateFront> CTruncateFront;
typedef CSite<bool(Handle, CChildPairContainer<BYTE*, int>&), &BUFNET_GetContent> CGetContent;

// One export refusing hBad: where its call site is, and the call itself.
struct SCallerCase {
    const char* pszExport;
    const char* pszParameter;
    SCodePlace (*fnWhere)();
    void (*fnCall)(Handle hBad, Handle hLive);
};

const SCallerCase kaCases[] = {
    {"BUFNET_GetLength", "hBlock", [] { return CGetLength::Where(0); },
     [](Handle hBad, Handle) { CGetLength::Run(hBad); }},
    {"BUFNET_Memcpy", "hBlock", [] { return CMemcpyAt::Where(0, 0, g_abBuf, 0); },
     [](Handle hBad, Handle) { CMemcpyAt::Run(hBad, 1, g_abBuf, 4); }},
    {"BUFNET_Appending", "hBlock", [] { return CAppendingBytes::Where(0, g_abBuf, 0, 0); },
     [](Handle hBad, Handle) { CAppendingBytes::Run(hBad, g_abBuf, 4, 64); }},
    {"BUFNET_Prepend", "hSrcBlock", [] { return CPrependChain::Where(0, 0); },
     [](Handle hBad, Handle hLive) { CPrependChain::Run(hLive, hBad); }},
    {"BUFNET_NewCopyFrom", "hSrcBlock", [] { return CNewCopyFrom::Where(0); },
     [](Handle hBad, Handle) { CNewCopyFrom::Run(hBad); }},
    {"BUFNET_Delete", "hBlock", [] { return CDelete::Where(0); },
     [](Handle hBad, Handle) { CDelete::Run(hBad); }},
    {"BUFNET_TruncateFront", "hBlock", [] { return CTruncateFront::Where(0, 0); },
     [](Handle hBad, Handle) { CTruncateFront::Run(hBad, 2); }},
    {"BUFNET_GetContent", "hBlock", [] { return CGetContent::Where(0, *g_pList); },
     [](Handle hBad, Handle) { CGetContent::Run(hBad, *g_pList); }},
};

// The abnormal reports made while it lives.
class CReports {
public:
    CReports() { TOLVAHOST_SetSink(&CReports::Sink, this); }
    ~CReports() { TOLVAHOST_SetSink(nullptr, nullptr); }
    CReports(const CReports&) = delete;
    CReports& operator=(const CReports&) = delete;

    int GetCount() const { return m_nCount; }
    const std::string& GetLast() const { return m_strLast; }

private:
    static void Sink(const STolvaRecord& record, void* pContext) {
        CReports* pThis = static_cast<CReports*>(pContext);
        if (record.nKind == STolvaRecord::KIND_ABNORMAL) {
            ++pThis->m_nCount;
            pThis->m_strLast = record.pszText;
        }
    }

    int m_nCount = 0;
    std::string m_strLast;
};

std::string Hex(Handle hBlock) {
    char sz[24];
    std::snprintf(sz, sizeof(sz), "0x%016llx", hBlock);
    return sz;
}

TEST(CheckedCallers, EveryRefusalNamesTheModuleAndOffsetOfTheCall) {
    CChildPairContainer<BYTE*, int> list;
    g_pList = &list;
    for (const SCallerCase& callerCase : kaCases) {
        SCOPED_TRACE(callerCase.pszExport);
        SCodePlace placeSite = callerCase.fnWhere();
        ASSERT_FALSE(placeSite.strModule.empty());
        Handle hLive = BUFNET_New("live", 4, 0);
        Handle hDead = BUFNET_New("dead", 4, 0);
        BUFNET_Delete(hDead);
        std::string strReport;
        {
            CReports reports;
            callerCase.fnCall(hDead, hLive);
            ASSERT_EQ(reports.GetCount(), 1);
            strReport = reports.GetLast();
        }
        const std::string strFront = std::string(callerCase.pszExport) + ": " +
                                     callerCase.pszParameter + " " + Hex(hDead) +
                                     " is not a live chain of this library, called from ";
        ASSERT_EQ(strReport.compare(0, strFront.size(), strFront), 0) << strReport;
        const std::string strPlace = strReport.substr(strFront.size());
        const std::string::size_type nPlus = strPlace.rfind("+0x");
        ASSERT_NE(nPlus, std::string::npos) << strReport;
        SCodePlace placeReported;
        placeReported.strModule = strPlace.substr(0, nPlus);
        placeReported.nOffset = std::strtoull(strPlace.c_str() + nPlus + 3, nullptr, 16);
        char szSite[32];
        std::snprintf(szSite, sizeof(szSite), "+0x%llx", placeSite.nOffset);
        EXPECT_TRUE(SamePlace(placeReported, placeSite))
            << strReport << "\nthe call site: " << placeSite.strModule << szSite;
        BUFNET_Delete(hLive);
    }
    g_pList = nullptr;
}

}  // namespace

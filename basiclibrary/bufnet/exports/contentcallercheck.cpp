// The checked build's test of the modules that call BUFNET_GetContent (contentcallercheck.h).
#include "bufnet/exports/contentcallercheck.h"

#include "bufnet/exports/bufnetexports.h"
#include "common/callers.h"
#include "common/diagnostics.h"
#include "common/platform.h"

std::atomic<const void*> CContentCallerCheck::s_apSites[SITES];
std::atomic<const void*> CContentCallerCheck::s_apModules[MODULES];

bool CContentCallerCheck::ClaimModule(const void* pModuleBase) {
    for (std::atomic<const void*>& module : s_apModules) {
        const void* pSeen = module.load(std::memory_order_acquire);
        if (pSeen == nullptr && module.compare_exchange_strong(pSeen, pModuleBase)) {
            return true;
        }
        if (pSeen == pModuleBase) {
            return false;
        }
    }
    return false;
}

void CContentCallerCheck::CheckNewSite(const void* pCaller) {
    char szModule[1024];
    unsigned long long nOffset = 0;
    const void* pModuleBase = BasicModuleBase(pCaller);
    char szRuntime[64];
    if (pModuleBase != nullptr && ClaimModule(pModuleBase) &&
        BasicFindDebugRuntimeImport(pModuleBase, szRuntime, sizeof(szRuntime)) &&
        BasicFindCodeModule(pCaller, szModule, sizeof(szModule), nOffset)) {
        BASIC_REPORT_ABNORMAL(
            "%s called from %s+0x%llx: this module imports %s, a debug C runtime, whose delete "
            "cannot free the entries %s appends to its container (they come from the process "
            "heap, and a debug heap frees only the blocks it made itself); build the module that "
            "owns the container with a release runtime (/MD or /MT)",
            BUFNET_EXPORT_NAME(GetContent), szModule, nOffset, szRuntime,
            BUFNET_EXPORT_NAME(GetContent));
    }
    s_apSites[SiteIndex(pCaller)].store(pCaller, std::memory_order_release);
}

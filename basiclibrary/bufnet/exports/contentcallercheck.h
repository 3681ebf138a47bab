// CContentCallerCheck: the checked build's test of the modules that call BUFNET_GetContent.
//
// The entries GetContent appends to a caller's container come from the process heap, and the
// container's owner frees them with its own delete. Microsoft's debug C runtimes (a module built
// with /MDd or /MTd) free with a debug heap that checks a header of its own before each block,
// which those entries do not have. So the first time a module calls GetContent, the checked build
// looks at its import table; when it imports a debug runtime, one report through
// TOLVASDK_AbnormalOutput names the module, the runtime and what to build instead. Once per
// module: each call site is looked up in a small table first, without a lock, and a module is
// examined once however many of its call sites reach the library. Where there are no debug
// runtimes (kBasicHasDebugRuntimes), Check compiles to nothing.
//
// Allocates nothing and throws nothing. Its definitions are linked into the checked builds only.
#ifndef BASICLIBRARY_BUFNET_EXPORTS_CONTENTCALLERCHECK_H
#define BASICLIBRARY_BUFNET_EXPORTS_CONTENTCALLERCHECK_H

#include <atomic>
#include <cstdint>

#include "common/callers.h"
#include "common/platform.h"

class CContentCallerCheck {
public:
    enum : unsigned int {
        SITES = 256,   // call sites remembered; beyond them every call examines its module
        MODULES = 64,  // modules remembered; beyond them no further module is examined
    };

    // pCaller: the return address of a GetContent call, in the calling module's code.
    static BASIC_FORCE_INLINE void Check(const void* pCaller) {
        if (kBasicHasDebugRuntimes && BASIC_UNLIKELY(s_apSites[SiteIndex(pCaller)].load(
                                                         std::memory_order_acquire) != pCaller)) {
            CheckNewSite(pCaller);
        }
    }

private:
    static unsigned int SiteIndex(const void* pCaller) {
        std::uintptr_t n = reinterpret_cast<std::uintptr_t>(pCaller);
        return static_cast<unsigned int>((n ^ (n >> 8) ^ (n >> 16)) % SITES);
    }

    // A call site not in the table: its module is examined unless it was before, and the site
    // is remembered.
    static BASIC_NOINLINE void CheckNewSite(const void* pCaller);

    // True for the one call that claims pModuleBase's place; false when it had one already, or
    // when no place is left.
    static bool ClaimModule(const void* pModuleBase);

    // The call sites seen; each place holds the last site that hashed to it.
    static std::atomic<const void*> s_apSites[SITES];
    // The modules examined, in the order they were first seen.
    static std::atomic<const void*> s_apModules[MODULES];
};

#endif  // BASICLIBRARY_BUFNET_EXPORTS_CONTENTCALLERCHECK_H

// Loads the checked build beside the ordinary one and finds its exports (see checked_loader.h).
#include "checked_loader.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// Every call of the table, once: fnEach(BufnetExportId::X tag, pointer to the member).
template <typename TEach>
bool ForEachCall(SLibraryCalls& calls, TEach fnEach) {
    // Every entry is tried, so that all the missing ones are reported at once.
    bool bAll = fnEach(static_cast<BufnetExportId::New*>(nullptr), calls.pfnNew);
    bAll &= fnEach(static_cast<BufnetExportId::Delete*>(nullptr), calls.pfnDelete);
    bAll &= fnEach(static_cast<BufnetExportId::GetLength*>(nullptr), calls.pfnGetLength);
    bAll &= fnEach(static_cast<BufnetExportId::AppendingBytes*>(nullptr), calls.pfnAppending);
    bAll &= fnEach(static_cast<BufnetExportId::Memcpy*>(nullptr), calls.pfnMemcpy);
    bAll &= fnEach(static_cast<BufnetExportId::GetContent*>(nullptr), calls.pfnGetContent);
    return bAll;
}

// The ordinary build's export of Id, of the list's type.
struct SOrdinary {
    template <typename TId, typename TFunction>
    bool operator()(TId*, TFunction*& pfn) const {
        pfn = SBufnetExport<TId>::Address();
        return true;
    }
};

// The same export of the checked build in pLibrary: looked up under the symbol name of the
// ordinary build's export, which the dynamic linker tells from its address.
struct SChecked {
    void* pLibrary;

    template <typename TId, typename TFunction>
    bool operator()(TId*, TFunction*& pfn) const {
        const char* pszExport = SBufnetExport<TId>::szName;
        void* pOrdinary = reinterpret_cast<void*>(SBufnetExport<TId>::Address());
        Dl_info info;
        if (dladdr(pOrdinary, &info) == 0 || info.dli_sname == nullptr ||
            info.dli_saddr != pOrdinary) {
            std::fprintf(stderr, "no symbol name for the ordinary build's %s\n", pszExport);
            return false;
        }
        pfn = reinterpret_cast<TFunction*>(dlsym(pLibrary, info.dli_sname));
        if (pfn == nullptr) {
            std::fprintf(stderr, "missing in the checked build: %s (%s)\n", pszExport,
                         info.dli_sname);
            return false;
        }
        if (reinterpret_cast<void*>(pfn) == pOrdinary) {
            std::fprintf(stderr, "the checked build's %s is the ordinary one\n", pszExport);
            pfn = nullptr;
            return false;
        }
        return true;
    }
};

}  // namespace

const SLibraryCalls& OrdinaryCalls() {
    static const SLibraryCalls s_calls = [] {
        SLibraryCalls calls;
        calls.bLoaded = ForEachCall(calls, SOrdinary());
        return calls;
    }();
    return s_calls;
}

const SLibraryCalls& CheckedCalls() {
    static const SLibraryCalls s_calls = [] {
        SLibraryCalls calls;
        void* pLibrary = dlopen(BUFNET_CHECKED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (pLibrary == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", BUFNET_CHECKED_LIBRARY, dlerror());
            return calls;
        }
        calls.bLoaded = ForEachCall(calls, SChecked{pLibrary});
        return calls;
    }();
    return s_calls;
}

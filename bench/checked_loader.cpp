// Loads the checked build beside the ordinary one and finds its exports (see checked_loader.h).
#include "checked_loader.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

template <typename T>
bool Resolve(void* pLibrary, const char* pszName, T& pfn) {
    pfn = reinterpret_cast<T>(dlsym(pLibrary, pszName));
    if (pfn == nullptr) {
        std::fprintf(stderr, "missing in the checked build: %s\n", pszName);
        return false;
    }
    return true;
}

}  // namespace

const SLibraryCalls& OrdinaryCalls() {
    static const SLibraryCalls s_calls = [] {
        SLibraryCalls calls;
        calls.pfnNew = &BUFNET_New;
        calls.pfnDelete = &BUFNET_Delete;
        calls.pfnGetLength = &BUFNET_GetLength;
        calls.pfnAppending =
            static_cast<bool (*)(Handle, const void*, int, int)>(&BUFNET_Appending);
        calls.pfnMemcpy = static_cast<int (*)(Handle, BYTE*, int)>(&BUFNET_Memcpy);
        calls.pfnGetContent = &BUFNET_GetContent;
        calls.bLoaded = true;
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
        // Every name is tried, so that all the missing ones are reported at once.
        bool bAll = Resolve(pLibrary, "_Z10BUFNET_NewPKvii", calls.pfnNew);
        bAll &= Resolve(pLibrary, "_Z13BUFNET_Deletey", calls.pfnDelete);
        bAll &= Resolve(pLibrary, "_Z16BUFNET_GetLengthy", calls.pfnGetLength);
        bAll &= Resolve(pLibrary, "_Z16BUFNET_AppendingyPKvii", calls.pfnAppending);
        bAll &= Resolve(pLibrary, "_Z13BUFNET_MemcpyyPhi", calls.pfnMemcpy);
        bAll &= Resolve(pLibrary, "_Z17BUFNET_GetContentyR19CChildPairContainerIPhiE",
                        calls.pfnGetContent);
        calls.bLoaded = bAll;
        return calls;
    }();
    return s_calls;
}

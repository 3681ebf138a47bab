// What is the same on every platform of the callers' services (callers.h): the walk over the
// calling thread's stack, and the names of the debug runtimes.
#include "common/callers.h"

#include <unwind.h>

#include <cstdint>
#include <cstring>

#include "common/platform.h"

namespace {

enum { MAX_FRAMES = 64 };

struct SWalk {
    const void* pLibraryBase;
    bool bInLibrary;  // a frame of the library has been passed
    int nFrames;
    const void* pCaller;
};

// One frame, outward from the walk's own: frames outside the library before its first frame (the
// unwinder's own) are passed over, and the first one outside it after its frames is the caller.
_Unwind_Reason_Code OnFrame(struct _Unwind_Context* pContext, void* pArgument) {
    SWalk& walk = *static_cast<SWalk*>(pArgument);
    if (++walk.nFrames > MAX_FRAMES) {
        return _URC_END_OF_STACK;
    }
    const void* pAddress = reinterpret_cast<const void*>(_Unwind_GetIP(pContext));
    if (pAddress == nullptr) {
        return _URC_END_OF_STACK;
    }
    const bool bInLibrary = BasicModuleBase(pAddress) == walk.pLibraryBase;
    if (bInLibrary) {
        walk.bInLibrary = true;
    } else if (walk.bInLibrary) {
        walk.pCaller = pAddress;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

// ASCII tests of the library's own, so that the checked DLL imports no more of the C runtime than
// the default one.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetterOrDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char LowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A suffix of a runtime's name: "_" and letters, digits or "_".
bool IsNameSuffix(const char* psz) {
    if (*psz != '_' || psz[1] == '\0') {
        return false;
    }
    for (++psz; *psz != '\0'; ++psz) {
        if (!IsLetterOrDigit(*psz) && *psz != '_') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool BasicFindLibraryCaller(char* pszPath, size_t nPathLen, unsigned long long& nOffset) {
    const void* pSelf = reinterpret_cast<const void*>(&BasicFindLibraryCaller);
    if (BasicInProgramModule(pSelf)) {
        return false;
    }
    SWalk walk = {BasicModuleBase(pSelf), false, 0, nullptr};
    if (walk.pLibraryBase == nullptr) {
        return false;
    }
    _Unwind_Backtrace(&OnFrame, &walk);
    return walk.pCaller != nullptr && BasicFindCodeModule(walk.pCaller, pszPath, nPathLen, nOffset);
}

const void* BasicModuleBase(const void* pAddress) {
    char szPath[2];
    unsigned long long nOffset = 0;
    if (!BasicFindCodeModule(pAddress, szPath, sizeof(szPath), nOffset)) {
        return nullptr;
    }
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(pAddress) - nOffset);
}

// ucrtbased, msvcrtd, and <prefix><digits><rest> for vcruntime, msvcr and msvcp, where <rest> is
// "d", "d_<suffix>" (msvcp140d_atomic_wait) or "_<suffix>d" (vcruntime140_1d); then ".dll".
bool BasicIsDebugRuntimeName(const char* pszDll) {
    char szName[64];
    size_t nLen = std::strlen(pszDll);
    if (nLen < 5 || nLen >= sizeof(szName)) {
        return false;
    }
    for (size_t i = 0; i <= nLen; ++i) {
        szName[i] = LowerCase(pszDll[i]);
    }
    if (std::strcmp(szName + nLen - 4, ".dll") != 0) {
        return false;
    }
    szName[nLen - 4] = '\0';
    if (std::strcmp(szName, "ucrtbased") == 0 || std::strcmp(szName, "msvcrtd") == 0) {
        return true;
    }
    static const char* const kapszPrefixes[] = {"vcruntime", "msvcr", "msvcp"};
    for (const char* pszPrefix : kapszPrefixes) {
        const size_t nPrefix = std::strlen(pszPrefix);
        if (std::strncmp(szName, pszPrefix, nPrefix) != 0 || !IsDigit(szName[nPrefix])) {
            continue;
        }
        char* pszRest = szName + nPrefix;
        while (IsDigit(*pszRest)) {
            ++pszRest;
        }
        if (pszRest[0] == 'd' && (pszRest[1] == '\0' || IsNameSuffix(pszRest + 1))) {
            return true;
        }
        const size_t nRest = std::strlen(pszRest);
        if (nRest >= 3 && pszRest[nRest - 1] == 'd') {
            pszRest[nRest - 1] = '\0';
            if (IsNameSuffix(pszRest)) {
                return true;
            }
        }
    }
    return false;
}

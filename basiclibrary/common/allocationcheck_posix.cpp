// The checked build's allocation check reads its variable through the C runtime's environment
// (elsewhere than on Windows). Compiled into the checked build only.
#if defined(_WIN32)
#error "allocationcheck_posix.cpp is not for Windows: build allocationcheck_windows.cpp"
#endif

#include <cstdlib>
#include <cstring>

#include "common/allocationcheck.h"

CAllocationCheck::EVariable CAllocationCheck::ReadVariable(const char* pszName, char* pszValue,
                                                           std::size_t nLen) {
    pszValue[0] = '\0';
    const char* pszFound = std::getenv(pszName);
    if (pszFound == nullptr) {
        return VARIABLE_UNSET;
    }
    const std::size_t nFoundLen = std::strlen(pszFound);
    if (nFoundLen >= nLen) {
        return VARIABLE_TOO_LONG;
    }
    std::memcpy(pszValue, pszFound, nFoundLen + 1);
    return VARIABLE_READ;
}

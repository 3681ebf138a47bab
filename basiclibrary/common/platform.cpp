#include "common/platform.h"

#include <cstdlib>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

std::string BasicReadableTypeName(const std::type_info& info) {
    const char* pszRaw = info.name();
#if defined(__GNUG__)
    int nStatus = 0;
    char* pszReadable = abi::__cxa_demangle(pszRaw, nullptr, nullptr, &nStatus);
    if (pszReadable != nullptr) {
        std::string strName(pszReadable);
        std::free(pszReadable);  // the demangler hands out malloc'ed memory
        return strName;
    }
#endif
    return std::string(pszRaw);
}

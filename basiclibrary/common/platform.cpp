#include "common/platform.h"

#include <cctype>
#include <cstdlib>

namespace {

// Reads one length-prefixed identifier ("14CBufnetManager") at pszName, appending it to strOut;
// returns the position after it, or null when pszName does not start with one.
const char* ReadSourceName(const char* pszName, std::string& strOut) {
    if (!std::isdigit(static_cast<unsigned char>(*pszName))) {
        return nullptr;
    }
    char* pszEnd = nullptr;
    unsigned long nLen = std::strtoul(pszName, &pszEnd, 10);
    for (unsigned long i = 0; i < nLen; ++i) {
        if (pszEnd[i] == '\0') {
            return nullptr;
        }
    }
    strOut.append(pszEnd, nLen);
    return pszEnd + nLen;
}

}  // namespace

// Compilers that follow the Itanium C++ ABI (GCC, Clang, MinGW) give a class outside any template
// as its length-prefixed name, or as "N...E" around several of them when it is nested; MSVC gives
// "class Name". Both class forms the library uses are turned into "Name" or "Outer::Name" here,
// without the runtime's demangler, which would allocate outside the ordinary operator new.
std::string BasicReadableTypeName(const std::type_info& info) {
    const char* pszRaw = info.name();
    std::string strName;
    if (*pszRaw == 'N') {
        const char* pszPos = pszRaw + 1;
        while (pszPos != nullptr && *pszPos != 'E') {
            if (!strName.empty()) {
                strName.append("::");
            }
            pszPos = ReadSourceName(pszPos, strName);
        }
        if (pszPos != nullptr && pszPos[1] == '\0') {
            return strName;
        }
    } else {
        const char* pszEnd = ReadSourceName(pszRaw, strName);
        if (pszEnd != nullptr && *pszEnd == '\0') {
            return strName;
        }
    }
    return std::string(pszRaw);
}

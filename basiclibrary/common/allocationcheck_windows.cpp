// The checked build's allocation check reads its variable from the process's environment, where
// SetEnvironmentVariable and every C runtime's putenv write (Windows). Compiled into the checked
// build only.
#if !defined(_WIN32)
#error "allocationcheck_windows.cpp is for Windows only: build allocationcheck_posix.cpp"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "common/allocationcheck.h"

CAllocationCheck::EVariable CAllocationCheck::ReadVariable(const char* pszName, char* pszValue,
                                                           std::size_t nLen) {
    pszValue[0] = '\0';
    // The function is looked up here rather than imported, so that the checked DLL imports exactly
    // what the default one does and loads wherever it loads.
    typedef DWORD(WINAPI * PFN_GETVARIABLE)(LPCSTR, LPSTR, DWORD);
    HMODULE hKernel = GetModuleHandleW(L"kernel32.dll");
    PFN_GETVARIABLE pfnGet = hKernel == nullptr
                                 ? nullptr
                                 : reinterpret_cast<PFN_GETVARIABLE>(reinterpret_cast<void (*)()>(
                                       GetProcAddress(hKernel, "GetEnvironmentVariableA")));
    if (pfnGet == nullptr) {
        return VARIABLE_UNSET;
    }
    SetLastError(ERROR_SUCCESS);
    DWORD nGot = pfnGet(pszName, pszValue, static_cast<DWORD>(nLen));
    if (nGot == 0) {
        pszValue[0] = '\0';
        // Set and empty, unless the variable does not exist.
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? VARIABLE_UNSET : VARIABLE_READ;
    }
    if (nGot >= nLen) {
        pszValue[0] = '\0';  // GetEnvironmentVariableA gave the size it needs, and no value
        return VARIABLE_TOO_LONG;
    }
    return VARIABLE_READ;
}

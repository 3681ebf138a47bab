// The callers' services (callers.h) that differ on Windows: the program's own module, and the
// import tables of a module. Compiled into the checked build only. Nothing here adds an import to
// the DLL: the module handle calls are imported already, and the import tables are read in memory.
#if !defined(_WIN32)
#error "callers_windows.cpp is for Windows only: build callers_posix.cpp"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

#include "common/callers.h"

namespace {

// The data directory nEntry of the module loaded at pBase, or null when it has none.
const void* Directory(const BYTE* pBase, int nEntry, DWORD& nSize) {
    const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    if (pDos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const IMAGE_NT_HEADERS64* pNt =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(pBase + pDos->e_lfanew);
    if (pNt->Signature != IMAGE_NT_SIGNATURE ||
        pNt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        pNt->OptionalHeader.NumberOfRvaAndSizes <= static_cast<DWORD>(nEntry)) {
        return nullptr;
    }
    const IMAGE_DATA_DIRECTORY& directory = pNt->OptionalHeader.DataDirectory[nEntry];
    nSize = directory.Size;
    return directory.VirtualAddress == 0 || directory.Size == 0 ? nullptr
                                                                : pBase + directory.VirtualAddress;
}

bool Found(const char* pszDll, char* pszRuntime, size_t nLen) {
    if (!BasicIsDebugRuntimeName(pszDll)) {
        return false;
    }
    std::snprintf(pszRuntime, nLen, "%s", pszDll);
    return true;
}

}  // namespace

bool BasicInProgramModule(const void* pAddress) {
    const void* pBase = BasicModuleBase(pAddress);
    return pBase != nullptr && pBase == reinterpret_cast<const void*>(GetModuleHandleW(nullptr));
}

bool BasicFindDebugRuntimeImport(const void* pModuleBase, char* pszRuntime, size_t nLen) {
    if (pModuleBase == nullptr || pszRuntime == nullptr || nLen == 0) {
        return false;
    }
    const BYTE* pBase = static_cast<const BYTE*>(pModuleBase);
    DWORD nSize = 0;
    const IMAGE_IMPORT_DESCRIPTOR* pImport = static_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
        Directory(pBase, IMAGE_DIRECTORY_ENTRY_IMPORT, nSize));
    for (; pImport != nullptr && pImport->Name != 0; ++pImport) {
        if (Found(reinterpret_cast<const char*>(pBase + pImport->Name), pszRuntime, nLen)) {
            return true;
        }
    }
    const IMAGE_DELAYLOAD_DESCRIPTOR* pDelay = static_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(
        Directory(pBase, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, nSize));
    for (; pDelay != nullptr && pDelay->DllNameRVA != 0; ++pDelay) {
        if (Found(reinterpret_cast<const char*>(pBase + pDelay->DllNameRVA), pszRuntime, nLen)) {
            return true;
        }
    }
    return false;
}

// The callers' services (callers.h) that differ elsewhere than on Windows: the program's own
// module, through the dynamic linker; no debug C runtimes. Compiled into the checked build only.
#if defined(_WIN32)
#error "callers_posix.cpp is not for Windows: build callers_windows.cpp"
#endif

#if defined(__linux__)
#include <sys/auxv.h>
#endif

#include "common/callers.h"

bool BasicInProgramModule(const void* pAddress) {
#if defined(__linux__)
    const void* pProgram = reinterpret_cast<const void*>(getauxval(AT_PHDR));
#else
    const void* pProgram = nullptr;
#endif
    if (pProgram == nullptr) {
        return false;
    }
    const void* pBase = BasicModuleBase(pAddress);
    return pBase != nullptr && pBase == BasicModuleBase(pProgram);
}

bool BasicFindDebugRuntimeImport(const void* /*pModuleBase*/, char* /*pszRuntime*/,
                                 size_t /*nLen*/) {
    return false;
}

// The library's callers, as the checked build names them: the module and offset of the code that
// called into the library, and the C runtime a calling module was built with. For reports only:
// every function here runs on a rare path (a refusal, a module's first call), allocates nothing,
// takes no lock of the library's and throws nothing.
//
// callers.cpp walks the stack with the compiler's unwinder (the one exceptions use, so nothing
// more is imported); callers_windows.cpp and callers_posix.cpp hold what differs by platform.
// Linked into the checked builds only.
#ifndef BASICLIBRARY_COMMON_CALLERS_H
#define BASICLIBRARY_COMMON_CALLERS_H

#include <cstddef>

// Finds, on the calling thread's stack, the return address through which the library was entered:
// walking outward from here, the first frame outside the library's own module after its frames.
// On success writes that module's path (cut to nPathLen - 1 characters, always terminated) to
// pszPath and the address's distance from the module's load address to nOffset, as
// BasicFindCodeModule does. False, with both outputs unchanged, when the library is part of the
// program's own module (linked statically: its frames cannot be told from the caller's), or when
// no such frame is found within 64 frames.
bool BasicFindLibraryCaller(char* pszPath, size_t nPathLen, unsigned long long& nOffset);

// True when pAddress lies in the program's own module (its executable), not in a shared library.
bool BasicInProgramModule(const void* pAddress);

// Whether the platform has debug C runtimes that a module can be built with (Windows: /MDd, /MTd).
#if defined(_WIN32)
constexpr bool kBasicHasDebugRuntimes = true;
#else
constexpr bool kBasicHasDebugRuntimes = false;
#endif

// The load address of the module whose code holds pAddress, or null when no module holds it.
const void* BasicModuleBase(const void* pAddress);

// Windows: true when the module loaded at pModuleBase imports one of Microsoft's debug C or C++
// runtimes (ucrtbased.dll, vcruntime140d.dll, msvcp140d.dll, msvcr120d.dll, msvcrtd.dll and the
// other versions of these names, in any case), directly or delay-loaded; the first such name, as
// the module writes it, goes to pszRuntime (cut and terminated as above). Elsewhere always false.
bool BasicFindDebugRuntimeImport(const void* pModuleBase, char* pszRuntime, size_t nLen);

// True when pszDll (a file name, any case) is one of those debug runtimes' names.
bool BasicIsDebugRuntimeName(const char* pszDll);

#endif  // BASICLIBRARY_COMMON_CALLERS_H

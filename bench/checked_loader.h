// The checked build of the library (BUFNET_CHECKED_HANDLES), loaded beside the ordinary one, so
// that one benchmark program can run the same calls through both builds.
//
// The checked library is loaded once, on first use, with its symbols kept local (RTLD_LOCAL), so
// that its exports never stand in for the ordinary build's. Its exports are found by their typed
// (mangled) names. A library that cannot be loaded, or lacks one of the exports, is reported on
// stderr and gives a table with bLoaded false; nothing is thrown. The library stays loaded until
// the program ends. BUFNET_CHECKED_LIBRARY, the library's path, is defined by the build.
#pragma once

#include "bufnet/exports/bufnet.h"

// The exports the benchmarks call in either build, as function pointers.
struct SLibraryCalls {
    Handle (*pfnNew)(const void*, int, int) = nullptr;
    void (*pfnDelete)(Handle) = nullptr;
    int (*pfnGetLength)(Handle) = nullptr;
    bool (*pfnAppending)(Handle, const void*, int, int) = nullptr;
    int (*pfnMemcpy)(Handle, BYTE*, int) = nullptr;
    bool (*pfnGetContent)(Handle, CChildPairContainer<BYTE*, int>&) = nullptr;
    bool bLoaded = false;
};

// The ordinary build's exports, the ones this program links; always loaded.
const SLibraryCalls& OrdinaryCalls();

// The checked build's exports; bLoaded false when it could not be loaded whole.
const SLibraryCalls& CheckedCalls();

// The checked build of the library (BUFNET_CHECKED_HANDLES), loaded beside the ordinary one, so
// that one benchmark program can run the same calls through both builds.
//
// The checked library is loaded once, on first use, with its symbols kept local (RTLD_LOCAL), so
// that its exports never stand in for the ordinary build's. The calls' types come from the list of
// the exports (bufnet/exports/bufnetexports.h), and each export is found in the checked build under
// the symbol name that the dynamic linker gives the same export of the ordinary build, which this
// program links: no name is written here, and a changed export changes both or fails to compile.
// A library that cannot be loaded, or lacks one of the exports, is reported on stderr and gives a
// table with bLoaded false; nothing is thrown. The library stays loaded until the program ends.
// BUFNET_CHECKED_LIBRARY, the library's path, is defined by the build.
#pragma once

#include "bufnet/exports/bufnet.h"
#include "bufnet/exports/bufnetexports.h"

// The exports the benchmarks call in either build, as function pointers.
struct SLibraryCalls {
    SBufnetExport<BufnetExportId::New>::Type* pfnNew = nullptr;
    SBufnetExport<BufnetExportId::Delete>::Type* pfnDelete = nullptr;
    SBufnetExport<BufnetExportId::GetLength>::Type* pfnGetLength = nullptr;
    SBufnetExport<BufnetExportId::AppendingBytes>::Type* pfnAppending = nullptr;
    SBufnetExport<BufnetExportId::Memcpy>::Type* pfnMemcpy = nullptr;
    SBufnetExport<BufnetExportId::GetContent>::Type* pfnGetContent = nullptr;
    bool bLoaded = false;
};

// The ordinary build's exports, the ones this program links; always loaded.
const SLibraryCalls& OrdinaryCalls();

// The checked build's exports; bLoaded false when it could not be loaded whole.
const SLibraryCalls& CheckedCalls();

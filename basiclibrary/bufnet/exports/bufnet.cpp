// The exports, defined from the list (bufnetexports.h). Every export obtains the manager and
// forwards its arguments unchanged to the manager's method of its name and signature; it tests and
// catches nothing itself. The three exports that make chains first hand their own return address to
// the handle policy (CMakerCall), where the checked build's exit report says a chain that was never
// given back was made, and the checked build's GetContent looks at the module that calls it; in the
// default build that compiles to nothing.
//
// How the code reaches the manager, and what that costs, is exportforward.h's: the
// Microsoft-named entries (msvcentries.cpp) compile the same code.
#include "bufnet/exports/bufnet.h"

#include <cstddef>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/exports/bufnetexports.h"
#include "bufnet/exports/exportforward.h"
#include "common/platform.h"

// The segment container is compiled by every caller as well as here, so its layout is part of the
// binary interface: the count first, then the sentinel pointer; each entry next, previous, first
// value, second value. Checking it here also completes both types in the exports' own unit, so
// that their layout appears in the debug information of the exports, which the binary-interface
// check (scripts/abi-check.sh) compares with the checked-in baseline.
typedef CChildPairContainer<BYTE*, int> CSegmentList;
static_assert(sizeof(CSegmentList) == 2 * sizeof(void*), "the container is a count and a pointer");
static_assert(offsetof(CSegmentList::SEntry, pNext) == 0 &&
                  offsetof(CSegmentList::SEntry, pPrev) == sizeof(void*) &&
                  offsetof(CSegmentList::SEntry, first) == 2 * sizeof(void*) &&
                  offsetof(CSegmentList::SEntry, second) == 3 * sizeof(void*),
              "an entry is next, previous, first value, second value");

// Every export of the list: its prologue first (exportforward.h), then the manager's method. The
// code of each export has the line of its entry in the list, in debuggers and symbol files too.
#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero)               \
    Result BUFNET_##Name Parameters {                                                    \
        BUFNET_EXPORT_PROLOGUE(Id, Kind);                                                \
        return CExportForward<Result Parameters>::Call<&CBufnetManager::Name> Arguments; \
    }
#include "bufnet/exports/bufnetexports.inc"

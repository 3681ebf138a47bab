// Windows: every form of the global operator new and delete, replaced so that all memory of the
// module it is linked into comes from and goes back to the process heap (GetProcessHeap;
// processheapoperators.h says how they behave).
//
// Linked into Bufnet.dll, so that the entries BUFNET_GetContent appends to a caller's container
// are process-heap blocks: an MSVC-built caller releases them with its runtime's ordinary delete,
// which frees into the process heap, while MinGW's runtime allocates from a heap of its own that
// the caller's delete cannot free into. Also linked into this project's MinGW-built programs that
// call Bufnet.dll, so that they release those entries into the same heap. Here no allocation fails
// but those the heap refuses; the test DLL links processheap_testfailures.cpp instead.
#if !defined(_WIN32)
#error "processheap.cpp is for Windows only"
#endif

namespace {

class CProcessHeapFailures {
public:
    static bool FailThisAllocation() { return false; }
};

}  // namespace

// Beside this file: the units that include it are compiled without the library's include root.
#include "processheapoperators.h"

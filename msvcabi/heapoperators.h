// The global operator new and delete of a test program with no C runtime, on the process heap, as
// Microsoft's release runtime has them: a program's own memory that cannot be had ends it with exit
// status 90 (the library's failures are what the programs test, not their own). Defines the
// replacement functions themselves, which may not be inline: include it in one unit per program.
#ifndef MSVCABI_HEAPOPERATORS_H
#define MSVCABI_HEAPOPERATORS_H

#include "win32.h"

void* operator new(SIZE_T nSize) {
    void* p = HeapAlloc(GetProcessHeap(), 0, nSize == 0 ? 1 : nSize);
    if (p == nullptr) {
        ExitProcess(90);
    }
    return p;
}
void operator delete(void* p) noexcept {
    HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, SIZE_T) noexcept {
    HeapFree(GetProcessHeap(), 0, p);
}

#endif  // MSVCABI_HEAPOPERATORS_H

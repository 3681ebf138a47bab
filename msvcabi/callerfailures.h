// What the allocation-failure checks of the Microsoft-ABI caller share between the paths that are
// made to fail (callerfailures.cpp) and the ways the failure is caught (callercatch.cpp).
#ifndef MSVCABI_CALLERFAILURES_H
#define MSVCABI_CALLERFAILURES_H

#include "caller.h"

// The code of Microsoft's C++ exceptions.
const unsigned long kMicrosoftException = 0xE06D7363UL;
const int kMaxChains = 3;

// The text of the library's std::bad_alloc.
const char kBadAllocText[] = "std::bad_alloc";
// std::bad_alloc with its base std::exception, both at the object's start.
extern const char kBadAllocHierarchy[];

// The chains a path works on, with their bytes before the call.
struct SSetup {
    Handle ahChains[kMaxChains];
    int nChains;
    Handle hMade;  // a chain the call made, or 0
};

struct SPath {
    const char* pszName;
    void (*pfnSetup)(SSetup& setup);
    bool (*pfnCall)(SSetup& setup);
};

// How the failed call ended, as a catch form saw it.
struct SCaught {
    bool bCaught;
    bool bResult;
    bool bSeesType;  // the form gives the object's type (pszTypeName, bTypeIsBadAlloc, ...)
    const char* pszWhat;
    const char* pszTypeName;
    bool bTypeIsBadAlloc;
    bool bCastsToBadAlloc;  // dynamic_cast from its std::exception gives the same object
    CText<256> hierarchy;   // DescribeHierarchy of the object
};

// One way of catching what a failed call raises: runs the path's call under it.
struct SCatchForm {
    const char* pszName;
    SCaught (*pfnRun)(const SPath& path, SSetup& setup);
};

// Every form, catch (const std::bad_alloc&) first.
extern const SCatchForm g_aForms[];
extern const int kForms;

// The first form alone.
SCaught CatchBadAllocRef(const SPath& path, SSetup& setup);

#endif

// The ways the Microsoft-ABI caller catches what a failed allocation of the library raises: by
// reference, by value, as std::exception, with catch (...), rethrown, through std::exception_ptr,
// and under structured exception handling; and the reading of the caught object's class
// hierarchy (see callerfailures.h).
#define MSVCABI_TEXT_NO_MEMORY_FUNCTIONS  // defined once, in caller.cpp
#include "callerfailures.h"

extern const char kBadAllocHierarchy[] = ".?AVbad_alloc@std@@/1@0,-1 .?AVexception@std@@/0@0,-1";

namespace {

// Microsoft's x64 run-time type information as the runtime reads it for dynamic_cast: the
// complete object locator just before the vtable, the class hierarchy it names and the hierarchy's
// base classes, the class itself first, each with the offsets from the image base of the module
// that holds them. Catch clauses read the throw information's catchable types instead, so a base
// missing from the hierarchy shows only in a cast. Microsoft's runtime then refuses a cast from
// std::exception, a source it cannot find among the bases; Wine's looks for the target alone, so
// under Wine only reading the hierarchy itself shows it.
struct SRttiTypeDescriptor {
    const void* pVtable;
    void* pUndecorated;
    char szName[1];
};

struct SRttiBaseClass {
    int nType;
    unsigned int nContainedBases;
    int nMember;  // the base's offset in the class; then -1 and 0: no virtual base involved
    int nVbTable;
    int nVbOffset;
    unsigned int nAttributes;
    int nHierarchy;
};

struct SRttiHierarchy {
    unsigned int nSignature;
    unsigned int nAttributes;
    unsigned int nBaseClasses;
    int nBaseClassArray;
};

struct SRttiObjectLocator {
    unsigned int nSignature;  // 1: image-relative offsets
    unsigned int nOffset;
    unsigned int nCdOffset;
    int nType;
    int nHierarchy;
    int nSelf;
};

// The hierarchy that the object's vtable describes, as text: each base class's decorated name,
// the number of bases it contains and where it lies, the class itself first.
void DescribeHierarchy(const std::exception& e, CText<256>& text) {
    const SRttiObjectLocator* pLocator =
        (*reinterpret_cast<const SRttiObjectLocator* const* const*>(&e))[-1];
    if (pLocator->nSignature != 1) {
        text.Add("a locator without image-relative offsets");
        return;
    }
    const char* pImage = reinterpret_cast<const char*>(pLocator) - pLocator->nSelf;
    const SRttiHierarchy* pHierarchy =
        reinterpret_cast<const SRttiHierarchy*>(pImage + pLocator->nHierarchy);
    const int* pnBases = reinterpret_cast<const int*>(pImage + pHierarchy->nBaseClassArray);
    for (unsigned int i = 0; i < pHierarchy->nBaseClasses && i < 8; ++i) {
        const SRttiBaseClass* pBase = reinterpret_cast<const SRttiBaseClass*>(pImage + pnBases[i]);
        const SRttiTypeDescriptor* pType =
            reinterpret_cast<const SRttiTypeDescriptor*>(pImage + pBase->nType);
        text.Add(i == 0 ? "" : " ").Add(pType->szName).Add("/").AddInt(pBase->nContainedBases);
        text.Add("@").AddInt(pBase->nMember).Add(",").AddInt(pBase->nVbTable);
    }
}

void Record(SCaught& caught, const std::exception& e) {
    caught.bCaught = true;
    caught.bSeesType = true;
    caught.pszWhat = e.what();
    caught.pszTypeName = typeid(e).name();
    caught.bTypeIsBadAlloc = typeid(e) == typeid(std::bad_alloc);
    caught.bCastsToBadAlloc = static_cast<const void*>(dynamic_cast<const std::bad_alloc*>(&e)) ==
                              static_cast<const void*>(&e);
    caught.hierarchy.Clear();
    DescribeHierarchy(e, caught.hierarchy);
}

}  // namespace

SCaught CatchBadAllocRef(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (const std::bad_alloc& e) {
        Record(caught, e);
    }
    return caught;
}

namespace {

SCaught CatchExceptionRef(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (const std::exception& e) {
        Record(caught, e);
    }
    return caught;
}

SCaught CatchAll(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (...) {
        caught.bCaught = true;  // nothing more to see
    }
    return caught;
}

SCaught CatchByValue(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (std::bad_alloc e) {
        Record(caught, e);
    }
    return caught;
}

SCaught CatchRethrown(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    try {
        try {
            caught.bResult = path.pfnCall(setup);
        } catch (...) {
            throw;
        }
    } catch (const std::bad_alloc& e) {
        Record(caught, e);
    }
    return caught;
}

SCaught CatchIntoExceptionPtr(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    std::exception_ptr ptr;
    try {
        caught.bResult = path.pfnCall(setup);
    } catch (...) {
        ptr = std::current_exception();
    }
    if (ptr) {
        try {
            std::rethrow_exception(ptr);
        } catch (const std::bad_alloc& e) {
            Record(caught, e);
        }
    }
    return caught;
}

const char* g_pszFilteredWhat = nullptr;

// Takes Microsoft's C++ exceptions; reads the text of the object (its second pointer).
int FilterMicrosoft(SExceptionPointers* pPointers) {
    const SExceptionRecord* pRecord = pPointers->pRecord;
    if (pRecord->nCode != kMicrosoftException || pRecord->nParameters != 4) {
        return 0;  // EXCEPTION_CONTINUE_SEARCH
    }
    g_pszFilteredWhat = reinterpret_cast<const char* const*>(pRecord->anInformation[1])[1];
    return 1;  // EXCEPTION_EXECUTE_HANDLER
}

// Structured exception handling alone: no object with a destructor lives here.
bool CallUnderExcept(const SPath& path, SSetup& setup, bool& bResult) {
    bool bCaught = false;
    __try {
        bResult = path.pfnCall(setup);
    } __except (FilterMicrosoft(static_cast<SExceptionPointers*>(_exception_info()))) {
        bCaught = true;
    }
    return bCaught;
}

SCaught CatchUnderExcept(const SPath& path, SSetup& setup) {
    SCaught caught = {};
    caught.bCaught = CallUnderExcept(path, setup, caught.bResult);
    caught.pszWhat = g_pszFilteredWhat;
    return caught;
}

}  // namespace

extern const SCatchForm g_aForms[] = {
    {"catch (const std::bad_alloc&)", CatchBadAllocRef},
    {"catch (const std::exception&)", CatchExceptionRef},
    {"catch (...)", CatchAll},
    {"catch (std::bad_alloc) by value", CatchByValue},
    {"throw; then catch (const std::bad_alloc&)", CatchRethrown},
    {"std::exception_ptr, rethrown", CatchIntoExceptionPtr},
    {"__try/__except on 0xE06D7363", CatchUnderExcept},
};
extern const int kForms = static_cast<int>(sizeof(g_aForms) / sizeof(g_aForms[0]));

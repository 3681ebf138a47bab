// The exports, defined from the list (bufnetexports.h). Every export obtains the manager and
// forwards its arguments unchanged to the manager's method of its name and signature; it tests and
// catches nothing itself. The three exports that make chains first hand their own return address to
// the handle policy (CMakerCall), where the checked build's exit report says a chain that was never
// given back was made; in the default build that compiles to nothing.
//
// Obtaining the manager costs one load and one test: the first call of the process, which makes
// the manager, goes through an out-of-line function that takes the export's arguments. So the
// export keeps no argument alive across a call, needs no frame, and hands on to the manager's
// method (often a tail jump into the chain's operation).
#include "bufnet/exports/bufnet.h"

#include <cstddef>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/exports/bufnetexports.h"
#include "common/platform.h"

namespace {

// The first call of the process: makes the manager (std::bad_alloc passes when it cannot be
// made), then does the call.
template <typename TCall, typename... TArgs>
BASIC_NOINLINE auto OnFirstCall(TCall fnCall, TArgs... args) {
    return fnCall(CBufnetManager::GetInstance(), args...);
}

// fnCall(manager, args...) with the process's manager.
template <typename TCall, typename... TArgs>
BASIC_FORCE_INLINE auto WithManager(TCall fnCall, TArgs... args) {
    CBufnetManager* pManager = CBufnetManager::GetExisting();
    if (BASIC_UNLIKELY(pManager == nullptr)) {
        return OnFirstCall(fnCall, args...);
    }
    return fnCall(pManager, args...);
}

// How an argument travels to the manager: as it is, or a reference as the pointer it is, so that
// the first call's out-of-line function takes nothing but values.
template <typename T>
struct SPassed {
    typedef T Type;
    static T Pass(T value) { return value; }
    static T Take(T value) { return value; }
};
template <typename T>
struct SPassed<T&> {
    typedef T* Type;
    static T* Pass(T& ref) { return &ref; }
    static T& Take(T* p) { return *p; }
};

// Call<&CBufnetManager::Method>(args...) hands an export's arguments to the manager's method,
// which must have exactly the export's signature TSignature: the member pointer does not convert.
template <typename TSignature>
struct CForward;

template <typename TResult, typename... TParams>
struct CForward<TResult(TParams...)> {
    template <TResult (CBufnetManager::*pfnMethod)(TParams...)>
    static BASIC_FORCE_INLINE TResult Call(TParams... args) {
        return WithManager(
            [](CBufnetManager* pManager, typename SPassed<TParams>::Type... passed) {
                return (pManager->*pfnMethod)(SPassed<TParams>::Take(passed)...);
            },
            SPassed<TParams>::Pass(args)...);
    }
};

}  // namespace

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

// Every export of the list: a maker first hands its return address to the handle policy. The
// code of each export has the line of its entry in the list, in debuggers and symbol files too.
#define BUFNET_CALL_PROLOGUE static_cast<void>(0)
#define BUFNET_MAKER_PROLOGUE CHandlePolicy::CMakerCall makerCall(BASIC_RETURN_ADDRESS())
#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero)         \
    Result BUFNET_##Name Parameters {                                              \
        BUFNET_##Kind##_PROLOGUE;                                                  \
        return CForward<Result Parameters>::Call<&CBufnetManager::Name> Arguments; \
    }
#include "bufnet/exports/bufnetexports.inc"

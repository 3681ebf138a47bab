// CExportForward: how an export's code reaches the manager's method of its name. Internal: the
// exports (bufnet.cpp) and the Microsoft-named entries (msvcentries.cpp) compile the same code
// from it, so that an entry runs the export's work itself instead of calling the export.
//
// Obtaining the manager costs one load and one test: the first call of the process, which makes
// the manager, goes through an out-of-line function that takes the export's arguments. So the code
// keeps no argument alive across a call, needs no frame, and hands on to the manager's method
// (often a tail jump into the chain's operation).
//
// CExportForward<Result(Parameters...)>::Call<&CBufnetManager::Method>(args...) obtains the
// manager (std::bad_alloc passes when the first call cannot make it) and calls the method, which
// must have exactly that signature: the member pointer does not convert. CallOn does the same on a
// manager already obtained.
//
// BUFNET_EXPORT_PROLOGUE(Id, Kind) is what an export does first, with its own return address, the
// caller's code: a maker (Kind MAKER) hands it to the handle policy, whose checked build names it
// in the exit report for a chain that was never given back; the checked build's GetContent checks
// the runtime of the module it belongs to (CContentCallerCheck). Every other export, and the
// default build, compile it to nothing.
#ifndef BASICLIBRARY_BUFNET_EXPORTS_EXPORTFORWARD_H
#define BASICLIBRARY_BUFNET_EXPORTS_EXPORTFORWARD_H

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/exports/bufnetexports.h"
#include "bufnet/exports/contentcallercheck.h"
#include "common/platform.h"

#define BUFNET_CALL_PROLOGUE static_cast<void>(0)
#define BUFNET_MAKER_PROLOGUE CHandlePolicy::CMakerCall makerCall(BASIC_RETURN_ADDRESS())
#define BUFNET_EXPORT_PROLOGUE(Id, Kind) \
    BUFNET_##Kind##_PROLOGUE;            \
    SExportCaller<BufnetExportId::Id>::Check(BASIC_RETURN_ADDRESS())

// What the checked build looks at in the caller of export TId: nothing, but for GetContent.
template <typename TId>
struct SExportCaller {
    static BASIC_FORCE_INLINE void Check(const void* /*pCaller*/) {}
};
template <>
struct SExportCaller<BufnetExportId::GetContent> {
    static BASIC_FORCE_INLINE void Check(const void* pCaller) {
        static_cast<void>(pCaller);
        BASIC_CHECKED_ONLY(CContentCallerCheck::Check(pCaller));
    }
};

// How an argument travels to the manager: as it is, or a reference as the pointer it is, so that
// the first call's out-of-line function takes nothing but values.
template <typename T>
struct SExportPassed {
    typedef T Type;
    static T Pass(T value) { return value; }
    static T Take(T value) { return value; }
};
template <typename T>
struct SExportPassed<T&> {
    typedef T* Type;
    static T* Pass(T& ref) { return &ref; }
    static T& Take(T* p) { return *p; }
};

template <typename TSignature>
struct CExportForward;

template <typename TResult, typename... TParams>
struct CExportForward<TResult(TParams...)> {
    template <TResult (CBufnetManager::*pfnMethod)(TParams...)>
    static BASIC_FORCE_INLINE TResult Call(TParams... args) {
        CBufnetManager* pManager = CBufnetManager::GetExisting();
        if (BASIC_UNLIKELY(pManager == nullptr)) {
            return OnFirstCall<pfnMethod>(SExportPassed<TParams>::Pass(args)...);
        }
        return (pManager->*pfnMethod)(args...);
    }

    template <TResult (CBufnetManager::*pfnMethod)(TParams...)>
    static BASIC_FORCE_INLINE TResult CallOn(CBufnetManager* pManager, TParams... args) {
        return (pManager->*pfnMethod)(args...);
    }

private:
    // The first call of the process: makes the manager, then does the call.
    template <TResult (CBufnetManager::*pfnMethod)(TParams...)>
    static BASIC_NOINLINE TResult OnFirstCall(typename SExportPassed<TParams>::Type... passed) {
        return (CBufnetManager::GetInstance()->*pfnMethod)(SExportPassed<TParams>::Take(passed)...);
    }
};

#endif  // BASICLIBRARY_BUFNET_EXPORTS_EXPORTFORWARD_H

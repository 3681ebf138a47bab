// Windows, MinGW builds with Microsoft's names: the functions that Bufnet.dll exports under the
// names Microsoft's compiler gives its exports. The GCC-named exports stay as they are, for
// MinGW callers; a module built with Microsoft's compiler reaches the library through these.
//
// Each entry runs its export's own code (exportforward.h: its prologue, then the manager's method
// with its arguments unchanged) and gives its result back, so it costs what the export costs, and
// a maker's return address, which the checked build's exit report names, is the caller's.
//
// Exceptions. When std::bad_alloc leaves the manager's method, the entry catches it, leaves the
// catch block (GCC's exception is then freed and no object with a destructor lives in any library
// frame), and only then raises (msvcexception.h) Microsoft's C++ exception of type std::bad_alloc,
// which the caller's catch clauses match. The unwinding that follows passes the entry's frame and
// no other frame of the library, and libgcc runs no cleanup for an exception that is not GCC's, so
// none is needed: every lock was released and every chain restored while GCC's exception unwound.
// Any other exception is a fault of the library: the entry reports it through the host and ends
// the process, as a broken precondition does.
//
// The cost of the handler. A handler needs a frame of the entry's own on the stack while the
// method runs, where the export would jump into the method instead. So the entries of the exports
// that allocate nothing once the manager exists (SAllocatesNothing below) hold no handler on their
// usual path: with the manager made they are the export's code, and only the very first call of
// the process, which makes the manager, goes through an out-of-line function with the handler.
// The others hold the handler around the whole call; it is table-driven, so the path that does not
// throw runs no code for it, and the fatal report sits out of line, so the frame stays small.
#if !defined(_WIN32)
#error "the Microsoft-named entries exist in Windows builds only"
#endif

#include <new>

#include "bufnet/exports/bufnet.h"
#include "bufnet/exports/bufnetexports.h"
#include "bufnet/exports/exportforward.h"
#include "bufnet/exports/msvcexception.h"
#include "common/diagnostics.h"
#include "common/platform.h"

namespace {

// The exports whose calls allocate nothing once the manager exists, so that no std::bad_alloc can
// leave them then: the reads but GetContent, the counts, the give-backs (destroying a chain only
// frees), SetDataLen and Quit. Every other export allocates, or may (Initial's log text).
template <typename TId>
struct SAllocatesNothing {
    static constexpr bool bValue = false;
};
#define BUFNET_ALLOCATES_NOTHING(Id)               \
    template <>                                    \
    struct SAllocatesNothing<BufnetExportId::Id> { \
        static constexpr bool bValue = true;       \
    }
BUFNET_ALLOCATES_NOTHING(Quit);
BUFNET_ALLOCATES_NOTHING(SetDataLen);
BUFNET_ALLOCATES_NOTHING(Delete);
BUFNET_ALLOCATES_NOTHING(AddReference);
BUFNET_ALLOCATES_NOTHING(DecReference);
BUFNET_ALLOCATES_NOTHING(GetLength);
BUFNET_ALLOCATES_NOTHING(Memcpy);
BUFNET_ALLOCATES_NOTHING(MemcpyAt);
#undef BUFNET_ALLOCATES_NOTHING

// The manager's method an entry calls: the export's, but for the append of bytes, whose entry
// keeps the chain's whole append inline in its own frame, where the handler is anyway, instead of
// calling the part after the lock (which the export jumps to).
template <typename TId, typename TMethod, TMethod pfnMethod>
struct SEntryMethod {
    static constexpr TMethod pfn = pfnMethod;
};
template <bool (CBufnetManager::*pfnMethod)(Handle, const void*, int, int)>
struct SEntryMethod<BufnetExportId::AppendingBytes,
                    bool (CBufnetManager::*)(Handle, const void*, int, int), pfnMethod> {
    static constexpr bool (CBufnetManager::*pfn)(Handle, const void*, int,
                                                 int) = &CBufnetManager::AppendingBytes<true>;
};

// Ends the process for an exception other than std::bad_alloc that left pszExport. Out of line, so
// that its message buffer is not in the entries' frames.
[[noreturn]] BASIC_NOINLINE void FailOnOtherException(const char* pszExport) {
    BASIC_FATAL("an exception other than std::bad_alloc left %s", pszExport);
}

template <typename TId, typename TSignature>
struct CEntry;

template <typename TId, typename TResult, typename... TParams>
struct CEntry<TId, TResult(TParams...)> {
    typedef CExportForward<TResult(TParams...)> CForward;

    // The entry's call of pfnMethod.
    template <TResult (CBufnetManager::*pfnMethod)(TParams...)>
    static BASIC_FORCE_INLINE TResult Call(TParams... args) {
        if (SAllocatesNothing<TId>::bValue) {
            CBufnetManager* pManager = CBufnetManager::GetExisting();
            if (BASIC_LIKELY(pManager != nullptr)) {
                return CForward::template CallOn<pfnMethod>(pManager, args...);
            }
            return FirstCall<pfnMethod>(args...);
        }
        return WithHandler<pfnMethod>(args...);
    }

private:
    // A call that may make the manager, or allocate: std::bad_alloc leaves as Microsoft's.
    template <TResult (CBufnetManager::*pfnMethod)(TParams...)>
    static BASIC_FORCE_INLINE TResult WithHandler(TParams... args) {
        try {
            typedef TResult (CBufnetManager::*TMethod)(TParams...);
            return CForward::template Call<SEntryMethod<TId, TMethod, pfnMethod>::pfn>(args...);
        } catch (const std::bad_alloc&) {
            // Falls through to the raise below, outside the catch block.
        } catch (...) {
            FailOnOtherException(SBufnetExport<TId>::szName);
        }
        BufnetRaiseMsvcBadAlloc();
    }

    // The first call of the process through an entry without a handler of its own.
    template <TResult (CBufnetManager::*pfnMethod)(TParams...)>
    static BASIC_NOINLINE TResult FirstCall(TParams... args) {
        return WithHandler<pfnMethod>(args...);
    }
};

}  // namespace

// The entries, one per export and with its signature, so that the name the module-definition file
// gives each Microsoft name is the export's GCC name inside this namespace (BufnetMsvcDefs.cmake
// derives it, and linking fails if an entry is missing or its parameters differ).
namespace BufnetMsvcEntry {

#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero)                \
    Result BUFNET_##Name Parameters {                                                     \
        BUFNET_EXPORT_PROLOGUE(Id, Kind);                                                 \
        return CEntry<BufnetExportId::Id, Result Parameters>::Call<&CBufnetManager::Name> \
            Arguments;                                                                    \
    }
#include "bufnet/exports/bufnetexports.inc"

}  // namespace BufnetMsvcEntry

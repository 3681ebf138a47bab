// Windows, MinGW builds with Microsoft's names: the functions that Bufnet.dll exports under the
// names Microsoft's compiler gives its exports. The GCC-named exports stay as they are, for
// MinGW callers; a module built with Microsoft's compiler reaches the library through these.
//
// Each entry calls the GCC-named export with its arguments unchanged and gives its result back.
// When std::bad_alloc leaves the export, the entry catches it, leaves the catch block (GCC's
// exception is then freed and no object with a destructor lives in any library frame), and only
// then raises (msvcexception.h) Microsoft's C++ exception of type std::bad_alloc, which the
// caller's catch clauses match. The unwinding that follows passes the entry's frame and no other
// frame of the library, and libgcc runs no cleanup for an exception that is not GCC's, so none is
// needed: every lock was released and every chain restored while GCC's exception unwound. Any other
// exception leaving the export is a fault of the library: the entry reports it through the host and
// ends the process, as a broken precondition does.
#if !defined(_WIN32)
#error "the Microsoft-named entries exist in Windows builds only"
#endif

#include <new>

#include "bufnet/exports/bufnet.h"
#include "bufnet/exports/bufnetexports.h"
#include "bufnet/exports/msvcexception.h"
#include "common/diagnostics.h"

namespace {

// Runs one export. Its result comes back as it is; std::bad_alloc leaves as Microsoft's C++
// exception, raised after the catch block below is left; any other exception ends the process.
template <typename TCall>
auto CallThrough(const char* pszExport, TCall call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        // Falls through to the raise below, outside the catch block.
    } catch (...) {
        BASIC_FATAL("an exception other than std::bad_alloc left %s", pszExport);
    }
    BufnetRaiseMsvcBadAlloc();
}

}  // namespace

// The entries, one per export and with its signature, so that the name the module-definition file
// gives each Microsoft name is the export's GCC name inside this namespace (BufnetMsvcDefs.cmake
// derives it, and linking fails if an entry is missing or its parameters differ).
namespace BufnetMsvcEntry {

#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero)                     \
    Result BUFNET_##Name Parameters {                                                          \
        return CallThrough(BUFNET_EXPORT_NAME(Id), [&] { return ::BUFNET_##Name Arguments; }); \
    }
#include "bufnet/exports/bufnetexports.inc"

}  // namespace BufnetMsvcEntry

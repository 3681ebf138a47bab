// What is made from the one list of the library's exports. Internal: not installed.
//
// The list is bufnetexports.inc: one BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments,
// Zero) per export, in the order of bufnet.h, each on lines of its own (so that every definition
// made from it has a source line of its own, in the list's order, as the debug information
// describes them). A user defines BUFNET_EXPORT and includes the list where the expansions go.
// The columns:
//   Id          a name of its own for each export, overloads included (PrependBytes, PrependChain)
//   Kind        CALL, or MAKER for an export that makes a chain (it hands its return address to the
//               handle policy first, see handlepolicy.h)
//   Result      the result type
//   Name        the name without "BUFNET_": the export is BUFNET_<Name>, the manager's method
//               CBufnetManager::<Name>
//   Parameters  the parenthesised parameter list, with names
//   Arguments   the same names, parenthesised, as the export passes them on
//   Zero        the answer for handle 0, when the call would otherwise act (a positive length, a
//               buffer, a non-zero cut): GIVES(value), NOTHING (no result, and nothing changes) or
//               NO_HANDLE (the export takes no handle)
//
// Made from the list: the exports' definitions (bufnet.cpp), the manager's methods
// (bufnetmanager.h), the Microsoft-named entries (msvcentries.cpp), the names in the manager's
// reports, the benchmark's loader of the checked build and the tests that call every export (with
// handle 0, with a live chain, and with bad handles in the checked build). The tables with a row
// per export written by hand fail to compile without one (README.md lists them).
// The declarations callers read stay hand-written in bufnet.h, with their comments; each
// SBufnetExport below converts the address of its declaration to the list's type, so an export
// whose declaration differs from the list (or is missing) fails to compile every unit that includes
// this header. The manager's methods are declared from the list and called through a pointer of
// the list's type, so a definition or a call that differs fails to compile as well.
#ifndef BASICLIBRARY_BUFNET_EXPORTS_BUFNETEXPORTS_H
#define BASICLIBRARY_BUFNET_EXPORTS_BUFNETEXPORTS_H

#include "bufnet/exports/bufnet.h"

// The answer for handle 0 as members of SBufnetExport: bTakesHandle, and ZeroAnswer() when the
// export takes one.
#define BUFNET_ZERO_GIVES(value)               \
    static constexpr bool bTakesHandle = true; \
    static constexpr Result ZeroAnswer() {     \
        return value;                          \
    }
#define BUFNET_ZERO_NOTHING                    \
    static constexpr bool bTakesHandle = true; \
    static void ZeroAnswer() {}
// clang-format off
#define BUFNET_ZERO_NO_HANDLE static constexpr bool bTakesHandle = false;
// clang-format on

// The identities of the exports: BufnetExportId::PrependBytes and so on.
namespace BufnetExportId {
#define BUFNET_EXPORT(Id, Kind, TResult, Name, Parameters, Arguments, Zero) struct Id;
#include "bufnet/exports/bufnetexports.inc"
}  // namespace BufnetExportId

// What the list says of one export: SBufnetExport<BufnetExportId::Id>.
//   Type          its function type; Address() the exported function, of that type
//   szName        its name, as the manager's reports and the entries' messages give it
//   bTakesHandle  whether it takes a handle; then ZeroAnswer() is its answer for handle 0
template <typename TId>
struct SBufnetExport;

#define BUFNET_EXPORT(Id, Kind, TResult, Name, Parameters, Arguments, Zero) \
    template <>                                                             \
    struct SBufnetExport<BufnetExportId::Id> {                              \
        typedef TResult Result;                                             \
        typedef TResult Type Parameters;                                    \
        static constexpr const char szName[] = "BUFNET_" #Name;             \
        static constexpr Type* Address() { return &::BUFNET_##Name; }       \
        BUFNET_ZERO_##Zero                                                  \
    };
#include "bufnet/exports/bufnetexports.inc"

// The name of export Id, for reports: "BUFNET_Prepend" for PrependBytes and PrependChain.
#define BUFNET_EXPORT_NAME(Id) (SBufnetExport<BufnetExportId::Id>::szName)

#endif  // BASICLIBRARY_BUFNET_EXPORTS_BUFNETEXPORTS_H

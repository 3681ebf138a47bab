// The caller's own declarations (caller.h) against the list of the library's exports: every entry
// of the list must be declared there with the list's result and parameters, or this file fails to
// compile, naming the export. The caller's programs keep declaring the exports themselves, as an
// application's header does; only this check reads the library's list. It is compiled for its
// errors alone (-fsyntax-only) and links into nothing.
#include "caller.h"

#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero) \
    using TCallerDeclares##Id = decltype(static_cast<Result(*) Parameters>(&::BUFNET_##Name));
#include "bufnet/exports/bufnetexports.inc"

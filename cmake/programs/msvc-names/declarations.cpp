// The library's interface as Microsoft's compiler sees it: the exports of Bufnet.dll, the five
// host functions it imports from TolvaLib.dll and the stand-in host's controls, from the
// library's own headers. Compiled only to
// ask the compiler for the names it gives these declarations (see BufnetMsvcNames.cmake).
#include "bufnet/exports/bufnet.h"
#include "common/tolvalib.h"
#include "tolvalib/tolvahost.h"

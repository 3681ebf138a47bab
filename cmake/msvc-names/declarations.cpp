// The library's interface as Microsoft's compiler sees it: the exports of Bufnet.dll and the five
// host functions it imports from TolvaLib.dll, from the library's own headers. Compiled only to
// ask the compiler for the names it gives these declarations (see BufnetMsvcNames.cmake).
#include "bufnet/exports/bufnet.h"
#include "common/tolvalib.h"

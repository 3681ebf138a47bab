// A stand-in for one of Microsoft's debug C runtimes: a DLL named ucrtbased.dll, built for the
// Microsoft ABI with no C runtime, whose one function a test program imports, so that the
// program's import table names a debug runtime as a module built with /MDd does
// (packagecallers.cpp). It is not a C runtime and does nothing else.
extern "C" __declspec(dllexport) int __cdecl _CrtDbgStandIn() {
    return 1;
}

extern "C" int __stdcall UcrtbasedEntry(void*, unsigned long, void*) {
    return 1;
}

// The few Windows functions and types the Microsoft-ABI programs here use, declared by hand so
// that they build with clang's Microsoft target alone, with no Windows SDK and no C runtime.
// Every function lives in kernel32.dll; kernel32.def lists them for the import library, with
// __C_specific_handler, which the compiler's code for __try/__except calls.
#ifndef MSVCABI_WIN32_H
#define MSVCABI_WIN32_H

// Gives programs without the Windows SDK the types, constants and imports they need for heaps,
// standard output, environment variables, modules, exception handlers and threads. Nothing is
// defined here beyond types and constants, so each declaration must match the real ABI by itself:
// a wrong width or field order would still compile. Handles are plain void pointers, so the
// compiler cannot tell a heap from a module or a thread.
typedef int BOOL;
typedef unsigned long DWORD;  // 32 bits under the Microsoft ABI
typedef void* HANDLE;
// Must be the compiler's own size_t, because programs declare operator new with it; that holds on
// 64-bit Windows targets.
typedef unsigned long long SIZE_T;

static_assert(sizeof(DWORD) == 4, "DWORD must be 32 bits");

// The cast wraps the negative number to 4294967285, the unsigned form GetStdHandle takes.
const DWORD kStdOutputHandle = static_cast<DWORD>(-11);
const DWORD kStdErrorHandle = static_cast<DWORD>(-12);

// Windows fills this in, so order and sizes are fixed: four bytes of padding after nParameters put
// anInformation at offset 32. Only its first nParameters entries are meaningful.
struct SExceptionRecord {
    DWORD nCode;
    DWORD nFlags;
    SExceptionRecord* pNext;
    void* pAddress;
    DWORD nParameters;
    unsigned long long anInformation[15];
};

struct SExceptionPointers {
    SExceptionRecord* pRecord;
    void* pContext;
};

typedef long(__stdcall* PFN_TOPLEVEL_FILTER)(SExceptionPointers* pPointers);
typedef DWORD(__stdcall* PFN_THREAD_START)(void* pParameter);

const DWORD kWaitObject0 = 0;

extern "C" {
__declspec(dllimport) HANDLE __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE hHeap, DWORD nFlags, SIZE_T nBytes);
// The block must come from this same heap.
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE hHeap, DWORD nFlags, void* p);
__declspec(dllimport) BOOL __stdcall HeapValidate(HANDLE hHeap, DWORD nFlags, const void* p);
__declspec(dllimport) HANDLE __stdcall HeapCreate(DWORD nOptions, SIZE_T nInitial, SIZE_T nMaximum);
__declspec(dllimport) BOOL __stdcall HeapDestroy(HANDLE hHeap);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD nWhich);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE hFile, const void* pBuf, DWORD nLen,
                                               DWORD* pnWritten, void* pOverlapped);
// Gives the length without the terminator, or the size needed with it when the buffer is too
// small: "5-" gives 2, but 3 for a two-byte buffer. Zero can mean unset or empty.
__declspec(dllimport) DWORD
    __stdcall GetEnvironmentVariableA(const char* pszName, char* pszBuf, DWORD nSize);
// A null value deletes the variable.
__declspec(dllimport) BOOL
    __stdcall SetEnvironmentVariableA(const char* pszName, const char* pszValue);
__declspec(dllimport) const char* __stdcall GetCommandLineA();
__declspec(dllimport) HANDLE __stdcall GetModuleHandleA(const char* pszModule);
__declspec(dllimport) DWORD __stdcall GetModuleFileNameA(HANDLE hModule, char* pszBuf, DWORD nSize);
__declspec(dllimport) void* __stdcall GetProcAddress(HANDLE hModule, const char* pszName);
__declspec(dllimport) void* __stdcall AddVectoredExceptionHandler(unsigned long nFirst,
                                                                  PFN_TOPLEVEL_FILTER pfnHandler);
__declspec(dllimport) unsigned long __stdcall RemoveVectoredExceptionHandler(void* pHandler);
__declspec(dllimport) PFN_TOPLEVEL_FILTER
    __stdcall SetUnhandledExceptionFilter(PFN_TOPLEVEL_FILTER pfnFilter);
__declspec(dllimport) HANDLE
    __stdcall CreateThread(void* pAttributes, SIZE_T nStackSize, PFN_THREAD_START pfnStart,
                           void* pParameter, DWORD nFlags, DWORD* pnThreadId);
__declspec(dllimport) DWORD __stdcall WaitForSingleObject(HANDLE hObject, DWORD nMilliseconds);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE hObject);
__declspec(dllimport) void __stdcall Sleep(DWORD nMilliseconds);
// The noreturn mark lets callers such as FinishChecks be noreturn themselves.
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int nCode);
}

#endif  // MSVCABI_WIN32_H

// Windows test programs: a crash tells what it was. The standard streams are made unbuffered before
// any test runs, so that what a test printed before the crash is not lost with the buffer, and an
// unhandled exception (an access violation, for example) is reported with its code, its address and
// the module and offset of that address before the process ends. Compiled into the Windows test
// programs only (tests/CMakeLists.txt).
#if !defined(_WIN32)
#error "windowscrash.cpp is for Windows only"
#endif

#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pInfo) {
    const EXCEPTION_RECORD* pRecord = pInfo->ExceptionRecord;
    const void* pAddress = pRecord->ExceptionAddress;
    char szModule[MAX_PATH] = "?";
    HMODULE hModule = nullptr;
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(pAddress), &hModule)) {
        GetModuleFileNameA(hModule, szModule, sizeof(szModule));
    }
    unsigned long long nOffset = reinterpret_cast<unsigned long long>(pAddress) -
                                 reinterpret_cast<unsigned long long>(hModule);
    std::fprintf(stderr, "crash: exception 0x%08lx at %p (%s+0x%llx) in thread %lu",
                 static_cast<unsigned long>(pRecord->ExceptionCode), pAddress, szModule, nOffset,
                 static_cast<unsigned long>(GetCurrentThreadId()));
    if (pRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && pRecord->NumberParameters >= 2) {
        std::fprintf(stderr, ", %s address 0x%llx",
                     pRecord->ExceptionInformation[0] == 0   ? "reading"
                     : pRecord->ExceptionInformation[0] == 1 ? "writing"
                                                             : "executing",
                     static_cast<unsigned long long>(pRecord->ExceptionInformation[1]));
    }
    std::fprintf(stderr, "\n");
    return EXCEPTION_CONTINUE_SEARCH;
}

struct SCrashReport {
    SCrashReport() {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        SetUnhandledExceptionFilter(&ReportCrash);
    }
};

const SCrashReport g_crashReport;

}  // namespace

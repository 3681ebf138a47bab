// Linked into the test build of Bufnet.dll only (BufnetTestFailures), never into a shipped one: a
// count of the GCC exception objects that are alive in the DLL, read by the Microsoft-ABI caller
// through the export BufnetTestLiveGccExceptions.
//
// The DLL is linked with --wrap for __cxa_allocate_exception and __cxa_free_exception, so every
// allocation of an exception object (each throw of the library and of its C++ runtime) and every
// release (when the last catch of that object ends) passes through here. The count is 0 whenever
// no GCC exception is in flight or being handled: a failure that leaves through a Microsoft name
// must have ended GCC's exception, and freed its object, before Microsoft's is raised.
#if !defined(_WIN32)
#error "the count of GCC exception objects exists in the Windows test build only"
#endif

#include <atomic>
#include <cstddef>

namespace {

std::atomic<long> g_nLiveGccExceptions(0);

}  // namespace

extern "C" {

void* __real___cxa_allocate_exception(std::size_t nSize) noexcept;
void __real___cxa_free_exception(void* pObject) noexcept;

void* __wrap___cxa_allocate_exception(std::size_t nSize) noexcept {
    void* pObject = __real___cxa_allocate_exception(nSize);
    g_nLiveGccExceptions.fetch_add(1);
    return pObject;
}

void __wrap___cxa_free_exception(void* pObject) noexcept {
    g_nLiveGccExceptions.fetch_sub(1);
    __real___cxa_free_exception(pObject);
}

__declspec(dllexport) long BufnetTestLiveGccExceptions() {
    return g_nLiveGccExceptions.load();
}

}  // extern "C"

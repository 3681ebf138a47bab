#include "common/platform.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32) && defined(__GNUC__)
#include <cxxabi.h>
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "common/lock.h"

// The lock declares the critical-section calls and storage without <windows.h>; here both meet,
// so a declaration that differs from the system's fails to compile, and so does storage of the
// wrong size or alignment.
static_assert(sizeof(CRITICAL_SECTION) == CLock::CRITICAL_SECTION_BYTES &&
                  alignof(CRITICAL_SECTION) == CLock::CRITICAL_SECTION_ALIGN,
              "the lock's storage is not a critical section's");
#elif defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif
#if defined(__linux__)
#include <link.h>
#include <sys/auxv.h>
#endif
#if !defined(_WIN32)
#include <time.h>
#include <unistd.h>
#endif

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define BASIC_HAVE_SSE2 1
#endif

namespace {

// Reads one length-prefixed identifier ("14CBufnetManager") at pszName, appending it to strOut;
// returns the position after it, or null when pszName does not start with one.
const char* ReadSourceName(const char* pszName, std::string& strOut) {
    if (!std::isdigit(static_cast<unsigned char>(*pszName))) {
        return nullptr;
    }
    char* pszEnd = nullptr;
    unsigned long nLen = std::strtoul(pszName, &pszEnd, 10);
    for (unsigned long i = 0; i < nLen; ++i) {
        if (pszEnd[i] == '\0') {
            return nullptr;
        }
    }
    strOut.append(pszEnd, nLen);
    return pszEnd + nLen;
}

}  // namespace

// Compilers that follow the Itanium C++ ABI (GCC, Clang, MinGW) give a class outside any template
// as its length-prefixed name, or as "N...E" around several of them when it is nested; MSVC gives
// "class Name". Both class forms the library uses are turned into "Name" or "Outer::Name" here,
// without the runtime's demangler, which would allocate outside the ordinary operator new. On
// Windows a class type's name then gets MSVC's "class " in front, so that the host sees the same
// name whichever compiler built the library.
std::string BasicReadableTypeName(const std::type_info& info) {
    const char* pszRaw = info.name();
    std::string strName;
#if defined(_WIN32) && defined(__GNUC__)
    if (dynamic_cast<const abi::__class_type_info*>(&info) != nullptr) {
        strName = "class ";
    }
    const std::string::size_type nPrefix = strName.size();
#else
    const std::string::size_type nPrefix = 0;
#endif
    if (*pszRaw == 'N') {
        const char* pszPos = pszRaw + 1;
        while (pszPos != nullptr && *pszPos != 'E') {
            if (strName.size() > nPrefix) {
                strName.append("::");
            }
            pszPos = ReadSourceName(pszPos, strName);
        }
        if (pszPos != nullptr && pszPos[1] == '\0') {
            return strName;
        }
    } else {
        const char* pszEnd = ReadSourceName(pszRaw, strName);
        if (pszEnd != nullptr && *pszEnd == '\0') {
            return strName;
        }
    }
    return std::string(pszRaw);
}

void BasicCpuRelax() {
#if defined(BASIC_HAVE_SSE2)
    _mm_pause();
#elif defined(__aarch64__) && defined(__GNUC__)
    __asm__ __volatile__("yield");
#endif
}

void BasicStreamCopy(void* pDst, const void* pSrc, size_t nLen) {
    unsigned char* pTo = static_cast<unsigned char*>(pDst);
    const unsigned char* pFrom = static_cast<const unsigned char*>(pSrc);
#if defined(BASIC_HAVE_SSE2)
    if (nLen >= 256) {
        size_t nHead = (16 - (reinterpret_cast<std::uintptr_t>(pTo) & 15)) & 15;
        std::memcpy(pTo, pFrom, nHead);
        pTo += nHead;
        pFrom += nHead;
        nLen -= nHead;
        for (; nLen >= 64; nLen -= 64, pTo += 64, pFrom += 64) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFrom));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFrom + 16));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFrom + 32));
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFrom + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(pTo), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(pTo + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(pTo + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(pTo + 48), d);
        }
    }
#endif
    std::memcpy(pTo, pFrom, nLen);
}

void BasicStreamFence() {
#if defined(BASIC_HAVE_SSE2)
    _mm_sfence();
#endif
}

bool BasicFindCodeModule(const void* pAddress, char* pszPath, size_t nPathLen,
                         unsigned long long& nOffset) {
    if (pAddress == nullptr || pszPath == nullptr || nPathLen == 0) {
        return false;
    }
#if defined(_WIN32)
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(pAddress), &hModule) ||
        hModule == nullptr) {
        return false;
    }
    char szPath[MAX_PATH + 1] = {};
    DWORD nLen = GetModuleFileNameA(hModule, szPath, MAX_PATH);
    if (nLen == 0) {
        return false;
    }
    std::snprintf(pszPath, nPathLen, "%s", szPath);
    // A module's handle is its load address.
    nOffset = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pAddress) -
                                              reinterpret_cast<std::uintptr_t>(hModule));
    return true;
#elif defined(__unix__) || defined(__APPLE__)
    Dl_info info;
    if (dladdr(pAddress, &info) == 0 || info.dli_fbase == nullptr) {
        return false;
    }
    std::snprintf(pszPath, nPathLen, "%s",
                  info.dli_fname != nullptr && *info.dli_fname != '\0' ? info.dli_fname : "?");
#if defined(__linux__)
    // For the program itself the loader knows only the name it was started by, which may be
    // relative to a working directory that has changed since: the kernel's link is exact.
    Dl_info infoProgram;
    void* pProgramHeaders = reinterpret_cast<void*>(getauxval(AT_PHDR));
    if (pProgramHeaders != nullptr && dladdr(pProgramHeaders, &infoProgram) != 0 &&
        infoProgram.dli_fbase == info.dli_fbase) {
        ssize_t nLen = readlink("/proc/self/exe", pszPath, nPathLen - 1);
        if (nLen > 0) {
            pszPath[nLen] = '\0';
        }
    }
    // A symbolizer reads the module's own addresses: pAddress less the module's load bias (what
    // the loader added to every address of the file). For a shared library or a
    // position-independent program that is the distance from the load address; a program linked
    // without position independence (-no-pie) is loaded at the addresses of its file, its bias is
    // 0, and the address itself is what addr2line takes.
    Dl_info infoMap;
    struct link_map* pMap = nullptr;
    if (dladdr1(pAddress, &infoMap, reinterpret_cast<void**>(&pMap), RTLD_DL_LINKMAP) != 0 &&
        pMap != nullptr) {
        nOffset = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pAddress) -
                                                  static_cast<std::uintptr_t>(pMap->l_addr));
        return true;
    }
#endif
    nOffset = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pAddress) -
                                              reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    return true;
#else
    (void)nOffset;
    return false;
#endif
}

unsigned long long BasicRunSeed() {
    unsigned long long nTime = 0;
    unsigned long long nProcess = 0;
#if defined(_WIN32)
    typedef BOOL(WINAPI * PFN_COUNTER)(LARGE_INTEGER*);
    typedef DWORD(WINAPI * PFN_PROCESS_ID)();
    HMODULE hKernel = GetModuleHandleW(L"kernel32.dll");
    if (hKernel != nullptr) {
        PFN_COUNTER pfnCounter = reinterpret_cast<PFN_COUNTER>(
            reinterpret_cast<void (*)()>(GetProcAddress(hKernel, "QueryPerformanceCounter")));
        PFN_PROCESS_ID pfnProcessId = reinterpret_cast<PFN_PROCESS_ID>(
            reinterpret_cast<void (*)()>(GetProcAddress(hKernel, "GetCurrentProcessId")));
        LARGE_INTEGER counter;
        if (pfnCounter != nullptr && pfnCounter(&counter)) {
            nTime = static_cast<unsigned long long>(counter.QuadPart);
        }
        if (pfnProcessId != nullptr) {
            nProcess = pfnProcessId();
        }
    }
#else
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        nTime = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                static_cast<unsigned long long>(now.tv_nsec);
    }
    nProcess = static_cast<unsigned long long>(getpid());
#endif
    const int nLocal = 0;
    unsigned long long n =
        nTime ^ (nProcess << 40) ^ (nProcess >> 24) ^
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&nLocal));
    // splitmix64's finaliser: every input bit reaches every output bit.
    n += 0x9e3779b97f4a7c15ull;
    n = (n ^ (n >> 30)) * 0xbf58476d1ce4e5b9ull;
    n = (n ^ (n >> 27)) * 0x94d049bb133111ebull;
    return n ^ (n >> 31);
}

// Portability layer: the one place that knows about compilers and operating systems.
//
// Everything else in the library is plain C++17. Import/export decoration (exportmacros.h, the
// part that callers see), the readable name of a type and the handful of platform calls the
// library needs live here, so that a port touches these headers and lock.h alone. Internal: not
// installed, and no installed header includes it.
#ifndef BASICLIBRARY_COMMON_PLATFORM_H
#define BASICLIBRARY_COMMON_PLATFORM_H

#include <climits>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "common/exportmacros.h"

// The full signature text of the enclosing function, for log lines.
#if defined(_MSC_VER)
#define BASIC_FUNCTION_SIGNATURE __FUNCSIG__
#elif defined(__GNUC__)
#define BASIC_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#else
#define BASIC_FUNCTION_SIGNATURE __func__
#endif

// ---- The Microsoft signature text of a function ----
//
// BASIC_MSVC_SIGNATURE(kName, "bool", "CClass::Method(unsigned int)"), as a statement inside that
// function, defines the static text kName: on Windows the function's signature as Microsoft's
// compiler writes it (__FUNCSIG__: "bool __cdecl CClass::Method(unsigned int)"), whichever compiler
// builds the library; elsewhere BASIC_FUNCTION_SIGNATURE. GCC and clang have no such text, so on
// Windows it is made from the two given parts, and wherever the compiler has __PRETTY_FUNCTION__
// the parts must spell it ("bool CClass::Method(unsigned int)"): a changed signature fails to
// compile instead of leaving a stale text.
constexpr bool BasicSameText(const char* pszA, const char* pszB) {
    return *pszA == *pszB && (*pszA == '\0' || BasicSameText(pszA + 1, pszB + 1));
}

#if defined(_MSC_VER)
#define BASIC_MSVC_SIGNATURE(kName, szResult, szFunction) \
    static const char* const kName = BASIC_FUNCTION_SIGNATURE
#elif defined(__GNUC__)
#define BASIC_MSVC_SIGNATURE_CHECK(szResult, szFunction)                       \
    static_assert(BasicSameText(__PRETTY_FUNCTION__, szResult " " szFunction), \
                  "the signature text given to BASIC_MSVC_SIGNATURE is not the function's")
#if defined(_WIN32)
#define BASIC_MSVC_SIGNATURE(kName, szResult, szFunction) \
    BASIC_MSVC_SIGNATURE_CHECK(szResult, szFunction);     \
    static const char kName[] = szResult " __cdecl " szFunction
#else
#define BASIC_MSVC_SIGNATURE(kName, szResult, szFunction) \
    BASIC_MSVC_SIGNATURE_CHECK(szResult, szFunction);     \
    static const char* const kName = BASIC_FUNCTION_SIGNATURE
#endif
#else
#define BASIC_MSVC_SIGNATURE(kName, szResult, szFunction) \
    static const char* const kName = BASIC_FUNCTION_SIGNATURE
#endif

// ---- End of the Microsoft signature text ----

// Lets the compiler check a printf-style format against its arguments: nFormat is the position of
// the format parameter, nFirstArg that of the first variadic argument (counting `this` as 1).
// MinGW's C++ runtime formats with its own C99-conforming printf, so GCC is told to apply the GNU
// rules there (its plain "printf" would mean the older rules of msvcrt.dll).
#if defined(__MINGW32__) && defined(__GNUC__) && !defined(__clang__)
#define BASIC_PRINTF_FORMAT(nFormat, nFirstArg) \
    __attribute__((format(gnu_printf, nFormat, nFirstArg)))
#elif defined(__GNUC__)
#define BASIC_PRINTF_FORMAT(nFormat, nFirstArg) __attribute__((format(printf, nFormat, nFirstArg)))
#else
#define BASIC_PRINTF_FORMAT(nFormat, nFirstArg)
#endif

// Places a thread_local variable of the library in the static thread-local block, so that reading
// it is one load, also from a shared library.
#if defined(__GNUC__) && !defined(_WIN32)
#define BASIC_TLS_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
#define BASIC_TLS_INITIAL_EXEC
#endif

// Marks a global of the library that only the library's own code reads, on its declaration, so
// that the compiler addresses it directly. For MinGW, clang reaches a global that is defined in
// another source file through a pointer that the linker fills in (.refptr), in case the linker
// must import it from another DLL; this says it comes from the library itself.
#if defined(__MINGW32__) && defined(__clang__)
#define BASIC_LIBRARY_DATA __attribute__((visibility("hidden")))
#else
#define BASIC_LIBRARY_DATA
#endif

// The return address of the function in which it is written: the address, in the caller's code,
// just after the call that reached the function.
#if defined(_MSC_VER)
extern "C" void* _ReturnAddress();
#pragma intrinsic(_ReturnAddress)
#define BASIC_RETURN_ADDRESS() _ReturnAddress()
#else
#define BASIC_RETURN_ADDRESS() __builtin_return_address(0)
#endif

// Code placement for hot paths: BASIC_LIKELY/BASIC_UNLIKELY tell the compiler which way a test
// usually goes; BASIC_NOINLINE keeps a rare path out of its caller, so that the caller needs no
// frame for it; BASIC_FORCE_INLINE puts a small helper into every caller.
#if defined(__GNUC__)
#define BASIC_LIKELY(bCondition) __builtin_expect(!!(bCondition), 1)
#define BASIC_UNLIKELY(bCondition) __builtin_expect(!!(bCondition), 0)
#define BASIC_NOINLINE __attribute__((noinline))
#define BASIC_FORCE_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define BASIC_LIKELY(bCondition) (bCondition)
#define BASIC_UNLIKELY(bCondition) (bCondition)
#define BASIC_NOINLINE __declspec(noinline)
#define BASIC_FORCE_INLINE __forceinline
#else
#define BASIC_LIKELY(bCondition) (bCondition)
#define BASIC_UNLIKELY(bCondition) (bCondition)
#define BASIC_NOINLINE
#define BASIC_FORCE_INLINE inline
#endif

// ---- Checked integer arithmetic ----
// nA + nB into nSum; true, with nSum unspecified, when the exact sum lies outside the range of int
// (above 2147483647 or below -2147483648). GCC and clang add and test the carry in one step; the
// portable form tests before it adds, so that no overflowing addition is ever made.
inline bool BasicAddOverflows(int nA, int nB, int& nSum) {
#if defined(__GNUC__)
    return __builtin_add_overflow(nA, nB, &nSum);
#else
    if ((nB > 0 && nA > INT_MAX - nB) || (nB < 0 && nA < INT_MIN - nB)) {
        return true;
    }
    nSum = nA + nB;
    return false;
#endif
}

// nValue as the unsigned type of its own width: a change of sign, never of width, so that a
// conversion written with it follows its argument's type where a cast to a fixed type would
// narrow a wider one unseen.
template <typename TInt>
constexpr typename std::make_unsigned<TInt>::type BasicAsUnsigned(TInt nValue) {
    return static_cast<typename std::make_unsigned<TInt>::type>(nValue);
}
// ---- End of checked integer arithmetic ----

// Finds the loaded module (program or shared library) whose code holds pAddress. On success writes
// the module's file path, cut to nPathLen - 1 characters and always terminated, to pszPath, and
// to nOffset the address a symbolizer such as addr2line takes for that module: the distance of
// pAddress from the module's load address, or, for a Linux program linked without position
// independence (-no-pie), loaded at the addresses of its file, pAddress itself. False, with both
// outputs unchanged, when no loaded module holds the address. Allocates nothing.
bool BasicFindCodeModule(const void* pAddress, char* pszPath, size_t nPathLen,
                         unsigned long long& nOffset);

// A value that differs from one process to the next, and from one call to the next within one:
// the clock, the process id and a stack address, mixed so that each bit depends on all of them.
// For values that must not repeat from run to run; not for secrets. Allocates nothing, and on
// Windows looks its two system functions up by name, so that a DLL calling it imports nothing
// more.
unsigned long long BasicRunSeed();

// Tells the processor that the calling thread is spinning on a value another thread will change.
void BasicCpuRelax();

// Copies nLen bytes, writing the destination with non-temporal stores where the processor has
// them, so that a copy far larger than the cache does not evict it. BasicStreamFence makes the
// stores of earlier BasicStreamCopy calls visible to other threads; call it once after them.
void BasicStreamCopy(void* pDst, const void* pSrc, size_t nLen);
void BasicStreamFence();

// Returns the readable (demangled) name of a class as the run-time type information gives it, for
// example "CBufnetManager" or "COuter::CInner". On Windows it has the form of MSVC's type_info
// name, "class CBufnetManager", whichever compiler built the library (GCC's type information does
// not tell a struct from a class, so both get "class "). Names of other forms, and names the
// compiler gives readable already, are returned as they are. May throw std::bad_alloc.
std::string BasicReadableTypeName(const std::type_info& info);

// ---- Build variant: ordinary or checked ----
// The one test of BUFNET_CHECKED_HANDLES in the library's sources. Both handle policies and the
// allocation check compile in every build; the policy selection (handlepolicy.h) picks its policy
// from kBasicCheckedBuild, BASIC_CHECKED_ONLY(expression) is the expression in the checked build
// and ((void)0) in the default one (so that the default build's code is as if it were not
// written), and CMake links the checked build's own units (its table, its allocation check) into
// the checked builds only.
#if defined(BUFNET_CHECKED_HANDLES)
constexpr bool kBasicCheckedBuild = true;
#define BASIC_CHECKED_ONLY(expression) (expression)
#else
constexpr bool kBasicCheckedBuild = false;
#define BASIC_CHECKED_ONLY(expression) ((void)0)
#endif

#endif  // BASICLIBRARY_COMMON_PLATFORM_H

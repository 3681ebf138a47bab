// What the tests know about the platform and the build they run in, as constants, and the few
// platform calls they share. This header is the one test source that tests the compiler's and
// the system's macros: a test chooses with a plain `if` or `if constexpr` on these constants, so
// that every line of it compiles on every platform. A test that cannot compile somewhere lives in
// a unit of its own that tests/CMakeLists.txt compiles only where it can, and that refuses
// elsewhere with #error at its top. Nothing here allocates, locks or throws.
#ifndef TESTS_SUPPORT_TESTPLATFORM_H
#define TESTS_SUPPORT_TESTPLATFORM_H

#include <cstdlib>

// Which lock port the build chose is not the platform's to say: a test asks common/lock.h's
// kBasicLockPort.

// Windows, with any compiler.
#if defined(_WIN32)
constexpr bool kTestWindows = true;
#else
constexpr bool kTestWindows = false;
#endif

// Microsoft's compiler (its type names tell a struct from a class).
#if defined(_MSC_VER)
constexpr bool kTestMicrosoftCompiler = true;
#else
constexpr bool kTestMicrosoftCompiler = false;
#endif

// Built with the address or the thread sanitizer as the compiler announces it (GCC does; the
// tests that run fewer rounds there keep them to seconds).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTestSanitized = true;
#else
constexpr bool kTestSanitized = false;
#endif

// Windows' C runtime takes an empty value for the removal of the variable, so there a variable
// can never be set to the empty text.
constexpr bool kTestEmptyValueRemovesVariable = kTestWindows;

// Sets the environment variable pszName to pszValue (replacing it), or removes it when pszValue
// is null. True when done.
inline bool TestSetEnvironmentVariable(const char* pszName, const char* pszValue) {
#if defined(_WIN32)
    return _putenv_s(pszName, pszValue == nullptr ? "" : pszValue) == 0;
#else
    return (pszValue == nullptr ? unsetenv(pszName) : setenv(pszName, pszValue, 1)) == 0;
#endif
}

// TEST_THREAD_SAFETY_ANALYSIS_OFF ... TEST_THREAD_SAFETY_ANALYSIS_ON: between the two, clang's
// thread-safety analysis does not warn. For tests that take a lock again while holding it, or
// hold it across threads, on purpose; the analysis follows neither. Other compilers have no such
// analysis, and the two expand to nothing there.
#if defined(__clang__)
#define TEST_THREAD_SAFETY_ANALYSIS_OFF \
    _Pragma("clang diagnostic push")    \
        _Pragma("clang diagnostic ignored \"-Wthread-safety-analysis\"")
#define TEST_THREAD_SAFETY_ANALYSIS_ON _Pragma("clang diagnostic pop")
#else
#define TEST_THREAD_SAFETY_ANALYSIS_OFF
#define TEST_THREAD_SAFETY_ANALYSIS_ON
#endif

#endif  // TESTS_SUPPORT_TESTPLATFORM_H

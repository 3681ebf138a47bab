// The import and export decoration of the library's interface, the one part of the portability
// layer that callers compile: BUFNET_API on Bufnet's functions, TOLVALIB_API on the host's. A
// caller defines nothing and imports both. Needs no other header.
#ifndef BASICLIBRARY_COMMON_EXPORTMACROS_H
#define BASICLIBRARY_COMMON_EXPORTMACROS_H

#if defined(_WIN32)
#define BASICLIB_EXPORT __declspec(dllexport)
#define BASICLIB_IMPORT __declspec(dllimport)
#else
#define BASICLIB_EXPORT __attribute__((visibility("default")))
#define BASICLIB_IMPORT __attribute__((visibility("default")))
#endif

// Bufnet's own exports: exported while the library itself is built (BUFNET_BUILDING), imported by
// every caller. BUFNET_STATIC links the library's objects straight into a program (test builds).
#if defined(BUFNET_STATIC)
#define BUFNET_API
#elif defined(BUFNET_BUILDING)
#define BUFNET_API BASICLIB_EXPORT
#else
#define BUFNET_API BASICLIB_IMPORT
#endif

// The host library's interface: exported by the host, imported by everyone else, Bufnet included.
#if defined(TOLVALIB_BUILDING)
#define TOLVALIB_API BASICLIB_EXPORT
#else
#define TOLVALIB_API BASICLIB_IMPORT
#endif

#endif  // BASICLIBRARY_COMMON_EXPORTMACROS_H

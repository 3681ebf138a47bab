// BufnetRaiseMsvcBadAlloc: Microsoft's C++ exception of type std::bad_alloc, raised from
// Bufnet.dll built with MinGW, for the Microsoft-named entries (msvcentries.cpp). Windows only:
// elsewhere this header and its unit refuse to compile.
//
// The exception is raised as Microsoft's runtime raises it: code 0xE06D7363, four parameters
// (magic number, object, throw information, image base). The object has the layout of
// Microsoft's std::bad_alloc (vtable pointer, text, "free the text" flag), the vtable is preceded
// by its type information, and every table holds offsets from this DLL's image base, so the
// runtime of the caller finds them wherever the DLL is loaded. The object is one constant static
// object: nothing is allocated to raise it, any number of threads raise it at once, and it
// outlives every copy the caller's runtime makes of it (by value, std::exception_ptr).
//
// Raising it allocates nothing and takes no lock. Call it only with no C++ exception in flight and
// no object with a destructor alive in a frame of the library: the unwinding that follows runs no
// cleanup of GCC's.
#ifndef BASICLIBRARY_BUFNET_EXPORTS_MSVCEXCEPTION_H
#define BASICLIBRARY_BUFNET_EXPORTS_MSVCEXCEPTION_H

#if !defined(_WIN32)
#error "the Microsoft C++ exception is raised in Windows builds only"
#endif

// Raises Microsoft's std::bad_alloc from the calling frame; never returns.
[[noreturn]] void BufnetRaiseMsvcBadAlloc();

#endif  // BASICLIBRARY_BUFNET_EXPORTS_MSVCEXCEPTION_H

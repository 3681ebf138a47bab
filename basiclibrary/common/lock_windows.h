// CLock on Windows: a critical section. Included by common/lock.h only, which states what CLock
// promises.
//
// The chain's header includes this one, so it declares the five kernel32 functions it calls
// itself, exactly as the Windows headers declare them (the same types and calling convention), so
// that no file that includes a chain gets <windows.h>, and either header may come first (the
// chain's source checks the first with common/lock_nowindowsh.h). The critical section lives in
// storage of its size and alignment; common/platform.cpp, which includes <windows.h>, checks both
// against the real structure.
#ifndef BASICLIBRARY_COMMON_LOCK_WINDOWS_H
#define BASICLIBRARY_COMMON_LOCK_WINDOWS_H

#if !defined(BASICLIBRARY_COMMON_LOCK_PORT)
#error "include common/lock.h, not a port of the lock"
#endif

struct _RTL_CRITICAL_SECTION;

extern "C" {
__declspec(dllimport) void __stdcall InitializeCriticalSection(_RTL_CRITICAL_SECTION* pcs);
__declspec(dllimport) void __stdcall DeleteCriticalSection(_RTL_CRITICAL_SECTION* pcs);
__declspec(dllimport) void __stdcall EnterCriticalSection(_RTL_CRITICAL_SECTION* pcs);
__declspec(dllimport) void __stdcall LeaveCriticalSection(_RTL_CRITICAL_SECTION* pcs);
__declspec(dllimport) int __stdcall TryEnterCriticalSection(_RTL_CRITICAL_SECTION* pcs);
}

#define BASIC_AFTER_LOCK_TAKEN BASIC_NOINLINE

constexpr EBasicLockPort kBasicLockPort = BASIC_LOCK_WINDOWS;

class BASIC_CAPABILITY("mutex") CLock {
public:
    // The size and alignment of a critical section on 64-bit Windows.
    enum { CRITICAL_SECTION_BYTES = 40, CRITICAL_SECTION_ALIGN = 8 };

    CLock() { InitializeCriticalSection(Section()); }
    ~CLock() { DeleteCriticalSection(Section()); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock() BASIC_ACQUIRE() { EnterCriticalSection(Section()); }
    void Unlock() BASIC_RELEASE() { LeaveCriticalSection(Section()); }
    bool LockIfFree() BASIC_TRY_ACQUIRE(true) { return TryEnterCriticalSection(Section()) != 0; }
    void UnlockIfFreeTaken() BASIC_RELEASE() { LeaveCriticalSection(Section()); }

private:
    // The lock tests reach a port's inner state through it; it is defined in test code alone.
    friend class CLockTestAccess;

    _RTL_CRITICAL_SECTION* Section() {
        return reinterpret_cast<_RTL_CRITICAL_SECTION*>(m_arrSection);
    }

    alignas(CRITICAL_SECTION_ALIGN) unsigned char m_arrSection[CRITICAL_SECTION_BYTES];
};

#endif  // BASICLIBRARY_COMMON_LOCK_WINDOWS_H

// CLock: a recursive mutual-exclusion lock; CAutoLock: the scope guard that holds it.
//
// Every port has exactly these members, and each promises what is said here:
// - CLock() makes a free lock; ~CLock() requires it free. A CLock is neither copied nor moved.
// - Lock() takes the lock, waiting while another thread holds it. A thread that holds it may take
//   it again; it is free once every Lock has been matched by an Unlock. Unlock() gives back the
//   calling thread's innermost hold; the thread must hold the lock. Neither reports failure, and
//   neither changes errno, even when it waits or wakes a waiter.
// - LockIfFree() takes the lock and returns true only when that needs no wait; otherwise it takes
//   nothing and returns false. False does not mean that another thread holds the lock: a port may
//   also refuse a hold that Lock would take at once. The futex port refuses a second level (this
//   thread already holds the lock) and a thread's very first lock (before the thread's id is
//   known), so that it is one compare-and-swap and nothing else. The chain's spare-room append
//   relies on both: its inlined code makes no call to take the lock, and the hold it gets is
//   always of depth 1. A caller that gets false and still wants the lock calls Lock.
// - UnlockIfFreeTaken() gives back a hold that LockIfFree took. Precondition: that hold is the
//   thread's only hold of the lock, that is, every Lock the thread took after it has been matched
//   by an Unlock. The futex port then frees the word without looking at the depth, so a call
//   under a second level would free a lock that is still held; its checked build
//   (BUFNET_CHECKED_HANDLES) tests the precondition and ends the process with a message when it
//   is broken. In the other ports the call is Unlock. A hold that LockIfFree took may also be
//   given back with Unlock, at any depth.
// - A waiter never burns a core for long: it spins for a short, bounded while at most, then
//   sleeps until the holder lets go.
// Each port also defines BASIC_AFTER_LOCK_TAKEN, how a fast path compiles the part that runs once
// LockIfFree has taken the lock: BASIC_NOINLINE where LockIfFree and Lock are calls into the
// system even for a free lock (the fast path then keeps no more than its arguments across that
// call, before which every register kept is saved), BASIC_FORCE_INLINE where a free lock is taken
// inline. Each port names CLockTestAccess its friend: the library's lock tests read a port's
// inner state through it, and it is defined in test code alone.
// Use CAutoLock rather than the raw calls: it also releases the lock when an exception passes.
//
// The lock is a capability of the compiler's thread-safety analysis (common/threadsafety.h):
// members that a lock guards are marked with BASIC_GUARDED_BY, and the compiler checks that they
// are touched only under it. The analysis does not follow recursion: a function that takes a lock
// its caller may already hold says so.
//
// The ports, one file each: a critical section (lock_windows.h, which needs no Windows header),
// Windows only; one futex word (lock_futex.h), whose free lock is taken by one compare-and-swap
// inline, Linux only; the standard recursive mutex (lock_std.h), anywhere. The build chooses one
// (CMake's BUFNET_LOCK_PORT defines BASIC_LOCK_PORT_FUTEX, _WINDOWS or _STD); without a choice the
// platform's own is taken: Windows', Linux's futex, elsewhere the standard one. Each port says
// which it is in kBasicLockPort, the one constant by which code and tests that depend on a port's
// own behaviour choose. With the Windows port goes lock_nowindowsh.h, by which a source checks
// that its headers have not brought in <windows.h>.
#ifndef BASICLIBRARY_COMMON_LOCK_H
#define BASICLIBRARY_COMMON_LOCK_H

#include "common/threadsafety.h"

// The ports that kBasicLockPort names.
enum EBasicLockPort { BASIC_LOCK_FUTEX, BASIC_LOCK_WINDOWS, BASIC_LOCK_STD };

#if !defined(BASIC_LOCK_PORT_FUTEX) && !defined(BASIC_LOCK_PORT_WINDOWS) && \
    !defined(BASIC_LOCK_PORT_STD)
#if defined(_WIN32)
#define BASIC_LOCK_PORT_WINDOWS 1
#elif defined(__linux__)
#define BASIC_LOCK_PORT_FUTEX 1
#else
#define BASIC_LOCK_PORT_STD 1
#endif
#endif

#define BASICLIBRARY_COMMON_LOCK_PORT 1
#if defined(BASIC_LOCK_PORT_WINDOWS)
#include "common/lock_windows.h"
#elif defined(BASIC_LOCK_PORT_FUTEX)
#include "common/lock_futex.h"
#else
#include "common/lock_std.h"
#endif
#undef BASICLIBRARY_COMMON_LOCK_PORT

class BASIC_SCOPED_CAPABILITY CAutoLock {
public:
    enum EAdopt { ADOPT };

    explicit CAutoLock(CLock& lock) BASIC_ACQUIRE(lock) : m_lock(lock) { m_lock.Lock(); }
    // Takes over one hold of the lock that the calling thread already has.
    CAutoLock(CLock& lock, EAdopt) BASIC_REQUIRES(lock) : m_lock(lock) {}
    ~CAutoLock() BASIC_RELEASE() { m_lock.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CLock& m_lock;
};

#endif  // BASICLIBRARY_COMMON_LOCK_H

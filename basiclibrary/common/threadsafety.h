// Annotations for the compiler's thread-safety analysis (clang's -Wthread-safety).
//
// They state, in code, which lock a member is guarded by and which functions take, give back or
// need a lock, so that the compiler checks every access instead of a comment describing it. With
// a compiler other than clang every macro is empty, and the annotations change no code in any
// build: they are checked at compile time only.
#ifndef BASICLIBRARY_COMMON_THREADSAFETY_H
#define BASICLIBRARY_COMMON_THREADSAFETY_H

#if defined(__clang__)
#define BASIC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BASIC_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define BASIC_CAPABILITY(name) BASIC_THREAD_ANNOTATION(capability(name))
// A guard class: it holds a lock from its construction to its destruction.
#define BASIC_SCOPED_CAPABILITY BASIC_THREAD_ANNOTATION(scoped_lockable)
// A member that is read and written only while the lock is held.
#define BASIC_GUARDED_BY(lock) BASIC_THREAD_ANNOTATION(guarded_by(lock))
// A function that takes the lock; one that gives it back; one that takes it only when it returns
// the given value (BASIC_TRY_ACQUIRE(true): taken when it returns true, nothing taken otherwise).
#define BASIC_ACQUIRE(...) BASIC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define BASIC_RELEASE(...) BASIC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define BASIC_TRY_ACQUIRE(...) BASIC_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that its callers must call with the lock held.
#define BASIC_REQUIRES(...) BASIC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that its callers must not call while they hold any of the named locks: one that takes
// them itself. The analysis refuses a call made where it knows one of them held (it does not ask
// callers to prove that they hold none).
#define BASIC_EXCLUDES(...) BASIC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function after which the analysis takes the lock as held, though nothing took it: for an
// object that no other thread can reach yet. Each use says why.
#define BASIC_ASSERT_CAPABILITY(lock) BASIC_THREAD_ANNOTATION(assert_capability(lock))
// A function the analysis leaves out. Each use says why.
#define BASIC_NO_THREAD_SAFETY_ANALYSIS BASIC_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // BASICLIBRARY_COMMON_THREADSAFETY_H

// A check that goes with the lock's Windows port (common/lock_windows.h), which declares the
// kernel32 functions it calls itself so that the chain's headers need no <windows.h>. A source
// whose headers must leave <windows.h> out includes this file after every other include; the
// compilation then fails there if one of them has brought it in. Deliberately without an include
// guard: each inclusion checks at its own place. Elsewhere than on Windows it checks nothing.
#if defined(_WIN32) && defined(_WINDOWS_)
#error "a header included before common/lock_nowindowsh.h brings in <windows.h>"
#endif

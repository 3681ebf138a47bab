// Control API of the stand-in host library.
//
// The stand-in offers the five host functions of common/tolvalib.h. By default it writes every log
// line and output to stderr, with its kind, level, file and line, and each singleton registration
// as one line while the log level is CLogWrapper::LOG_LEVEL_INFO (20000) or lower; above that a
// registration is not printed. The log level starts at LOG_LEVEL_INFO, or at the value of the
// environment variable TOLVALIB_LOG_LEVEL when that is set to a whole number in the range of int;
// any other value set there (empty, "abc", "20000x") is said once on stderr, when the level is
// first needed, and ignored. The level can be changed at any time (TOLVAHOST_SetLogLevel).
//
// A sink replaces the stderr output: while one is installed, every call (registrations included)
// reaches the sink instead, one call at a time. The record's pointers are valid only during the
// sink call. All functions here are thread-safe.
#ifndef TOLVALIB_TOLVAHOST_H
#define TOLVALIB_TOLVAHOST_H

#include "common/tolvalib.h"

struct STolvaRecord {
    enum EKind { KIND_LOG, KIND_ABNORMAL, KIND_NORMAL, KIND_SINGLETON };

    EKind nKind;
    int nLevel;               // KIND_LOG only
    const char* pszText;      // the text, or the type name for KIND_SINGLETON
    const char* pszFile;      // null for KIND_SINGLETON
    const char* pszFunction;  // KIND_LOG only, else null
    unsigned int nLine;       // 0 for KIND_SINGLETON
    void* pInstance;          // KIND_SINGLETON only, else null
};

typedef void (*PFN_TOLVASINK)(const STolvaRecord& record, void* pContext);

// Installs pfnSink (with pContext passed back on every call); null restores the stderr output.
TOLVALIB_API void TOLVAHOST_SetSink(PFN_TOLVASINK pfnSink, void* pContext);

TOLVALIB_API void TOLVAHOST_SetLogLevel(int nLevel);
TOLVALIB_API int TOLVAHOST_GetLogLevel();

#endif  // TOLVALIB_TOLVAHOST_H

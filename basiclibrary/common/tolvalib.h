// The host library's interface: logging, diagnostic output and singleton registration.
//
// Bufnet imports these five functions and relies on nothing but their parameters: every text it
// hands over is zero-terminated, stays owned by the caller and needs to stay readable only during
// the call. Only the result of CLogWrapper::GetLevel is used; nothing reports whether an output, a
// log line or a registration succeeded. TOLVASDK_NormalOutput is called just before the library
// ends the process; TOLVASDK_AbnormalOutput reports a fault that the library survives.
#ifndef BASICLIBRARY_COMMON_TOLVALIB_H
#define BASICLIBRARY_COMMON_TOLVALIB_H

#include "common/exportmacros.h"

class TOLVALIB_API CLogWrapper {
public:
    // The fixed underlying type keeps every signed 32-bit level in range.
    enum LOG_LEVEL : int {
        LOG_LEVEL_TRACE = 0,
        LOG_LEVEL_DEBUG = 10000,
        LOG_LEVEL_INFO = 20000,
        LOG_LEVEL_WARN = 30000,
        LOG_LEVEL_ERROR = 40000,
        LOG_LEVEL_OFF = 60000
    };

    // The host's current level; a line is worth logging when its level is at least this.
    static LOG_LEVEL GetLevel();

    // Writes one line. pszText, pszFile and pszFunction are zero-terminated.
    static void Log(LOG_LEVEL nLevel, const char* pszText, const char* pszFile,
                    const char* pszFunction, int nLine);
};

TOLVALIB_API void TOLVASDK_AbnormalOutput(const char* pszText, const char* pszFile,
                                          unsigned int nLine);
TOLVALIB_API void TOLVASDK_NormalOutput(const char* pszText, const char* pszFile,
                                        unsigned int nLine);
TOLVALIB_API void TOLVASDK_CreateSingleton(void* pInstance, const char* pszTypeName);

#endif  // BASICLIBRARY_COMMON_TOLVALIB_H

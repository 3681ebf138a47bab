// Diagnostic messages and assertion checks, reported through the host library.
//
// CDiagMessage formats printf-style into a 4096-byte buffer cleared to zeros and writes at most
// 4095 characters, so its text is always terminated. BASIC_ASSERT reports a failed check as the
// text "ASSERT" with the file and line of the check, and then carries on: it never stops the
// program. BASIC_FATAL writes its message through TOLVASDK_NormalOutput and ends the process.
#ifndef BASICLIBRARY_COMMON_DIAGNOSTICS_H
#define BASICLIBRARY_COMMON_DIAGNOSTICS_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/platform.h"
#include "common/tolvalib.h"

class CDiagMessage {
public:
    enum { MESSAGE_BUF_LEN = 4096 };

    CDiagMessage() { std::memset(m_szText, 0, sizeof(m_szText)); }
    CDiagMessage(const CDiagMessage&) = delete;
    CDiagMessage& operator=(const CDiagMessage&) = delete;

    BASIC_PRINTF_FORMAT(2, 3) const char* Format(const char* pszFormat, ...) {
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(m_szText, MESSAGE_BUF_LEN - 1, pszFormat, args);
        va_end(args);
        return m_szText;
    }

    const char* GetText() const { return m_szText; }

private:
    char m_szText[MESSAGE_BUF_LEN];
};

// Reports a fault the library survives: a failed allocation, with its message.
#define BASIC_REPORT_ABNORMAL(...)                                                    \
    do {                                                                              \
        CDiagMessage diagMessage;                                                     \
        TOLVASDK_AbnormalOutput(diagMessage.Format(__VA_ARGS__), __FILE__, __LINE__); \
    } while (0)

// Writes the message and ends the process: for broken preconditions the library cannot survive.
#define BASIC_FATAL(...)                                                            \
    do {                                                                            \
        CDiagMessage diagMessage;                                                   \
        TOLVASDK_NormalOutput(diagMessage.Format(__VA_ARGS__), __FILE__, __LINE__); \
        std::abort();                                                               \
    } while (0)

#define BASIC_ASSERT(bCondition)                                   \
    do {                                                           \
        if (!(bCondition)) {                                       \
            TOLVASDK_AbnormalOutput("ASSERT", __FILE__, __LINE__); \
        }                                                          \
    } while (0)

#endif  // BASICLIBRARY_COMMON_DIAGNOSTICS_H

// Diagnostic messages and assertion checks, reported through the host library.
//
// CDiagMessage formats printf-style into a 4096-byte buffer cleared to zeros and writes at most
// 4095 characters, so its text is always terminated. BASIC_REPORT_ABNORMAL formats its message so
// and writes it through TOLVASDK_AbnormalOutput with the file and line where it is written.
// BASIC_ASSERT reports a failed check as the text "ASSERT" with the file and line of the check, and
// then carries on: it never stops the program. BASIC_FATAL writes its message through
// TOLVASDK_NormalOutput and ends the process.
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
        FormatList(pszFormat, args);
        va_end(args);
        return m_szText;
    }

    const char* FormatList(const char* pszFormat, va_list args) {
        std::vsnprintf(m_szText, MESSAGE_BUF_LEN - 1, pszFormat, args);
        return m_szText;
    }

    const char* GetText() const { return m_szText; }

private:
    char m_szText[MESSAGE_BUF_LEN];
};

// Reports a fault the library survives: a failed allocation, with its message. The message buffer
// lives in an out-of-line function, so that the code reporting a rare fault carries no 4 KiB frame
// on its common path.
BASIC_PRINTF_FORMAT(3, 4)
BASIC_NOINLINE inline void BasicReportAbnormal(const char* pszFile, unsigned int nLine,
                                               const char* pszFormat, ...) {
    CDiagMessage diagMessage;
    va_list args;
    va_start(args, pszFormat);
    diagMessage.FormatList(pszFormat, args);
    va_end(args);
    TOLVASDK_AbnormalOutput(diagMessage.GetText(), pszFile, nLine);
}

#define BASIC_REPORT_ABNORMAL(...) BasicReportAbnormal(__FILE__, __LINE__, __VA_ARGS__)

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

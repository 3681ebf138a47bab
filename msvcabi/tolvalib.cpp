// A stand-in TolvaLib.dll as Microsoft's toolchain would build it: compiled by clang for the
// Microsoft ABI, linked by lld-link, with no C runtime, importing kernel32.dll alone. It exports
// the five host functions under their Microsoft names and nothing else.
//
// It records every call it receives as one line in the process's environment variable
// TOLVALIB_RECORD (appended; a caller empties it by deleting the variable), and writes the same
// line to stderr:
//   singleton|<type name>|<instance address in hex>
//   log|<level>|<text>|<file>|<function>|<line>
//   abnormal|<text>|<file>|<line>
//   normal|<text>|<file>|<line>
// CLogWrapper::GetLevel gives the number in TOLVALIB_LOG_LEVEL, read at each call, or 20000 when
// that is not set. A record longer than 16383 characters is cut off. Not thread-safe: it serves
// single-threaded test programs.
#include "text.h"
#include "win32.h"

class CLogWrapper {
public:
    enum LOG_LEVEL : int { LOG_LEVEL_INFO = 20000 };

    __declspec(dllexport) static LOG_LEVEL GetLevel();
    __declspec(dllexport) static void Log(LOG_LEVEL nLevel, const char* pszText,
                                          const char* pszFile, const char* pszFunction, int nLine);
};

__declspec(dllexport) void TOLVASDK_AbnormalOutput(const char* pszText, const char* pszFile,
                                                   unsigned int nLine);
__declspec(dllexport) void TOLVASDK_NormalOutput(const char* pszText, const char* pszFile,
                                                 unsigned int nLine);
__declspec(dllexport) void TOLVASDK_CreateSingleton(void* pInstance, const char* pszTypeName);

namespace {

const char kRecordName[] = "TOLVALIB_RECORD";
const DWORD kRecordSize = 16384;
char g_szRecord[kRecordSize];

typedef CText<2048> CLine;

void Record(CLine& line) {
    line.Add("\n");
    line.WriteTo(kStdErrorHandle);
    DWORD nLen = GetEnvironmentVariableA(kRecordName, g_szRecord, kRecordSize);
    if (nLen >= kRecordSize) {
        nLen = 0;  // unreadable: start again
    }
    const char* pszLine = line.Get();
    for (int i = 0; pszLine[i] != '\0' && nLen < kRecordSize - 1; ++i) {
        g_szRecord[nLen++] = pszLine[i];
    }
    g_szRecord[nLen] = '\0';
    SetEnvironmentVariableA(kRecordName, g_szRecord);
}

}  // namespace

CLogWrapper::LOG_LEVEL CLogWrapper::GetLevel() {
    char szValue[32];
    DWORD nLen = GetEnvironmentVariableA("TOLVALIB_LOG_LEVEL", szValue, sizeof(szValue));
    if (nLen == 0 || nLen >= sizeof(szValue)) {
        return LOG_LEVEL_INFO;
    }
    int nSign = 1;
    int i = 0;
    if (szValue[0] == '-') {
        nSign = -1;
        i = 1;
    }
    int nLevel = 0;
    for (; szValue[i] >= '0' && szValue[i] <= '9'; ++i) {
        nLevel = nLevel * 10 + (szValue[i] - '0');
    }
    return static_cast<LOG_LEVEL>(nSign * nLevel);
}

void CLogWrapper::Log(LOG_LEVEL nLevel, const char* pszText, const char* pszFile,
                      const char* pszFunction, int nLine) {
    CLine line;
    line.Add("log|").AddInt(nLevel).Add("|").Add(pszText).Add("|").Add(pszFile).Add("|");
    line.Add(pszFunction).Add("|").AddInt(nLine);
    Record(line);
}

void TOLVASDK_AbnormalOutput(const char* pszText, const char* pszFile, unsigned int nLine) {
    CLine line;
    line.Add("abnormal|").Add(pszText).Add("|").Add(pszFile).Add("|").AddInt(nLine);
    Record(line);
}

void TOLVASDK_NormalOutput(const char* pszText, const char* pszFile, unsigned int nLine) {
    CLine line;
    line.Add("normal|").Add(pszText).Add("|").Add(pszFile).Add("|").AddInt(nLine);
    Record(line);
}

void TOLVASDK_CreateSingleton(void* pInstance, const char* pszTypeName) {
    CLine line;
    line.Add("singleton|").Add(pszTypeName).Add("|");
    line.AddHex(reinterpret_cast<unsigned long long>(pInstance));
    Record(line);
}

// The DLL's entry point: there is no runtime to initialise.
extern "C" BOOL __stdcall TolvaLibEntry(HANDLE, DWORD, void*) {
    return 1;
}

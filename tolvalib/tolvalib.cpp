#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tolvalib/tolvahost.h"

namespace {

// The level TOLVALIB_LOG_LEVEL asks for: a whole decimal number in the range of int. A value that
// is set and is not one is said once, on stderr, and the level stays at LOG_LEVEL_INFO. Runs once,
// when the level is first needed; it writes directly, since the sink's lock may be held then.
int InitialLevel() {
    const char* pszLevel = std::getenv("TOLVALIB_LOG_LEVEL");
    if (pszLevel == nullptr) {
        return CLogWrapper::LOG_LEVEL_INFO;
    }
    // Digits, after a minus sign at most: strtol alone would also take spaces and a plus sign.
    const char* pszDigits = pszLevel[0] == '-' ? pszLevel + 1 : pszLevel;
    char* pszEnd = nullptr;
    errno = 0;
    long nLevel = std::strtol(pszLevel, &pszEnd, 10);
    if (*pszDigits >= '0' && *pszDigits <= '9' && pszEnd != nullptr && *pszEnd == '\0' &&
        errno == 0 && nLevel >= INT_MIN && nLevel <= INT_MAX) {
        return static_cast<int>(nLevel);
    }
    std::fprintf(stderr,
                 "[tolva host] TOLVALIB_LOG_LEVEL=\"%s\" is not a whole number from %d to %d: "
                 "ignored, the log level is %d\n",
                 pszLevel, INT_MIN, INT_MAX, static_cast<int>(CLogWrapper::LOG_LEVEL_INFO));
    std::fflush(stderr);
    return CLogWrapper::LOG_LEVEL_INFO;
}

std::atomic<int>& Level() {
    // Made on first use, so the environment is read once and a later change to the variable has no
    // effect.
    static std::atomic<int> s_nLevel(InitialLevel());
    return s_nLevel;
}

// The sink and its context change together, and one record is delivered at a time.
std::mutex& SinkMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}
PFN_TOLVASINK g_pfnSink = nullptr;
void* g_pSinkContext = nullptr;

const char* KindName(STolvaRecord::EKind nKind) {
    switch (nKind) {
        case STolvaRecord::KIND_LOG:
            return "log";
        case STolvaRecord::KIND_ABNORMAL:
            return "abnormal";
        case STolvaRecord::KIND_NORMAL:
            return "normal";
        case STolvaRecord::KIND_SINGLETON:
            return "singleton";
    }
    return "?";
}

void Deliver(const STolvaRecord& record) {
    std::lock_guard<std::mutex> guard(SinkMutex());
    if (g_pfnSink != nullptr) {
        // Runs with the mutex held: a sink that logs, registers a singleton or calls
        // TOLVAHOST_SetSink on this thread would lock it again and deadlock.
        g_pfnSink(record, g_pSinkContext);
        return;
    }
    if (record.nKind == STolvaRecord::KIND_SINGLETON) {
        // A registration is news at the informational level: above it the stand-in keeps quiet.
        if (Level().load() > CLogWrapper::LOG_LEVEL_INFO) {
            return;
        }
        std::fprintf(stderr, "[tolva %s] %s at %p\n", KindName(record.nKind), record.pszText,
                     record.pInstance);
    } else {
        std::fprintf(stderr, "[tolva %s %d] %s:%u: %s\n", KindName(record.nKind), record.nLevel,
                     record.pszFile, record.nLine, record.pszText);
    }
    std::fflush(stderr);
}

}  // namespace

CLogWrapper::LOG_LEVEL CLogWrapper::GetLevel() {
    return static_cast<CLogWrapper::LOG_LEVEL>(Level().load());
}

void CLogWrapper::Log(LOG_LEVEL nLevel, const char* pszText, const char* pszFile,
                      const char* pszFunction, int nLine) {
    STolvaRecord record = {STolvaRecord::KIND_LOG,           nLevel, pszText, pszFile, pszFunction,
                           static_cast<unsigned int>(nLine), nullptr};
    Deliver(record);
}

void TOLVASDK_AbnormalOutput(const char* pszText, const char* pszFile, unsigned int nLine) {
    STolvaRecord record = {
        STolvaRecord::KIND_ABNORMAL, 0, pszText, pszFile, nullptr, nLine, nullptr};
    Deliver(record);
}

void TOLVASDK_NormalOutput(const char* pszText, const char* pszFile, unsigned int nLine) {
    STolvaRecord record = {STolvaRecord::KIND_NORMAL, 0, pszText, pszFile, nullptr, nLine, nullptr};
    Deliver(record);
}

void TOLVASDK_CreateSingleton(void* pInstance, const char* pszTypeName) {
    STolvaRecord record = {
        STolvaRecord::KIND_SINGLETON, 0, pszTypeName, nullptr, nullptr, 0, pInstance};
    Deliver(record);
}

void TOLVAHOST_SetSink(PFN_TOLVASINK pfnSink, void* pContext) {
    // Waits for a delivery in progress, so once this returns the former sink is no longer running
    // and its context can be released.
    std::lock_guard<std::mutex> guard(SinkMutex());
    g_pfnSink = pfnSink;
    g_pSinkContext = pContext;
}

void TOLVAHOST_SetLogLevel(int nLevel) {
    Level().store(nLevel);
}

int TOLVAHOST_GetLogLevel() {
    return Level().load();
}

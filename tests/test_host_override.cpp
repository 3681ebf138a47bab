// A program that defines the host functions itself receives every host call the library makes:
// the library reaches its host only through the dynamic linker, as an imported DLL does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"
#include "common/tolvalib.h"

namespace {

// The host functions below append here in the order they are called, and the first test reads the
// entries by index, so one more host call from the library would shift its expectations.
std::vector<std::string> g_vecCalls;

}  // namespace

CLogWrapper::LOG_LEVEL CLogWrapper::GetLevel() {
    g_vecCalls.push_back("GetLevel");
    // A level that lets the library go on to log: the first test expects a Log entry right after
    // GetLevel.
    return CLogWrapper::LOG_LEVEL_TRACE;
}

void CLogWrapper::Log(LOG_LEVEL nLevel, const char* pszText, const char*, const char*, int) {
    g_vecCalls.push_back("Log " + std::to_string(nLevel) + " " + pszText);
}

void TOLVASDK_AbnormalOutput(const char* pszText, const char*, unsigned int) {
    g_vecCalls.push_back(std::string("Abnormal ") + pszText);
}

void TOLVASDK_NormalOutput(const char* pszText, const char*, unsigned int) {
    // Goes to stderr and not into the vector, because a death test matches the child process's
    // stderr while the child's memory is lost.
    std::fprintf(stderr, "program's own NormalOutput: %s\n", pszText);
}

void TOLVASDK_CreateSingleton(void* pInstance, const char* pszTypeName) {
    g_vecCalls.push_back(std::string("CreateSingleton ") +
                         (pInstance != nullptr ? pszTypeName : "(null)"));
}

TEST(HostOverride, EveryHostCallReachesTheProgramsOwnFunctions) {
    // Gives the first three entries: the registration, the question for the level and the log
    // line. The fourth comes from the zero length below.
    EXPECT_TRUE(BUFNET_Initial(0));
    void* pBuf = nullptr;
    int nLen = 0;
    EXPECT_EQ(BUFNET_NewNoData(pBuf, nLen), 0u);
    ASSERT_EQ(g_vecCalls.size(), 4u);
    EXPECT_EQ(g_vecCalls[0].rfind("CreateSingleton ", 0), 0u);
    EXPECT_NE(g_vecCalls[0].find("CBufnetManager"), std::string::npos);
    EXPECT_EQ(g_vecCalls[1], "GetLevel");
    EXPECT_EQ(g_vecCalls[2], "Log 20000 CBufnetManager::Initial");
    EXPECT_EQ(g_vecCalls[3], "Abnormal ASSERT");
}

TEST(HostOverrideDeathTest, NormalOutputReachesTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(BUFNET_New(nullptr, 1, 0), "program's own NormalOutput: abort CMemNode::CMemNode");
}

// The names the checked build takes for Microsoft's debug C and C++ runtimes when it looks at the
// imports of a module that calls BUFNET_GetContent: every debug name, in any case, and none of the
// release runtimes' names beside them.
#include <gtest/gtest.h>

#include "common/callers.h"

namespace {

struct SNameCase {
    const char* pszDll;
    bool bDebug;
};

const SNameCase kaNames[] = {
    {"ucrtbased.dll", true},
    {"UCRTBASED.DLL", true},
    {"vcruntime140d.dll", true},
    {"vcruntime140_1d.dll", true},
    {"msvcp140d.dll", true},
    {"msvcp140_1d.dll", true},
    {"msvcp140d_atomic_wait.dll", true},
    {"MSVCR120D.dll", true},
    {"msvcr100d.dll", true},
    {"msvcp60d.dll", true},
    {"msvcrtd.dll", true},
    {"ucrtbase.dll", false},
    {"vcruntime140.dll", false},
    {"vcruntime140_1.dll", false},
    {"msvcp140.dll", false},
    {"msvcp140_atomic_wait.dll", false},
    {"msvcp140_codecvt_ids.dll", false},
    {"vcruntime140_threads.dll", false},
    {"msvcr120.dll", false},
    {"msvcrt.dll", false},
    {"kernel32.dll", false},
    {"ucrtbased", false},  // no .dll
    {"ucrtbased.dll.old", false},
    {"xucrtbased.dll", false},
    {"msvcpd.dll", false},  // no version
    {"vcruntime140_d.dll", false},
    {"msvcp140d_.dll", false},
    {"d.dll", false},
    {"", false},
};

TEST(DebugRuntimeNames, OnlyTheDebugRuntimesAreTaken) {
    for (const SNameCase& nameCase : kaNames) {
        EXPECT_EQ(BasicIsDebugRuntimeName(nameCase.pszDll), nameCase.bDebug) << nameCase.pszDll;
    }
}

}  // namespace

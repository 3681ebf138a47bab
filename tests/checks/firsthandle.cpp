// Run by check_checked_generations.cmake from the folder of the checked Bufnet.dll: makes the
// process's first chain and writes its handle; when BUFNET_TEST_OTHER_RUN_HANDLE names the first
// handle of another run, also writes what BUFNET_GetLength answers for it in this process.
#include <cstdio>
#include <cstdlib>

#include "bufnet/exports/bufnet.h"

int main() {
    Handle hFirst = BUFNET_New("first", 5, 0);
    std::printf("first handle: 0x%016llx\n", static_cast<unsigned long long>(hFirst));
    const char* pszOther = std::getenv("BUFNET_TEST_OTHER_RUN_HANDLE");
    if (pszOther != nullptr) {
        Handle hOther = std::strtoull(pszOther, nullptr, 16);
        std::printf("the other run's handle here: length %d\n", BUFNET_GetLength(hOther));
    }
    BUFNET_Delete(hFirst);
    return hFirst != 0 ? 0 : 1;
}

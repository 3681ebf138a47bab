// CHandleTable::Reserve with the test hook (handletabletesthook.h). Compiled into a test program
// only: being an object of the program, it is linked in place of the library archive's
// handletablereserve.cpp, and every other member of the table stays the library's.
#include "bufnet/bufnetmanager/handletabletesthook.h"

void (*g_pfnBufnetTestHookBeforeSlotTake)() = nullptr;

unsigned int CHandleTable::Reserve() {
    return TakeSlot([] {
        if (g_pfnBufnetTestHookBeforeSlotTake != nullptr) {
            g_pfnBufnetTestHookBeforeSlotTake();
        }
    });
}

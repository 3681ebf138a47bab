// The handle table's test hook, for test programs only: handletabletesthook.cpp, which defines it,
// is compiled into a test program and never into a library. That program's CHandleTable::Reserve
// is the one in that unit, which calls the hook, while it is set, between reading the free list's
// head and exchanging it, so that a test can stop a taker at that point. Set and clear it while no
// thread is inside Reserve.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLETABLETESTHOOK_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLETABLETESTHOOK_H

#include "bufnet/bufnetmanager/handletable.h"

extern void (*g_pfnBufnetTestHookBeforeSlotTake)();

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLETABLETESTHOOK_H

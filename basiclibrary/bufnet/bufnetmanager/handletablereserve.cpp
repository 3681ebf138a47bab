// CHandleTable::Reserve as the library has it: the free list's take with nothing between reading
// its head and exchanging it. Alone in its unit, so that a test program can link the hooked
// Reserve of handletabletesthook.cpp instead; the shipped libraries never hold that one.
#include "bufnet/bufnetmanager/handletable.h"

unsigned int CHandleTable::Reserve() {
    return TakeSlot([] {});
}

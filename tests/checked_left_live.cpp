// Leaves one chain live and ends, so that the checked build reports it at exit with the module and
// the address of the call that made it. Built twice, as a position-independent program and as one
// linked with -no-pie, for check_live_report_address.cmake, which hands that address to addr2line.
#include "bufnet/exports/bufnet.h"

volatile Handle g_hLeft = 0;

// The store after the call keeps the call from becoming a jump, so that the return address the
// export receives lies in this function.
extern "C" __attribute__((noinline)) void LeftLiveByThisFunction() {
    g_hLeft = BUFNET_New("x", 1, 0);
}

int main() {
    LeftLiveByThisFunction();
    return g_hLeft != 0 ? 0 : 1;
}

// The checked handle policy's state: its one table of live chains. Linked into the checked builds
// only; the default build has no table.
#include "bufnet/bufnetmanager/checkedhandles.h"

// Constant-initialised (CHandleTable's constructor is constexpr), so it is ready before any
// dynamic initialiser runs, and never destroyed: lookups stay valid during and after the exit
// report.
CHandleTable CCheckedHandles::s_table;

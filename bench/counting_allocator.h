// Heap allocation counting for the timed benchmark: this program replaces the global operator new
// and delete (in counting_allocator.cpp), and every implementation under test allocates through
// them, so the difference of two readings on one thread is the allocations made in between.
//
// The count is per thread and is only read and written by its own thread: no locking. An
// allocation that fails throws std::bad_alloc, as the standard operator new does.
#pragma once

// Heap allocations made so far by the calling thread.
long AllocationsOnThisThread();

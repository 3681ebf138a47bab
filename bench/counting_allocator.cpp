// The timed benchmark's global operator new and delete: malloc and free, with a count of the
// calling thread's allocations (see counting_allocator.h).
#include "counting_allocator.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long t_nAllocations = 0;

void* CountedAlloc(std::size_t nSize) {
    ++t_nAllocations;
    void* p = std::malloc(nSize == 0 ? 1 : nSize);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
}  // namespace

long AllocationsOnThisThread() {
    return t_nAllocations;
}

void* operator new(std::size_t nSize) {
    return CountedAlloc(nSize);
}
void* operator new[](std::size_t nSize) {
    return CountedAlloc(nSize);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

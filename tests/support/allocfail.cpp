#include "support/allocfail.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_nCountdown(0);
std::atomic<bool> g_bFired(false);
std::atomic<long> g_nAllocations(0);
std::atomic<long> g_nLive(0);

void* Allocate(std::size_t nSize) {
    if (g_nCountdown.load(std::memory_order_relaxed) > 0 &&
        g_nCountdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
        g_bFired.store(true);
        return nullptr;
    }
    void* p = std::malloc(nSize == 0 ? 1 : nSize);
    if (p != nullptr) {
        g_nAllocations.fetch_add(1, std::memory_order_relaxed);
        g_nLive.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

void Release(void* p) {
    if (p != nullptr) {
        g_nLive.fetch_sub(1, std::memory_order_relaxed);
        std::free(p);
    }
}

}  // namespace

namespace allocfail {

void FailAt(long nNth) {
    if (nNth > 0) {
        g_bFired.store(false);
    }
    g_nCountdown.store(nNth);
}

bool Fired() {
    return g_bFired.load();
}
long Allocations() {
    return g_nAllocations.load();
}
long Live() {
    return g_nLive.load();
}

}  // namespace allocfail

void* operator new(std::size_t nSize) {
    void* p = Allocate(nSize);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new[](std::size_t nSize) {
    void* p = Allocate(nSize);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
    return Allocate(nSize);
}
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
    return Allocate(nSize);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}

#include "support/allocfail.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace {

std::atomic<long> g_nCountdown(0);
std::atomic<bool> g_bFired(false);
std::atomic<long> g_nAllocations(0);
std::atomic<long> g_nLive(0);
std::atomic<bool> g_bTracking(false);

// The tracked blocks, by address. The map's own nodes come from malloc, so that tracking never
// recurses into the replaced operators or shows up in the counts.
template <typename T>
struct SMallocAllocator {
    typedef T value_type;
    SMallocAllocator() = default;
    template <typename U>
    SMallocAllocator(const SMallocAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = std::malloc(n * sizeof(T));
        if (p == nullptr) {
            std::abort();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <typename U>
    bool operator==(const SMallocAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const SMallocAllocator<U>&) const {
        return false;
    }
};

typedef std::map<std::uintptr_t, std::size_t, std::less<std::uintptr_t>,
                 SMallocAllocator<std::pair<const std::uintptr_t, std::size_t>>>
    BlockMap;

struct SBlocks {
    std::mutex mutex;
    BlockMap mapBlocks;
};

// Made on first use and never destroyed, so that allocations during static construction and
// destruction find it.
SBlocks& Blocks() {
    static SBlocks* s_pBlocks = new (std::malloc(sizeof(SBlocks))) SBlocks();
    return *s_pBlocks;
}

void TrackAllocation(void* p, std::size_t nSize) {
    SBlocks& blocks = Blocks();
    std::lock_guard<std::mutex> guard(blocks.mutex);
    blocks.mapBlocks[reinterpret_cast<std::uintptr_t>(p)] = nSize;
}

void TrackRelease(void* p) {
    SBlocks& blocks = Blocks();
    std::lock_guard<std::mutex> guard(blocks.mutex);
    blocks.mapBlocks.erase(reinterpret_cast<std::uintptr_t>(p));
}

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
        if (g_bTracking.load(std::memory_order_relaxed)) {
            TrackAllocation(p, nSize);
        }
    }
    return p;
}

void Release(void* p) {
    if (p != nullptr) {
        g_nLive.fetch_sub(1, std::memory_order_relaxed);
        if (g_bTracking.load(std::memory_order_relaxed)) {
            TrackRelease(p);
        }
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

void TrackBlocks(bool bOn) {
    SBlocks& blocks = Blocks();
    std::lock_guard<std::mutex> guard(blocks.mutex);
    g_bTracking.store(bOn);
    if (!bOn) {
        blocks.mapBlocks.clear();
    }
}

bool InsideLiveBlock(const void* p, long nLen) {
    std::uintptr_t nStart = reinterpret_cast<std::uintptr_t>(p);
    SBlocks& blocks = Blocks();
    std::lock_guard<std::mutex> guard(blocks.mutex);
    BlockMap::const_iterator it = blocks.mapBlocks.upper_bound(nStart);
    if (nLen < 0 || it == blocks.mapBlocks.begin()) {
        return false;
    }
    --it;
    return nStart + static_cast<std::uintptr_t>(nLen) <= it->first + it->second;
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

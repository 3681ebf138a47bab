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
std::atomic<std::size_t> g_nFiredSize(0);
std::atomic<long> g_nAllocations(0);
std::atomic<long> g_nLive(0);
std::atomic<bool> g_bTracking(false);

// The watched block and what to call when it is freed. The block is taken out of the watch by
// the one release that finds it, so the call is made once.
std::atomic<const void*> g_pWatched(nullptr);
void (*g_pfnOnRelease)(void*) = nullptr;
void* g_pReleaseContext = nullptr;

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

// Blocks of the recycled size: those handed out (so that a free can tell them) and those kept.
struct SRecycle {
    enum { MAX_BLOCKS = 256 };
    std::mutex mutex;
    void* apMade[MAX_BLOCKS];
    int nMade = 0;
    void* apKept[MAX_BLOCKS];
    int nKept = 0;
};
std::atomic<std::size_t> g_nRecycleSize(0);

SRecycle& Recycle() {
    static SRecycle* s_pRecycle = new (std::malloc(sizeof(SRecycle))) SRecycle();
    return *s_pRecycle;
}

// A kept block of nSize bytes, else a new one that is remembered as recyclable.
void* RecycledAllocate(std::size_t nSize) {
    SRecycle& recycle = Recycle();
    std::lock_guard<std::mutex> guard(recycle.mutex);
    void* p = recycle.nKept > 0 ? recycle.apKept[--recycle.nKept] : std::malloc(nSize);
    if (p != nullptr && recycle.nMade < SRecycle::MAX_BLOCKS) {
        recycle.apMade[recycle.nMade++] = p;
    }
    return p;
}

// Keeps p when it is a recyclable block; false when it is not one.
bool RecycledRelease(void* p) {
    SRecycle& recycle = Recycle();
    std::lock_guard<std::mutex> guard(recycle.mutex);
    for (int i = 0; i < recycle.nMade; ++i) {
        if (recycle.apMade[i] == p) {
            recycle.apMade[i] = recycle.apMade[--recycle.nMade];
            if (recycle.nKept < SRecycle::MAX_BLOCKS) {
                recycle.apKept[recycle.nKept++] = p;
            } else {
                std::free(p);
            }
            return true;
        }
    }
    return false;
}

void* Allocate(std::size_t nSize) {
    if (g_nCountdown.load(std::memory_order_relaxed) > 0 &&
        g_nCountdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
        g_nFiredSize.store(nSize);
        g_bFired.store(true);
        return nullptr;
    }
    std::size_t nRecycleSize = g_nRecycleSize.load(std::memory_order_relaxed);
    void* p = nRecycleSize != 0 && nSize == nRecycleSize ? RecycledAllocate(nSize)
                                                         : std::malloc(nSize == 0 ? 1 : nSize);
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
        const void* pWatched = p;
        if (g_pWatched.load(std::memory_order_relaxed) == p &&
            g_pWatched.compare_exchange_strong(pWatched, nullptr, std::memory_order_acquire)) {
            g_pfnOnRelease(g_pReleaseContext);
        }
        g_nLive.fetch_sub(1, std::memory_order_relaxed);
        if (g_bTracking.load(std::memory_order_relaxed)) {
            TrackRelease(p);
        }
        if (g_nRecycleSize.load(std::memory_order_relaxed) != 0 && RecycledRelease(p)) {
            return;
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
unsigned long FiredSize() {
    return static_cast<unsigned long>(g_nFiredSize.load());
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

void WatchRelease(const void* p, void (*pfnOnRelease)(void* pContext), void* pContext) {
    g_pWatched.store(nullptr);
    g_pfnOnRelease = pfnOnRelease;
    g_pReleaseContext = pContext;
    // Publishes the function and its context with the block that the release compares.
    g_pWatched.store(pfnOnRelease != nullptr ? p : nullptr, std::memory_order_release);
}

void RecycleSize(unsigned long nSize) {
    SRecycle& recycle = Recycle();
    std::lock_guard<std::mutex> guard(recycle.mutex);
    g_nRecycleSize.store(nSize);
    if (nSize == 0) {
        for (int i = 0; i < recycle.nKept; ++i) {
            std::free(recycle.apKept[i]);
        }
        recycle.nKept = 0;
        recycle.nMade = 0;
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

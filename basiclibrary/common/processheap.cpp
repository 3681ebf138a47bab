// Windows: every form of the global operator new and delete, replaced so that all memory of the
// module it is linked into comes from and goes back to the process heap (GetProcessHeap).
//
// Linked into Bufnet.dll, so that the entries BUFNET_GetContent appends to a caller's container
// are process-heap blocks: an MSVC-built caller releases them with its runtime's ordinary delete,
// which frees into the process heap, while MinGW's runtime allocates from a heap of its own that
// the caller's delete cannot free into. Also linked into this project's MinGW-built programs that
// call Bufnet.dll, so that they release those entries into the same heap.
//
// The replacement keeps the standard behaviour: a failed allocation calls the new-handler while
// one is installed and then throws std::bad_alloc (the nothrow forms give null); new of 0 bytes
// gives a unique block. Alignments above the heap's 16 bytes are served from a larger block, with
// the heap block's address kept just before the aligned one. A block that the process heap
// refuses to take back was not allocated here, or the heap is damaged: the process is ended,
// because going on would leak or corrupt memory silently.
//
// With BASIC_PROCESS_HEAP_TEST_FAILURES defined (a test build only, never installed) setting the
// environment variable BUFNET_TEST_FAIL_ALLOCATION to k makes the k-th allocation from then on
// fail as if the heap were exhausted.
#if defined(_WIN32)

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(BASIC_PROCESS_HEAP_TEST_FAILURES)
#include <atomic>
#endif

namespace {

const std::size_t kHeapAlignment = 16;

#if defined(BASIC_PROCESS_HEAP_TEST_FAILURES)
// True for the allocation that BUFNET_TEST_FAIL_ALLOCATION names. The variable is read at every
// allocation; each new value k restarts the count, with the allocation that reads it as the
// first, and the k-th fails. Meant for one thread.
bool FailThisAllocation() {
    static std::atomic<long> s_nSeen(0);
    static std::atomic<long> s_nLeft(0);
    char szValue[32] = {};
    DWORD nLen = GetEnvironmentVariableA("BUFNET_TEST_FAIL_ALLOCATION", szValue,
                                         static_cast<DWORD>(sizeof(szValue)));
    long nFailAt = nLen > 0 && nLen < sizeof(szValue) ? std::strtol(szValue, nullptr, 10) : 0L;
    if (nFailAt != s_nSeen.load()) {
        s_nSeen.store(nFailAt);
        s_nLeft.store(nFailAt);
    }
    return s_nLeft.load() > 0 && s_nLeft.fetch_sub(1) == 1;
}
#endif

// A block of nSize bytes from the process heap, trying again after each call of the new-handler;
// null when there is none and no new-handler. A throwing new-handler's exception passes.
void* HeapAllocate(std::size_t nSize) {
#if defined(BASIC_PROCESS_HEAP_TEST_FAILURES)
    if (FailThisAllocation()) {
        return nullptr;
    }
#endif
    if (nSize == 0) {
        nSize = 1;
    }
    for (;;) {
        void* p = HeapAlloc(GetProcessHeap(), 0, nSize);
        if (p != nullptr) {
            return p;
        }
        std::new_handler pfnHandler = std::get_new_handler();
        if (pfnHandler == nullptr) {
            return nullptr;
        }
        pfnHandler();
    }
}

void HeapRelease(void* p) noexcept {
    if (p != nullptr && !HeapFree(GetProcessHeap(), 0, p)) {
        std::abort();
    }
}

void* AlignedAllocate(std::size_t nSize, std::align_val_t nAlign) {
    std::size_t nAlignment = static_cast<std::size_t>(nAlign);
    if (nAlignment <= kHeapAlignment) {
        return HeapAllocate(nSize);
    }
    if (nSize > SIZE_MAX - nAlignment - sizeof(void*)) {
        return nullptr;
    }
    void* pBlock = HeapAllocate(nSize + nAlignment + sizeof(void*));
    if (pBlock == nullptr) {
        return nullptr;
    }
    std::uintptr_t nFirst = reinterpret_cast<std::uintptr_t>(pBlock) + sizeof(void*);
    void* pAligned = reinterpret_cast<void*>((nFirst + nAlignment - 1) & ~(nAlignment - 1));
    static_cast<void**>(pAligned)[-1] = pBlock;
    return pAligned;
}

void AlignedRelease(void* p, std::align_val_t nAlign) noexcept {
    if (p == nullptr) {
        return;
    }
    if (static_cast<std::size_t>(nAlign) <= kHeapAlignment) {
        HeapRelease(p);
    } else {
        HeapRelease(static_cast<void**>(p)[-1]);
    }
}

// The plain forms are the aligned ones at the heap's own alignment, which AlignedAllocate serves
// straight from the heap.
const std::align_val_t kPlainAlign = static_cast<std::align_val_t>(kHeapAlignment);

void* NewOrThrow(std::size_t nSize, std::align_val_t nAlign = kPlainAlign) {
    void* p = AlignedAllocate(nSize, nAlign);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* NewOrNull(std::size_t nSize, std::align_val_t nAlign = kPlainAlign) noexcept {
    try {
        return AlignedAllocate(nSize, nAlign);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t nSize) {
    return NewOrThrow(nSize);
}
void* operator new[](std::size_t nSize) {
    return NewOrThrow(nSize);
}
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
    return NewOrNull(nSize);
}
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
    return NewOrNull(nSize);
}
void* operator new(std::size_t nSize, std::align_val_t nAlign) {
    return NewOrThrow(nSize, nAlign);
}
void* operator new[](std::size_t nSize, std::align_val_t nAlign) {
    return NewOrThrow(nSize, nAlign);
}
void* operator new(std::size_t nSize, std::align_val_t nAlign, const std::nothrow_t&) noexcept {
    return NewOrNull(nSize, nAlign);
}
void* operator new[](std::size_t nSize, std::align_val_t nAlign, const std::nothrow_t&) noexcept {
    return NewOrNull(nSize, nAlign);
}

void operator delete(void* p) noexcept {
    HeapRelease(p);
}
void operator delete[](void* p) noexcept {
    HeapRelease(p);
}
void operator delete(void* p, std::size_t) noexcept {
    HeapRelease(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    HeapRelease(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    HeapRelease(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    HeapRelease(p);
}
void operator delete(void* p, std::align_val_t nAlign) noexcept {
    AlignedRelease(p, nAlign);
}
void operator delete[](void* p, std::align_val_t nAlign) noexcept {
    AlignedRelease(p, nAlign);
}
void operator delete(void* p, std::size_t, std::align_val_t nAlign) noexcept {
    AlignedRelease(p, nAlign);
}
void operator delete[](void* p, std::size_t, std::align_val_t nAlign) noexcept {
    AlignedRelease(p, nAlign);
}
void operator delete(void* p, std::align_val_t nAlign, const std::nothrow_t&) noexcept {
    AlignedRelease(p, nAlign);
}
void operator delete[](void* p, std::align_val_t nAlign, const std::nothrow_t&) noexcept {
    AlignedRelease(p, nAlign);
}

#endif  // _WIN32

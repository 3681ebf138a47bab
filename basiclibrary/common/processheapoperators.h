// Every form of the global operator new and delete, taking all memory of the module from the
// process heap (GetProcessHeap); processheap.cpp says which modules link it and why. Windows only.
//
// For the one unit of a module that defines the operators: that unit first defines, in an unnamed
// namespace, a class CProcessHeapFailures with `static bool FailThisAllocation()`, which is true
// for an allocation that is to fail as if the heap were exhausted, and then includes this header
// (processheap.cpp: none fails; processheap_testfailures.cpp: the test DLL's switch).
//
// The replacement keeps the standard behaviour: a failed allocation calls the new-handler while
// one is installed and then throws std::bad_alloc (the nothrow forms give null); new of 0 bytes
// gives a unique block. Alignments above the heap's 16 bytes are served from a larger block, with
// the heap block's address kept just before the aligned one. A block that the process heap
// refuses to take back was not allocated here, or the heap is damaged: the process is ended,
// because going on would leak or corrupt memory silently.
#ifndef BASICLIBRARY_COMMON_PROCESSHEAPOPERATORS_H
#define BASICLIBRARY_COMMON_PROCESSHEAPOPERATORS_H

#if !defined(_WIN32)
#error "the process heap's operators are for Windows only"
#endif

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

const std::size_t kHeapAlignment = 16;

// A block of nSize bytes from the process heap, trying again after each call of the new-handler;
// null when there is none and no new-handler. A throwing new-handler's exception passes.
void* HeapAllocate(std::size_t nSize) {
    if (CProcessHeapFailures::FailThisAllocation()) {
        return nullptr;
    }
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

#endif  // BASICLIBRARY_COMMON_PROCESSHEAPOPERATORS_H

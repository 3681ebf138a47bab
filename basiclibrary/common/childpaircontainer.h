// CChildPairContainer<T1, T2>: a list of (T1, T2) pairs, shared in layout between Bufnet and the
// modules that call it.
//
// The caller constructs, owns and destroys the container; Bufnet only appends to it (segment lists
// from BUFNET_GetContent). Because both sides compile this template on their own, the layout is
// fixed and must not change:
//   - the object begins with a 32-bit count of entries, then a pointer to the sentinel entry;
//   - entries form a circular doubly linked list through the sentinel (an empty container's
//     sentinel points at itself both ways);
//   - each entry holds, in order: next pointer, previous pointer, first value, second value.
// Entries (and the sentinel) are allocated one at a time and released by whichever side holds
// them, so both sides must allocate from the same heap:
//   - Windows, in a module that calls Bufnet.dll and is built by MinGW-w64: straight from the
//     process heap (HeapAlloc and HeapFree on GetProcessHeap()). Bufnet.dll's memory comes from
//     the process heap, and MinGW's runtime allocates from a heap of its own, so a MinGW caller's
//     ordinary delete could not release the entries BUFNET_GetContent appends; this way it needs
//     nothing but this header.
//   - Everywhere else (Bufnet itself, callers that link it statically, MSVC-built callers, whose
//     runtime allocates from the process heap): the ordinary operator new and delete.
// A failed allocation throws std::bad_alloc either way. Not thread-safe: one thread at a time may
// use a container.
#ifndef BASICLIBRARY_COMMON_CHILDPAIRCONTAINER_H
#define BASICLIBRARY_COMMON_CHILDPAIRCONTAINER_H

#include <cstddef>
#include <iterator>

#if defined(__MINGW32__) && !defined(BUFNET_BUILDING) && !defined(BUFNET_STATIC)
#define BASIC_CONTAINER_PROCESS_HEAP 1
#include <new>
// The three kernel32 functions, declared exactly as <windows.h> declares them, so that this
// header does not pull in the Windows headers and either may come first.
extern "C" {
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* hHeap, unsigned long dwFlags,
                                                unsigned long long dwBytes);
__declspec(dllimport) int __stdcall HeapFree(void* hHeap, unsigned long dwFlags, void* lpMem);
}
#endif

template <typename T1, typename T2>
class CChildPairContainer {
public:
    struct SEntry {
        SEntry* pNext;
        SEntry* pPrev;
        T1 first;
        T2 second;
    };

    class const_iterator {
    public:
        typedef std::bidirectional_iterator_tag iterator_category;
        typedef SEntry value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const SEntry* pointer;
        typedef const SEntry& reference;

        explicit const_iterator(const SEntry* pEntry = nullptr) : m_pEntry(pEntry) {}
        reference operator*() const { return *m_pEntry; }
        pointer operator->() const { return m_pEntry; }
        const_iterator& operator++() {
            m_pEntry = m_pEntry->pNext;
            return *this;
        }
        const_iterator& operator--() {
            m_pEntry = m_pEntry->pPrev;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_pEntry == other.m_pEntry; }
        bool operator!=(const const_iterator& other) const { return m_pEntry != other.m_pEntry; }

    private:
        const SEntry* m_pEntry;
    };

    // Makes the sentinel; may throw std::bad_alloc.
    CChildPairContainer() : m_nCount(0), m_pHead(NewEntry(SEntry())) {
        m_pHead->pNext = m_pHead;
        m_pHead->pPrev = m_pHead;
    }

    // Frees every entry and the sentinel.
    ~CChildPairContainer() {
        Clear();
        DeleteEntry(m_pHead);
    }

    CChildPairContainer(const CChildPairContainer&) = delete;
    CChildPairContainer& operator=(const CChildPairContainer&) = delete;

    // Appends one entry holding copies of the values. If the entry cannot be allocated,
    // std::bad_alloc leaves before anything in the container changes.
    void PushBack(const T1& first, const T2& second) {
        SEntry* pEntry = NewEntry(SEntry{m_pHead, m_pHead->pPrev, first, second});
        m_pHead->pPrev->pNext = pEntry;
        m_pHead->pPrev = pEntry;
        ++m_nCount;
    }

    // Frees every entry; the container is then empty and still usable.
    void Clear() {
        SEntry* pEntry = m_pHead->pNext;
        while (pEntry != m_pHead) {
            SEntry* pNext = pEntry->pNext;
            DeleteEntry(pEntry);
            pEntry = pNext;
        }
        m_pHead->pNext = m_pHead;
        m_pHead->pPrev = m_pHead;
        m_nCount = 0;
    }

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    const_iterator begin() const { return const_iterator(m_pHead->pNext); }
    const_iterator end() const { return const_iterator(m_pHead); }

private:
    // One entry, a copy of entry; std::bad_alloc when there is no memory for it.
    static SEntry* NewEntry(const SEntry& entry) {
#if defined(BASIC_CONTAINER_PROCESS_HEAP)
        void* pBlock = HeapAlloc(GetProcessHeap(), 0, sizeof(SEntry));
        if (pBlock == nullptr) {
            throw std::bad_alloc();
        }
        try {
            return new (pBlock) SEntry(entry);
        } catch (...) {
            HeapFree(GetProcessHeap(), 0, pBlock);
            throw;
        }
#else
        return new SEntry(entry);
#endif
    }

    static void DeleteEntry(SEntry* pEntry) {
#if defined(BASIC_CONTAINER_PROCESS_HEAP)
        pEntry->~SEntry();
        HeapFree(GetProcessHeap(), 0, pEntry);
#else
        delete pEntry;
#endif
    }

    int m_nCount;     // entries, not counting the sentinel
    SEntry* m_pHead;  // the sentinel; carries no values
};

#endif  // BASICLIBRARY_COMMON_CHILDPAIRCONTAINER_H

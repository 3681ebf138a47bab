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
// Entries are allocated one at a time with the ordinary operator new and released with the
// matching delete. Not thread-safe: one thread at a time may use a container.
#ifndef BASICLIBRARY_COMMON_CHILDPAIRCONTAINER_H
#define BASICLIBRARY_COMMON_CHILDPAIRCONTAINER_H

#include <cstddef>
#include <iterator>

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
    CChildPairContainer() : m_nCount(0), m_pHead(new SEntry()) {
        m_pHead->pNext = m_pHead;
        m_pHead->pPrev = m_pHead;
    }

    // Frees every entry and the sentinel.
    ~CChildPairContainer() {
        Clear();
        delete m_pHead;
    }

    CChildPairContainer(const CChildPairContainer&) = delete;
    CChildPairContainer& operator=(const CChildPairContainer&) = delete;

    // Appends one entry holding copies of the values. If the entry cannot be allocated,
    // std::bad_alloc leaves before anything in the container changes.
    void PushBack(const T1& first, const T2& second) {
        SEntry* pEntry = new SEntry{m_pHead, m_pHead->pPrev, first, second};
        m_pHead->pPrev->pNext = pEntry;
        m_pHead->pPrev = pEntry;
        ++m_nCount;
    }

    // Frees every entry; the container is then empty and still usable.
    void Clear() {
        SEntry* pEntry = m_pHead->pNext;
        while (pEntry != m_pHead) {
            SEntry* pNext = pEntry->pNext;
            delete pEntry;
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
    int m_nCount;     // entries, not counting the sentinel
    SEntry* m_pHead;  // the sentinel; carries no values
};

#endif  // BASICLIBRARY_COMMON_CHILDPAIRCONTAINER_H

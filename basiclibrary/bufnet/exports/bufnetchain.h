// CBufnetChain: owns one reference on a Bufnet chain, for C++ callers.
//
// A CBufnetChain holds either no chain (IsNull) or exactly one reference on one chain, and gives
// that reference back when it is destroyed, reset or assigned over. It is move-only: moving hands
// the reference on and leaves the source null. Another reference on the same chain is taken only
// on purpose, with AddReference; a second chain that shares the segments is made with Copy.
//
// Every call is an inline wrapper over the exports of bufnet.h: this header adds no exported
// symbol, and no behaviour beyond owning the reference (plus Split, ToString and GetSegments, which
// are short compositions of exports). Results are the exports' own: false, a null chain or a
// count 0 tell a failure, and a failed call leaves the chain as it was. Calls on a null chain pass
// handle 0 to the exports, which refuse it; AddReference, Split, Reset and the destructor do not
// call the library for a null chain.
//
// Exceptions. Nothing here throws of its own. std::bad_alloc can leave FromBytes, ZeroFilled,
// Copy, Append, Prepend, TruncateFront, TruncateBack, Split, GetSegments and ToString, when a small
// bookkeeping allocation fails inside the library or the returned container cannot be allocated;
// the chains involved are then unchanged and no reference is lost. GetLength and Memcpy can throw
// it only as the process's very first call into the library (when the library's manager object
// cannot be allocated). The constructors, moves, destructor, Reset, Release, Swap and AddReference
// never throw: they reach the library only for a chain it has already made.
//
// Threads. A CBufnetChain object is thread-compatible: one thread at a time may use one object.
// Different objects, even on the same chain, may be used by different threads at once, as the
// exports allow. Split and ToString make more than one call: if another thread changes the same
// chain in between, Split may cut elsewhere and ToString may give fewer bytes (every chain stays
// valid). Split a chain only while no other thread changes it.
//
//   CBufnetChain chain = CBufnetChain::FromBytes(pBytes, nLen, 4096);  // one reference, owned
//   chain.Append(pMore, nMoreLen, 4096);
//   CBufnetChain head = chain.Split(16);  // first 16 bytes, no byte copied
//   // both references are given back when chain and head go out of scope
#ifndef BASICLIBRARY_BUFNET_EXPORTS_BUFNETCHAIN_H
#define BASICLIBRARY_BUFNET_EXPORTS_BUFNETCHAIN_H

#include <string>
#include <utility>
#include <vector>

#include "bufnet/exports/bufnet.h"

class CBufnetChain {
public:
    // One segment as the chain holds it: its bytes and their count. Valid as bufnet.h says for
    // BUFNET_GetContent: while the chain keeps the segment.
    typedef std::pair<const BYTE*, int> SegmentType;
    typedef std::vector<SegmentType> SegmentList;

    // No chain.
    CBufnetChain() noexcept : m_hBlock(0) {}

    // Takes over one reference that the caller owns on hBlock (0 gives a null chain).
    static CBufnetChain Adopt(Handle hBlock) noexcept { return CBufnetChain(hBlock); }

    // A new chain holding a copy of nDataLen bytes, in one segment with room for nMemLen bytes
    // when that is larger. Null when nDataLen is 0 or negative or the chain cannot be made.
    static CBufnetChain FromBytes(const void* pDataBuf, int nDataLen, int nMemLen = 0) {
        return CBufnetChain(BUFNET_New(pDataBuf, nDataLen, nMemLen));
    }

    // A new chain of nLen zero bytes in one segment. When ppBuf is given it receives that
    // segment's buffer, to be filled in place before the chain is shared. Null, with *ppBuf
    // unchanged, when nLen is 0 or negative or the segment cannot be made.
    static CBufnetChain ZeroFilled(int nLen, BYTE** ppBuf = nullptr) {
        void* pBuf = nullptr;
        CBufnetChain chain(BUFNET_NewNoData(pBuf, nLen));
        if (!chain.IsNull() && ppBuf != nullptr) {
            *ppBuf = static_cast<BYTE*>(pBuf);
        }
        return chain;
    }

    // Gives the reference back.
    ~CBufnetChain() {
        if (m_hBlock != 0) {
            BUFNET_Delete(m_hBlock);
        }
    }

    CBufnetChain(const CBufnetChain&) = delete;
    CBufnetChain& operator=(const CBufnetChain&) = delete;

    // Moves the reference; other is null afterwards.
    CBufnetChain(CBufnetChain&& other) noexcept : m_hBlock(other.Release()) {}

    // Gives back this object's reference and moves other's in. Assigning an object to itself
    // changes nothing.
    CBufnetChain& operator=(CBufnetChain&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    void Swap(CBufnetChain& other) noexcept { std::swap(m_hBlock, other.m_hBlock); }

    // ---- Ownership. ----

    bool IsNull() const noexcept { return m_hBlock == 0; }
    Handle GetHandle() const noexcept { return m_hBlock; }

    // One more reference on the same chain, owned by the result (which sees every later change
    // made through this object). Null for a null chain.
    CBufnetChain AddReference() const noexcept {
        if (m_hBlock == 0) {
            return CBufnetChain();
        }
        BUFNET_AddReference(m_hBlock, 0);
        return CBufnetChain(m_hBlock);
    }

    // Gives the reference back and takes over hBlock's (0: the object becomes null).
    void Reset(Handle hBlock = 0) noexcept {
        Handle hOld = m_hBlock;
        m_hBlock = hBlock;
        if (hOld != 0) {
            BUFNET_Delete(hOld);
        }
    }

    // Hands the reference to the caller, who must give it back; the object becomes null.
    Handle Release() noexcept {
        Handle hBlock = m_hBlock;
        m_hBlock = 0;
        return hBlock;
    }

    // A new chain that shares every segment of this one; no byte is copied. Null for a null
    // chain.
    CBufnetChain Copy() const { return CBufnetChain(BUFNET_NewCopyFrom(m_hBlock)); }

    // ---- Adding bytes and chains. ----

    // Copies nDataLen bytes to the back; with nMemLen the bytes first fill the spare room of the
    // last segment and the rest go into one new segment with room for nMemLen bytes.
    bool Append(const void* pDataBuf, int nDataLen, int nMemLen = 0) {
        return BUFNET_Appending(m_hBlock, pDataBuf, nDataLen, nMemLen);
    }

    // Copies nDataLen bytes into a new first segment.
    bool Prepend(const void* pDataBuf, int nDataLen) {
        return BUFNET_Prepend(m_hBlock, pDataBuf, nDataLen);
    }

    // Puts every segment of src, shared, behind (Append) or in front of (Prepend) this chain's;
    // src keeps its own. src may be this object: the chain then holds its segments twice.
    bool Append(const CBufnetChain& src) { return BUFNET_Appending(m_hBlock, src.m_hBlock); }
    bool Prepend(const CBufnetChain& src) { return BUFNET_Prepend(m_hBlock, src.m_hBlock); }

    // ---- Reading. ----

    // The length in bytes; 0 for a null chain.
    int GetLength() const { return BUFNET_GetLength(m_hBlock); }

    // Copies min(length, nDstLen) bytes from the start, or up to nDstLen bytes from nOffset, into
    // pDstBuf and gives the count.
    int Memcpy(BYTE* pDstBuf, int nDstLen) const {
        return BUFNET_Memcpy(m_hBlock, pDstBuf, nDstLen);
    }
    int Memcpy(int nOffset, BYTE* pDstBuf, int nDstLen) const {
        return BUFNET_Memcpy(m_hBlock, nOffset, pDstBuf, nDstLen);
    }

    // The bytes as one copy; empty for a null chain.
    std::string ToString() const {
        std::string strBytes(static_cast<size_t>(GetLength()), '\0');
        if (!strBytes.empty()) {
            BYTE* pDst = reinterpret_cast<BYTE*>(&strBytes[0]);
            strBytes.resize(static_cast<size_t>(Memcpy(pDst, static_cast<int>(strBytes.size()))));
        }
        return strBytes;
    }

    // Replaces the contents of vecSegments with one (pointer, length) pair per segment, first to
    // last, without copying a byte. False (and vecSegments empty) for a null chain.
    bool GetSegments(SegmentList& vecSegments) const {
        vecSegments.clear();
        CChildPairContainer<BYTE*, int> listContent;
        if (!BUFNET_GetContent(m_hBlock, listContent)) {
            return false;
        }
        vecSegments.reserve(static_cast<size_t>(listContent.GetCount()));
        for (const auto& entry : listContent) {
            vecSegments.emplace_back(entry.first, entry.second);
        }
        return true;
    }

    // ---- Cutting. No byte is copied. ----

    // Removes the first nTruncLen bytes; false when the chain held fewer (it is then empty).
    bool TruncateFront(unsigned int nTruncLen) { return BUFNET_TruncateFront(m_hBlock, nTruncLen); }

    // Removes the last min(nTruncLen, length) bytes.
    bool TruncateBack(unsigned int nTruncLen) { return BUFNET_TruncateBack(m_hBlock, nTruncLen); }

    // Removes the first min(nLen, length) bytes from this chain and gives them as a new chain
    // that shares their segments: a copy, cut at the back, then this chain cut at the front. The
    // result is an empty (not null) chain for nLen 0 or an empty chain, and null for a null chain.
    // If std::bad_alloc leaves, this chain is unchanged.
    CBufnetChain Split(unsigned int nLen) {
        if (m_hBlock == 0) {
            return CBufnetChain();
        }
        const unsigned int nHave = static_cast<unsigned int>(GetLength());
        const unsigned int nTake = nLen < nHave ? nLen : nHave;
        CBufnetChain head = Copy();
        if (head.IsNull() || !head.TruncateBack(nHave - nTake) || !TruncateFront(nTake)) {
            return CBufnetChain();
        }
        return head;
    }

private:
    explicit CBufnetChain(Handle hBlock) noexcept : m_hBlock(hBlock) {}

    Handle m_hBlock;  // the chain this object holds one reference on, or 0
};

#endif  // BASICLIBRARY_BUFNET_EXPORTS_BUFNETCHAIN_H

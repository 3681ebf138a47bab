// CMemNode: a data node, a reference-counted segment that owns one byte buffer, and the base of
// the slice (CRefMemNode). The picture at the top of memblock.h shows both among the chains that
// hold them, with the rules they keep: which bytes are valid, who fills the spare room, who holds
// a reference, which lock covers a node.
//
// AddReference and DecReference may come from any thread. The count saturates at 2147483647, as a
// chain's does (CAtomicCounter), because a node can reach it: every place in a chain's list holds
// one reference and takes a list entry of 24 bytes (32 from the heap), so 2^31 places take 64 GiB,
// which a large 64-bit machine has. (One chain holds at most 2147483647 places, each at least one
// byte of its length; a second chain or a slice makes up the rest.)
//
// Allocation failure of the buffer is caught in the constructor and reported through the host; the
// node is then made without a buffer (HasBuffer() is false) and must not enter a chain. Building a
// node from missing bytes (a null source) ends the process.
#ifndef BASICLIBRARY_BUFNET_MEMNODE_MEMNODE_H
#define BASICLIBRARY_BUFNET_MEMNODE_MEMNODE_H

#include <cstring>

#include "bufnet/memnode/lengths.h"
#include "common/atomiccounter.h"
#include "common/diagnostics.h"
#include "common/platform.h"
#include "common/types.h"

class CRefMemNode;

class CMemNode {
public:
    // Count 0, no buffer, both lengths 0. Only the slice node is built on it.
    CMemNode() : m_Reference(0), m_pBuf(nullptr), m_nBufLen(0), m_nDataLen(0) {}

    // A node for the caller to fill in place: count 0, nBufLen valid bytes, all zero. The creator
    // takes the first reference with AddReference.
    explicit CMemNode(TNodeLen nBufLen);

    // A node holding a copy of nDataLen bytes, with a capacity of nMemLen when that is larger
    // (a reserve of 0, a smaller or a negative one gives exactly nDataLen). Count 1: the reference
    // belongs to the creator. A null pDataBuf ends the process.
    CMemNode(const BYTE* pDataBuf, TNodeLen nDataLen, TNodeLen nMemLen);

    CMemNode(const CMemNode&) = delete;
    CMemNode& operator=(const CMemNode&) = delete;

    // Frees the buffer, if any.
    virtual ~CMemNode() { delete[] m_pBuf; }

    // Adds one reference; returns the new count. One atomic increment. The count saturates
    // (CAtomicCounter): once at 2147483647 it stays there, and the node is never freed. The first
    // call past the limit reports it once, naming the node and the address of its first byte,
    // which is what a caller sees of it (the segment pointer of a content read).
    tint32 AddReference() {
        return m_Reference.Increment([this] {
            BASIC_REPORT_ABNORMAL(
                "node %p (its bytes at %p): its reference count stays at %d, and the node is kept "
                "for the life of the process",
                static_cast<const void*>(this), static_cast<const void*>(m_pBuf),
                static_cast<int>(CAtomicCounter::LIMIT));
        });
    }

    // Gives back one reference; returns the new count. At exactly 0 the node is destroyed (for a
    // slice, together with every level below it that this was the last holder of). Any other
    // count costs one atomic decrement: only the last holder's call goes out of line.
    tint32 DecReference() {
        tint32 nNewCount = m_Reference.Decrement();
        if (BASIC_UNLIKELY(nNewCount == 0)) {
            Release();
        }
        return nNewCount;
    }

    // Copies as many of the nDataLen bytes as fit into the spare room, behind the valid bytes, and
    // returns how many it took (0 for a full node or a slice). Never allocates.
    TNodeLen AppendData(const BYTE* pDataBuf, TNodeLen nDataLen) {
        if (m_nBufLen <= m_nDataLen || nDataLen <= 0) {
            return 0;
        }
        TNodeLen nSpare = m_nBufLen - m_nDataLen;
        TNodeLen nTaken = nSpare < nDataLen ? nSpare : nDataLen;
        std::memcpy(m_pBuf + m_nDataLen, pDataBuf, static_cast<size_t>(nTaken));
        m_nDataLen += nTaken;
        return nTaken;
    }

    // Whether nDataLen (at least 1) bytes fit into the spare room; the intake's fast path, for a
    // node in a chain. A slice has no spare room (capacity 0); a node without buffer never enters
    // a chain, so its buffer need not be tested here.
    bool FitsInSpare(TNodeLen nDataLen) const { return nDataLen <= m_nBufLen - m_nDataLen; }
    // Makes the next nDataLen bytes of the spare room valid and gives their address, for the
    // caller to fill before anyone reads them (under the chain's lock).
    BYTE* TakeSpare(TNodeLen nDataLen) {
        BYTE* pDst = m_pBuf + m_nDataLen;
        m_nDataLen += nDataLen;
        return pDst;
    }

    BYTE* GetBuf() const { return m_pBuf; }
    TNodeLen GetDataLen() const { return m_nDataLen; }

    // Bytes that AppendData would still take; 0 for a full node, a slice or a node without buffer.
    TNodeLen GetSpareLen() const {
        if (m_pBuf == nullptr || m_nBufLen <= m_nDataLen) {
            return 0;
        }
        return m_nBufLen - m_nDataLen;
    }

    // The current count: exact only where no other thread can change it.
    tint32 GetReference() const { return m_Reference.Get(); }

    // False only for a node whose buffer could not be allocated.
    bool HasBuffer() const { return m_pBuf != nullptr || m_nBufLen == 0; }

    // Ends the process with the null-source message unless pDataBuf is set. Intake calls it before
    // any byte moves, so that a null source is refused whether or not a node would be made.
    static void CheckSource(const void* pDataBuf) {
        if (pDataBuf == nullptr) {
            AbortNullSource();
        }
    }

protected:
    // The library's own tests start counts near the limit through it; it is defined in test code
    // alone.
    friend class CCountTestAccess;

    // Writes the null-source message and ends the process.
    [[noreturn]] static void AbortNullSource();

    // For a node whose count has just reached 0: destroys it and, below a slice, every level that
    // this was the last holder of. The levels are walked in a loop, so a stack of slices of any
    // depth is released without recursion. The released slices are destroyed last, after the
    // data node at the bottom and from the innermost out, so the freed buffer does not follow a
    // run of small freed objects (the order is not observable through the exports).
    void Release();

    // One level of Release, count already 0. A data node destroys itself and gives null. A slice
    // clears its view, gives its source (null when unbound) for the caller to release, and puts
    // itself at the front of pReleased for the caller to destroy afterwards.
    virtual CMemNode* ReleaseStep(CRefMemNode*& pReleased);

    // Counting and the buffer. For a slice, m_pBuf points into its source's view; m_nBufLen is 0.
    CAtomicCounter m_Reference;
    BYTE* m_pBuf;
    TNodeLen m_nBufLen;
    TNodeLen m_nDataLen;
};

#endif  // BASICLIBRARY_BUFNET_MEMNODE_MEMNODE_H

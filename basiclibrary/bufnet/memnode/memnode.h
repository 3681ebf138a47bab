// CMemNode: a reference-counted segment that owns one byte buffer.
//
// A node's valid bytes are the first GetDataLen() bytes of GetBuf(); the rest of the buffer, up to
// its capacity, is spare room that AppendData fills. The count is atomic: AddReference and
// DecReference may come from any thread, and the DecReference that reaches 0 destroys the node on
// that thread, freeing its buffer. A node has no lock of its own: its bytes and lengths are covered
// by the lock of the chain through which they are reached.
//
// Allocation failure of the buffer is caught in the constructor and reported through the host; the
// node is then made without a buffer (HasBuffer() is false) and must not enter a chain. Building a
// node from missing bytes (a null source) ends the process.
#ifndef BASICLIBRARY_BUFNET_MEMNODE_MEMNODE_H
#define BASICLIBRARY_BUFNET_MEMNODE_MEMNODE_H

#include <cstring>

#include "common/atomiccounter.h"
#include "common/types.h"

class CMemNode {
public:
    // Count 0, no buffer, both lengths 0. Only the slice node is built on it.
    CMemNode();

    // A node for the caller to fill in place: count 0, nBufLen valid bytes, all zero. The creator
    // takes the first reference with AddReference.
    explicit CMemNode(tint32 nBufLen);

    // A node holding a copy of nDataLen bytes, with a capacity of nMemLen when that is larger
    // (a reserve of 0, a smaller or a negative one gives exactly nDataLen). Count 1: the reference
    // belongs to the creator. A null pDataBuf ends the process.
    CMemNode(const BYTE* pDataBuf, tint32 nDataLen, tint32 nMemLen);

    CMemNode(const CMemNode&) = delete;
    CMemNode& operator=(const CMemNode&) = delete;

    // Frees the buffer, if any.
    virtual ~CMemNode();

    // Adds one reference; returns the new count.
    virtual tint32 AddReference();

    // Gives back one reference; returns the new count. At exactly 0 the node is destroyed (for a
    // slice, together with every level below it that this was the last holder of).
    virtual tint32 DecReference();

    // Copies as many of the nDataLen bytes as fit into the spare room, behind the valid bytes, and
    // returns how many it took (0 for a full node or a slice). Never allocates.
    tint32 AppendData(const BYTE* pDataBuf, tint32 nDataLen) {
        if (m_nBufLen <= m_nDataLen || nDataLen <= 0) {
            return 0;
        }
        tint32 nSpare = m_nBufLen - m_nDataLen;
        tint32 nTaken = nSpare < nDataLen ? nSpare : nDataLen;
        std::memcpy(m_pBuf + m_nDataLen, pDataBuf, static_cast<size_t>(nTaken));
        m_nDataLen += nTaken;
        return nTaken;
    }

    BYTE* GetBuf() const { return m_pBuf; }
    tint32 GetDataLen() const { return m_nDataLen; }

    // Bytes that AppendData would still take; 0 for a full node, a slice or a node without buffer.
    tint32 GetSpareLen() const {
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
    // Writes the null-source message and ends the process.
    [[noreturn]] static void AbortNullSource();

    // Gives back one reference as one step of a release: returns the node below this one whose
    // reference must be given back next (a slice's source once the slice is gone), else null.
    // Walking these steps in a loop releases a stack of slices of any depth without recursion.
    virtual CMemNode* ReleaseStep(tint32& nNewCount);

    // Counting and the buffer. For a slice, m_pBuf views another node's buffer, m_nBufLen is 0.
    CAtomicCounter m_Reference;
    BYTE* m_pBuf;
    tint32 m_nBufLen;
    tint32 m_nDataLen;
};

#endif  // BASICLIBRARY_BUFNET_MEMNODE_MEMNODE_H

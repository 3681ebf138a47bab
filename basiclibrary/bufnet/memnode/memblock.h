// CMemBlock: a chain, the object behind every handle.
//
// The data, as two chains hold it after B = New("0123456789", 10, 0), A = New("hello", 5, 8),
// Appending(A, B) and TruncateBack(A, 3):
//
//     chain A: count 1, length 12 = 5 + 7              chain B: count 1, length 10
//     places:  [x, starts at 0]  [s, starts at 5]      places:  [y, starts at 0]
//                     |                  |                              |
//                     v                  v                              v
//     data node x            slice s  --- source ----------->  data node y
//       count 1                count 1                           count 2: B's place and s
//       buffer |hello...|      views y's bytes 0 to 6            buffer |0123456789|
//       valid 5, capacity 8    valid 7, capacity 0               valid 10, capacity 10
//
//     A's bytes: hello0123456                                   B's bytes: 0123456789
//
// - Bytes. A chain's bytes are the valid bytes of the nodes in its places, first to last. Its
//   length is their sum, kept as a running total (m_nTotalLen); a place starts at the sum of the
//   lengths before it. No chain grows past 2147483647 bytes. A node's lengths are TNodeLen, a
//   chain's length and an offset into its bytes TChainLen (lengths.h).
// - Data node (CMemNode, memnode.h): owns a buffer of m_nBufLen bytes (its capacity), of which
//   the first m_nDataLen are valid; the rest is spare room. Only an append that brings a reserve
//   fills spare room, only the last node's, and only while this chain alone holds that node
//   (AloneHoldsLastNode): an append to A above makes a new node, since its last node is a slice,
//   and x keeps its 3 spare bytes.
// - Slice (CRefMemNode, refmemnode.h): owns no buffer and views a fixed stretch of its source's
//   valid bytes (a data node's, or another slice's), worked out once when the slice is made;
//   bytes the source gains later lie outside the view. A cut that falls inside a node puts a
//   slice in that node's place; a cut inside a slice makes a slice of that slice, so repeated cuts
//   build a stack of levels. Nothing else makes slices.
// - References. Each place holds one reference on its node and each slice one on its source, so a
//   node's count is the number of places and slices that hold it (y above: B's place and s). A
//   node may have places in several chains, or several places in one chain after a join. A cut
//   hands the reference of the place it fills to the slice, so the cut node's count stays as it
//   was. The DecReference that takes a node's count to 0 destroys it on that thread: a data node
//   frees its buffer, a slice gives its source back, and so on down a stack. A chain's own count
//   (AddReference/DecReference, the holders of its handle) is separate from its nodes': when it
//   reaches 0 the manager calls ReleaseAllNodes and then destroys the chain. Every count is a
//   CAtomicCounter, which saturates instead of wrapping.
// - Locks. Only a chain has one. A node's bytes and lengths are covered by the lock of the chain
//   through which they are reached; counts are atomic and take no lock.
//
// Locking: every operation that reads or changes the list holds the chain's recursive lock for its
// whole length, and no operation ever holds two chains' locks at once, so chains cannot deadlock
// against each other: the public operations are marked BASIC_EXCLUDES (a join for both chains),
// so that the clang build refuses one entered under a chain's lock. The running total is kept
// under the same lock, so GetLength is O(1).
//
// Fields read without the lock, each on purpose:
// - m_nTotalLen, by GetLength: one atomic load instead of a lock and an unlock. Every operation
//   that changes the chain, once the list and the nodes' lengths are in their new state and while
//   it holds the lock, records the change through ListChanged and then stores the new total, once,
//   through StoreTotalLen (a release store): the general paths at their end, the spare-room append
//   before it copies the bytes into the room it has just taken. The load therefore gives a length
//   that the chain really had between two operations, as a read under the lock would; no caller
//   can tell the difference, since callers cannot hold a chain's lock across calls. It gives a
//   length only, never the bytes: every read of the bytes takes the lock, which the append gives
//   back only after its copy.
// - m_nPlaceHint, by ShareNodes: the number of places as of the last change, used only to
//   allocate a shared copy's places before the lock is taken. A stale value costs a resize under
//   the lock and nothing else.
// - m_Reference, the chain's own count, and each node's count: atomic, and never guarded by a
//   lock. (The count of 1 that lets an append fill a node is read under the chain's lock; see
//   AloneHoldsLastNode.)
// Beside these, NewNoData and CopyFrom fill a chain that is not yet handed out without its lock,
// since no other thread can reach it (AssertNotHandedOut).
//
// The offset read remembers where it stopped (a node and where that node starts), so reading at
// advancing offsets does not walk the list from the front each time; every change of the list or
// of a length forgets that place again.
//
// Failure: operations report through their results (false, 0) and never throw an exception of
// their own. std::bad_alloc from a list place or a slice passes through, but only after the
// operation has undone its own work: a failed call leaves the chain and every node count exactly
// as they were.
#ifndef BASICLIBRARY_BUFNET_MEMNODE_MEMBLOCK_H
#define BASICLIBRARY_BUFNET_MEMNODE_MEMBLOCK_H

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>

#include "bufnet/memnode/lengths.h"
#include "bufnet/memnode/memnode.h"
#include "common/allocationcheck.h"
#include "common/atomiccounter.h"
#include "common/childpaircontainer.h"
#include "common/diagnostics.h"
#include "common/lock.h"
#include "common/platform.h"
#include "common/shortcopy.h"
#include "common/threadsafety.h"
#include "common/types.h"

class CMemBlock {
public:
    // The places come from BasicAllocator, std::allocator in the default build, so that the
    // checked build counts them among the library's own allocations.
    typedef std::list<CMemNode*, BasicAllocator<CMemNode*>> MemNodeList;

    // Count 1, empty list.
    CMemBlock();

    // Frees the list's entries without touching the nodes: ReleaseAllNodes must come first.
    virtual ~CMemBlock();

    CMemBlock(const CMemBlock&) = delete;
    CMemBlock& operator=(const CMemBlock&) = delete;

    // The chain's own count: each returns the new value. DecReference never destroys the chain.
    // The count saturates (CAtomicCounter): once at 2147483647 it stays there, and the chain is
    // kept for the life of the process. The first AddReference past the limit reports it once,
    // naming hBlock, the handle the caller holds for this chain.
    tint32 AddReference(Handle hBlock) {
        return m_Reference.Increment([hBlock] {
            BASIC_REPORT_ABNORMAL(
                "chain 0x%016llx: its reference count stays at %d, and the chain is kept for the "
                "life of the process",
                hBlock, static_cast<int>(CAtomicCounter::LIMIT));
        });
    }
    tint32 DecReference() { return m_Reference.Decrement(); }

    // Add or give back one reference on every place of the list. The list itself is unchanged;
    // after ReleaseAllNodes only the destruction of the chain may follow.
    void AddRefAllNodes() BASIC_EXCLUDES(m_csLock);
    void ReleaseAllNodes() BASIC_EXCLUDES(m_csLock);

    // Data intake: copies nDataLen bytes into the chain, at the front or the back. With a reserve
    // (nMemLen not 0) an append first fills the spare room of the last node, but only when this
    // chain alone holds that node; the rest goes into one new node of capacity max(rest, nMemLen).
    // True also for nDataLen 0 (nothing happens). False, with the chain unchanged, for a negative
    // length, for a total that would pass 2147483647 bytes, or when the new node or its buffer
    // cannot be allocated (reported through the host). A null pDataBuf ends the process.
    bool AddData(const void* pDataBuf, tint32 nDataLen, bool bPrepend, tint32 nMemLen)
        BASIC_EXCLUDES(m_csLock);

    // AddData(pDataBuf, nDataLen, false, nMemLen) for nDataLen >= 1, with the common case inline:
    // bytes that fit into the spare room of a last node this chain alone holds are copied there
    // under the lock and nothing else is done. Every other case takes the general path under the
    // same hold of the lock. The results are AddData's. With bLockedInline the part after the lock
    // is taken is inline too, wherever the lock is taken (for a caller that keeps a frame of its
    // own around the whole append: the Microsoft-named entry of the append, msvcentries.cpp).
    template <bool bLockedInline = false>
    BASIC_FORCE_INLINE bool AppendBytes(const void* pDataBuf, tint32 nDataLen, tint32 nMemLen)
        BASIC_EXCLUDES(m_csLock) {
        CMemNode::CheckSource(pDataBuf);
        const BYTE* pSource = static_cast<const BYTE*>(pDataBuf);
        if (BASIC_UNLIKELY(!m_csLock.LockIfFree())) {
            return AddData(pSource, nDataLen, false, nMemLen);  // takes the lock as it must
        }
        if (bLockedInline) {
            return AppendLockedInline(pSource, nDataLen, nMemLen);  // takes over this hold
        }
        return AppendLocked(pSource, nDataLen, nMemLen);  // takes over this hold
    }

    // On a new, empty chain not yet handed out: puts in one node of nLen zero bytes and, on
    // success only, writes the address of its buffer to pBuf. False for nLen 0 (reported as a
    // failed check) or when the node or its buffer cannot be allocated.
    bool NewNoData(void*& pBuf, tint32& nLen) BASIC_EXCLUDES(m_csLock);

    // Reads. Segment pointers from GetContent point into the nodes' buffers and stay valid while
    // the nodes live (until this chain, and every other holder of a node, lets go of it).
    // GetLength reads the total without the lock, on purpose (m_nTotalLen under "Fields read
    // without the lock" above), and is therefore left out of the thread-safety analysis.
    TChainLen GetLength() const BASIC_NO_THREAD_SAFETY_ANALYSIS {
        return m_nTotalLen.load(std::memory_order_acquire);
    }
    // Both copies refuse a null pDstBuf with nDstLen > 0: reported through the host, 0, nothing
    // copied, the lock not taken. With nDstLen <= 0 a null pDstBuf gives 0 as any other does.
    tint32 Memcpy(BYTE* pDstBuf, tint32 nDstLen) BASIC_EXCLUDES(m_csLock);
    tint32 Memcpy(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen) BASIC_EXCLUDES(m_csLock);
    void GetContent(CChildPairContainer<BYTE*, int>& listContent) BASIC_EXCLUDES(m_csLock);

    // Sharing. The source's nodes are taken, with one reference per place, under the source's lock
    // alone, and then spliced into this chain under this chain's lock alone. A chain joined to
    // itself therefore holds its nodes twice. False, with nothing changed, when the result would
    // pass 2147483647 bytes.
    bool PrependBlock(CMemBlock* pSrcBlock) BASIC_EXCLUDES(m_csLock, pSrcBlock->m_csLock);
    bool AppendBlock(CMemBlock* pSrcBlock) BASIC_EXCLUDES(m_csLock, pSrcBlock->m_csLock);

    // On a new, empty chain not yet handed out: takes every node of the source, shared.
    void CopyFrom(CMemBlock* pSrcBlock) BASIC_EXCLUDES(m_csLock, pSrcBlock->m_csLock);

    // Replaces listNodes' contents with this chain's node pointers, in order, under this chain's
    // lock. Adds no reference.
    void CopyNodeList(MemNodeList& listNodes) BASIC_EXCLUDES(m_csLock);

    // Truncation: removes min(nTruncLen, length) bytes from one end without copying any. Nodes
    // wholly inside the removed bytes leave the list; the node in which the cut falls is replaced
    // in its place by a slice viewing the rest. TruncateFront gives false when the chain held fewer
    // than nTruncLen bytes; TruncateBack always gives true. If the slice cannot be allocated,
    // std::bad_alloc passes with the chain unchanged.
    bool TruncateFront(unsigned int nTruncLen) BASIC_EXCLUDES(m_csLock);
    bool TruncateBack(unsigned int nTruncLen) BASIC_EXCLUDES(m_csLock);

private:
    // The library's own tests start counts near the limit through it; it is defined in test code
    // alone.
    friend class CCountTestAccess;
    // The thread-safety build's check holds a chain's lock through it, to show that a join
    // entered so is refused (tests/threadsafety/join_under_lock.cpp); it is defined there alone.
    friend class CChainLockTestAccess;

    // AppendBytes once LockIfFree has taken the lock: the spare-room case, or the general path
    // under the same hold; gives the hold back on every way out. Out of line where taking the lock
    // is a call into the system, inline where it is not (BASIC_AFTER_LOCK_TAKEN, common/lock.h).
    BASIC_AFTER_LOCK_TAKEN
    bool AppendLocked(const BYTE* pSource, tint32 nDataLen, tint32 nMemLen)
        BASIC_RELEASE(m_csLock) {
        return AppendLockedInline(pSource, nDataLen, nMemLen);
    }
    BASIC_FORCE_INLINE bool AppendLockedInline(const BYTE* pSource, tint32 nDataLen, tint32 nMemLen)
        BASIC_RELEASE(m_csLock) {
        if (BASIC_UNLIKELY(nMemLen == 0 || m_listMemNode.empty())) {
            return AppendHeld(pSource, nDataLen, nMemLen);
        }
        CMemNode* pLast = m_listMemNode.back();
        TChainLen nNewTotal = 0;
        if (BASIC_UNLIKELY(!pLast->FitsInSpare(nDataLen) ||
                           BasicAddOverflows(TotalLen(), nDataLen, nNewTotal) ||
                           !AloneHoldsLastNode(pLast))) {
            return AppendHeld(pSource, nDataLen, nMemLen);
        }
        // Nothing below can fail. The bookkeeping goes first, so that only the lock is needed
        // after the copy; the places stay as they were.
        BYTE* pDst = pLast->TakeSpare(nDataLen);
        ListChanged(PLACES_KEPT);
        StoreTotalLen(nNewTotal);
        const size_t n = static_cast<size_t>(nDataLen);
        if (BASIC_LIKELY(n <= 16)) {
            BasicCopyUpTo16(pDst, pSource, n);
        } else if (n <= BASIC_SHORT_COPY_MAX) {
            BasicCopy17To64(pDst, pSource, n);
        } else {
            return CopyAndUnlock(pDst, pSource, nDataLen);
        }
        m_csLock.UnlockIfFreeTaken();
        return true;
    }

    // The offset Memcpy, for copies of at most BASIC_SHORT_COPY_MAX bytes (MemcpyShort) and for
    // longer ones (MemcpyAt<false>), each its own function, so that the choice costs the longer
    // copies one test. MemcpyLocked finds the place and copies each node's share, inline
    // (bShortCopies) or by std::memcpy. MemcpyShort serves a copy that lies inside the node where
    // the last read stopped by one inline copy, keeping no more than its arguments across the
    // taking of the lock, and leaves every other short copy, under the same hold, to
    // MemcpyShortHeld.
    BASIC_NOINLINE tint32 MemcpyShort(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen)
        BASIC_EXCLUDES(m_csLock);
    BASIC_NOINLINE tint32 MemcpyShortHeld(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen)
        BASIC_RELEASE(m_csLock);
    template <bool bShortCopies>
    BASIC_NOINLINE tint32 MemcpyAt(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen)
        BASIC_EXCLUDES(m_csLock);
    template <bool bShortCopies>
    tint32 MemcpyLocked(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen) BASIC_REQUIRES(m_csLock);

    // AppendBytes' general path: takes over the caller's hold of the lock, which it gives back
    // on every way out.
    bool AppendHeld(const BYTE* pSource, tint32 nDataLen, tint32 nMemLen) BASIC_RELEASE(m_csLock);

    // AppendBytes' copy of more than BASIC_SHORT_COPY_MAX bytes: copies, gives back the hold that
    // LockIfFree took, and returns true.
    bool CopyAndUnlock(BYTE* pDst, const BYTE* pSource, tint32 nDataLen) BASIC_RELEASE(m_csLock);

    // The one statement of the rule for filling a node's spare room, for the spare-room append
    // and the general path alike: an append (only an append, and only one that brings a reserve)
    // may fill the last node, pLast, and only while this chain alone holds it, so that appending
    // never changes bytes that another holder of the node sees. The node's count is read under
    // this chain's lock: a count of 1 is this chain's own place, and no other holder can raise it
    // without this lock (a share of the node is made under it). Each path tests the rest of what
    // it needs first and this last. Force-inlined, so that each path keeps the code it had when it
    // wrote the test out itself.
    BASIC_FORCE_INLINE bool AloneHoldsLastNode(const CMemNode* pLast) const
        BASIC_REQUIRES(m_csLock) {
        return pLast->GetReference() == 1;
    }

    // AddData once the source is checked and the lock is held.
    bool AddDataLocked(const BYTE* pSource, tint32 nDataLen, bool bPrepend, tint32 nMemLen)
        BASIC_REQUIRES(m_csLock);

    // Under this chain's lock: copies the node list into listNodes and adds one reference per
    // place; nDataLen receives the chain's length. If the copy cannot be allocated, std::bad_alloc
    // passes before any reference is taken.
    void ShareNodes(MemNodeList& listNodes, TChainLen& nDataLen) BASIC_EXCLUDES(m_csLock);

    bool JoinBlock(CMemBlock* pSrcBlock, bool bPrepend)
        BASIC_EXCLUDES(m_csLock, pSrcBlock->m_csLock);

    // Puts a slice that leaves out nCutLen bytes of *itNode in its place; the place's reference
    // on the node passes to the slice, so the node's count does not change. May throw before
    // anything changes; nothing after the slice exists can fail. Leaves the total to the caller.
    void ReplaceWithSlice(MemNodeList::iterator itNode, unsigned int nCutLen, tint32 nCutMode)
        BASIC_REQUIRES(m_csLock);

    // Gives back the references of the places [itFirst, itLast) and removes them. Leaves the total
    // to the caller.
    void RemoveNodes(MemNodeList::iterator itFirst, MemNodeList::iterator itLast)
        BASIC_REQUIRES(m_csLock);

    // Under the lock: the running total.
    TChainLen TotalLen() const BASIC_REQUIRES(m_csLock) {
        return m_nTotalLen.load(std::memory_order_relaxed);
    }

    // Gives back one reference per entry of listNodes; called with no lock held.
    static void ReleaseNodeList(const MemNodeList& listNodes);

    // Whether a change has left the places of the list as they were (only a node's length moved)
    // or changed them.
    enum EPlaces { PLACES_KEPT, PLACES_CHANGED };

    // Under the lock, after every change of the list or of a node's length, by every operation
    // that makes one, the spare-room append included: forgets the read place and, unless ePlaces
    // says that the places were kept, records their number for ShareNodes. State that every
    // change must update belongs here. ePlaces is a constant at every call, so that the inlined
    // test leaves a change only the stores it needs.
    void ListChanged(EPlaces ePlaces) BASIC_REQUIRES(m_csLock) {
        m_itCursor = m_listMemNode.end();
        if (ePlaces == PLACES_CHANGED) {
            m_nPlaceHint.store(m_listMemNode.size(), std::memory_order_relaxed);
        }
    }

    // Under the lock, once per change, after ListChanged: publishes the new total (see the top of
    // this file).
    void StoreTotalLen(TChainLen nTotalLen) BASIC_REQUIRES(m_csLock) {
        m_nTotalLen.store(nTotalLen, std::memory_order_release);
    }

    // Under the lock, for 0 <= nOffset < the total: the node in which nOffset falls and the
    // offset at which that node starts. Walks from the read place, the front or the back,
    // whichever is nearest.
    void FindOffset(TChainLen nOffset, MemNodeList::iterator& itNode, TChainLen& nStart)
        BASIC_REQUIRES(m_csLock);

    // For a chain not yet handed out (NewNoData and CopyFrom, called by the manager's makers
    // before the handle exists): no other thread can reach it, so its guarded members may be
    // filled without the lock. From the call on, the analysis takes the lock as held; nothing is
    // taken, and nothing runs.
    void AssertNotHandedOut() const BASIC_ASSERT_CAPABILITY(m_csLock) {}

    // The chain's count, its lock, and what the lock covers: the list and the running total of the
    // valid bytes of its places. The total is written only under the lock, once per change (by
    // StoreTotalLen), and read without it by GetLength alone.
    CAtomicCounter m_Reference;
    CLock m_csLock;
    MemNodeList m_listMemNode BASIC_GUARDED_BY(m_csLock);
    std::atomic<TChainLen> m_nTotalLen BASIC_GUARDED_BY(m_csLock);

    // Also under the lock: the node where the last offset read stopped and its offset in the
    // chain; end() when there is none (before any read, and after every change).
    MemNodeList::iterator m_itCursor BASIC_GUARDED_BY(m_csLock);
    TChainLen m_nCursorStart BASIC_GUARDED_BY(m_csLock);

    // The number of places as of the last change that changed them; written under the lock (by
    // ListChanged), read without it by ShareNodes alone, as a hint, to allocate the places of a
    // shared copy before the lock is taken.
    std::atomic<std::size_t> m_nPlaceHint;
};

#endif  // BASICLIBRARY_BUFNET_MEMNODE_MEMBLOCK_H

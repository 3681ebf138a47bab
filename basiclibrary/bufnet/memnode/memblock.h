// CMemBlock: a chain, the object behind every handle.
//
// A chain is an ordered list of nodes whose valid bytes, read from first to last, are the chain's
// bytes. Each place in the list holds exactly one reference on its node; a node may have places in
// several chains, or several places in one chain, after joins and copies. The chain's own count
// (AddReference/DecReference) is separate from its nodes' counts: when it reaches 0 the holder
// calls ReleaseAllNodes and then destroys the chain (the manager does both).
//
// Locking: every operation that reads or changes the list holds the chain's recursive lock for its
// whole length, and no operation ever holds two chains' locks at once, so chains cannot deadlock
// against each other. The counts are atomic and take no lock. A running total of the valid bytes
// is kept under the same lock, so no chain grows past 2147483647 bytes and GetLength is O(1). The
// offset read remembers where it stopped (a node and that node's offset in the chain), so reading
// at advancing offsets does not walk the list from the front each time; every change of the list
// or of a length forgets that place again.
//
// Failure: operations report through their results (false, 0) and never throw an exception of
// their own. std::bad_alloc from a list place or a slice passes through, but only after the
// operation has undone its own work: a failed call leaves the chain and every node count exactly
// as they were.
#ifndef BASICLIBRARY_BUFNET_MEMNODE_MEMBLOCK_H
#define BASICLIBRARY_BUFNET_MEMNODE_MEMBLOCK_H

#include <atomic>
#include <cstddef>
#include <list>

#include "bufnet/memnode/memnode.h"
#include "common/atomiccounter.h"
#include "common/childpaircontainer.h"
#include "common/lock.h"
#include "common/types.h"

class CMemBlock {
public:
    typedef std::list<CMemNode*> MemNodeList;

    // Count 1, empty list.
    CMemBlock();

    // Frees the list's entries without touching the nodes: ReleaseAllNodes must come first.
    virtual ~CMemBlock();

    CMemBlock(const CMemBlock&) = delete;
    CMemBlock& operator=(const CMemBlock&) = delete;

    // The chain's own count: each returns the new value. DecReference never destroys the chain.
    tint32 AddReference() { return m_Reference.Increment(); }
    tint32 DecReference() { return m_Reference.Decrement(); }

    // Add or give back one reference on every place of the list. The list itself is unchanged;
    // after ReleaseAllNodes only the destruction of the chain may follow.
    void AddRefAllNodes();
    void ReleaseAllNodes();

    // Data intake: copies nDataLen bytes into the chain, at the front or the back. With a reserve
    // (nMemLen not 0) an append first fills the spare room of the last node, but only when this
    // chain alone holds that node; the rest goes into one new node of capacity max(rest, nMemLen).
    // True also for nDataLen 0 (nothing happens). False, with the chain unchanged, for a negative
    // length, for a total that would pass 2147483647 bytes, or when the new node or its buffer
    // cannot be allocated (reported through the host). A null pDataBuf ends the process.
    bool AddData(const void* pDataBuf, tint32 nDataLen, bool bPrepend, tint32 nMemLen);

    // On a new, empty chain not yet handed out: puts in one node of nLen zero bytes and, on
    // success only, writes the address of its buffer to pBuf. False for nLen 0 (reported as a
    // failed check) or when the node or its buffer cannot be allocated.
    bool NewNoData(void*& pBuf, tint32& nLen);

    // Reads. Segment pointers from GetContent point into the nodes' buffers and stay valid while
    // the nodes live (until this chain, and every other holder of a node, lets go of it).
    tint32 GetLength();
    tint32 Memcpy(BYTE* pDstBuf, tint32 nDstLen);
    tint32 Memcpy(tint32 nOffset, BYTE* pDstBuf, tint32 nDstLen);
    void GetContent(CChildPairContainer<BYTE*, int>& listContent);

    // Sharing. The source's nodes are taken, with one reference per place, under the source's lock
    // alone, and then spliced into this chain under this chain's lock alone. A chain joined to
    // itself therefore holds its nodes twice. False, with nothing changed, when the result would
    // pass 2147483647 bytes.
    bool PrependBlock(CMemBlock* pSrcBlock);
    bool AppendBlock(CMemBlock* pSrcBlock);

    // On a new, empty chain not yet handed out: takes every node of the source, shared.
    void CopyFrom(CMemBlock* pSrcBlock);

    // Replaces listNodes' contents with this chain's node pointers, in order, under this chain's
    // lock. Adds no reference.
    void CopyNodeList(MemNodeList& listNodes);

    // Truncation: removes min(nTruncLen, length) bytes from one end without copying any. Nodes
    // wholly inside the removed bytes leave the list; the node in which the cut falls is replaced
    // in its place by a slice viewing the rest. TruncateFront gives false when the chain held fewer
    // than nTruncLen bytes; TruncateBack always gives true. If the slice cannot be allocated,
    // std::bad_alloc passes with the chain unchanged.
    bool TruncateFront(unsigned int nTruncLen);
    bool TruncateBack(unsigned int nTruncLen);

private:
    // Under this chain's lock: copies the node list into listNodes and adds one reference per
    // place; nDataLen receives the chain's length. If the copy cannot be allocated, std::bad_alloc
    // passes before any reference is taken.
    void ShareNodes(MemNodeList& listNodes, tint32& nDataLen);

    bool JoinBlock(CMemBlock* pSrcBlock, bool bPrepend);

    // Puts a slice that leaves out nCutLen bytes of *itNode in its place. May throw before
    // anything changes; nothing after the slice exists can fail.
    void ReplaceWithSlice(MemNodeList::iterator itNode, unsigned int nCutLen, tint32 nCutMode);

    // Gives back the references of the places [itFirst, itLast) and removes them.
    void RemoveNodes(MemNodeList::iterator itFirst, MemNodeList::iterator itLast);

    // Gives back one reference per entry of listNodes; called with no lock held.
    static void ReleaseNodeList(const MemNodeList& listNodes);

    // Under the lock, after every change of the list or of a node's length: forgets the read
    // place and records the number of places for ShareNodes.
    void ListChanged() {
        m_itCursor = m_listMemNode.end();
        m_nPlaceHint.store(m_listMemNode.size(), std::memory_order_relaxed);
    }

    // Under the lock, for 0 <= nOffset < m_nTotalLen: the node in which nOffset falls and the
    // offset at which that node starts. Walks from the read place, the front or the back,
    // whichever is nearest.
    void FindOffset(tint32 nOffset, MemNodeList::iterator& itNode, tint32& nStart);

    // The chain's count, its lock, and what the lock covers: the list and the running total of the
    // valid bytes of its places.
    CAtomicCounter m_Reference;
    CLock m_csLock;
    MemNodeList m_listMemNode;
    tint32 m_nTotalLen;

    // Also under the lock: the node where the last offset read stopped and its offset in the
    // chain; end() when there is none (before any read, and after every change).
    MemNodeList::iterator m_itCursor;
    tint32 m_nCursorStart;

    // The number of places as of the last change; read without the lock, as a hint only, to
    // allocate the places of a shared copy before the lock is taken.
    std::atomic<std::size_t> m_nPlaceHint;
};

#endif  // BASICLIBRARY_BUFNET_MEMNODE_MEMBLOCK_H

// CRefMemNode: a slice, a node that owns no buffer and views a fixed stretch of its source's valid
// bytes. What a slice views, whom it holds and how cuts stack slices is drawn and said once at the
// top of memblock.h.
//
// Slices are made by CBufnetManager::NewRefMemNode (count 1) and, when their count reaches 0, give
// their source back and are destroyed through CBufnetManager::DeleteRefMemNode. Releasing a stack
// of slices walks the levels in a loop (CMemNode::Release, which also gives the order), so its
// depth is not limited by the releasing thread's stack.
#ifndef BASICLIBRARY_BUFNET_MEMNODE_REFMEMNODE_H
#define BASICLIBRARY_BUFNET_MEMNODE_REFMEMNODE_H

#include "bufnet/memnode/memnode.h"

// Where the nCutLen bytes that a slice leaves out lie in its source's valid bytes.
enum { REF_CUT_FRONT = 1, REF_CUT_BACK = 2 };

class CRefMemNode final : public CMemNode {
public:
    // An unbound slice: count 0, no source, no bytes.
    CRefMemNode() : CMemNode(), m_pRefNode(nullptr) {}

    // Destroys nothing but the object: by the time it runs the slice has cleared m_pBuf and given
    // its source back.
    ~CRefMemNode() override = default;

    // Binds the slice to pRefNode, leaving out nCutLen bytes at the end that nCutMode names. The
    // source gains one reference. Requires 1 <= nCutLen < pRefNode->GetDataLen(); truncation is the
    // only caller. A null pRefNode ends the process.
    void Init(CMemNode* pRefNode, unsigned int nCutLen, tint32 nCutMode);

    // As Init, but the slice takes over one reference that the caller holds on pRefNode instead
    // of adding one: the source's count does not change. A cut uses it to hand the reference of
    // the place it fills to the slice.
    void InitTakingReference(CMemNode* pRefNode, unsigned int nCutLen, tint32 nCutMode) {
        if (pRefNode == nullptr) {
            AbortNoSource();
        }
        m_pRefNode = pRefNode;
        if (nCutMode == REF_CUT_FRONT) {
            m_pBuf = m_pRefNode->GetBuf() + nCutLen;
        }
        if (nCutMode == REF_CUT_BACK) {
            m_pBuf = m_pRefNode->GetBuf();
        }
        m_nDataLen = m_pRefNode->GetDataLen() - static_cast<TNodeLen>(nCutLen);
    }

    // Destroys, through the manager, every slice of a release list that ReleaseStep built (the
    // slices are linked through m_pRefNode). Each slice's source and view are null before it is
    // destroyed.
    static void DestroyReleased(CRefMemNode* pFirst);

    CMemNode* GetRefNode() const { return m_pRefNode; }

protected:
    CMemNode* ReleaseStep(CRefMemNode*& pReleased) override;

private:
    // Writes the null-source message and ends the process.
    [[noreturn]] static void AbortNoSource();

    // The source; null until Init and again once released (while the slice waits in a release
    // list, the next slice of that list).
    CMemNode* m_pRefNode;
};

#endif  // BASICLIBRARY_BUFNET_MEMNODE_REFMEMNODE_H

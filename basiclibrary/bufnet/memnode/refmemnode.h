// CRefMemNode: a slice, a node that owns no buffer and views a fixed stretch of another node's
// valid bytes (its source, a data node or another slice).
//
// A bound slice holds exactly one reference on its source, so the source lives at least as long as
// the slice. The view is computed once, in Init, and never again: bytes the source gains later are
// not seen. Slices are made by CBufnetManager::NewRefMemNode (count 1) and, when their count
// reaches 0, give their source back and are destroyed through CBufnetManager::DeleteRefMemNode.
// Releasing a stack of slices walks the levels in a loop, so its depth is not limited by the
// releasing thread's stack. Like every node, a slice has no lock of its own.
#ifndef BASICLIBRARY_BUFNET_MEMNODE_REFMEMNODE_H
#define BASICLIBRARY_BUFNET_MEMNODE_REFMEMNODE_H

#include "bufnet/memnode/memnode.h"

// Where the nCutLen bytes that a slice leaves out lie in its source's valid bytes.
enum { REF_CUT_FRONT = 1, REF_CUT_BACK = 2 };

class CRefMemNode : public CMemNode {
public:
    // An unbound slice: count 0, no source, no bytes.
    CRefMemNode();

    // Destroys nothing but the object: by the time it runs the slice has cleared m_pBuf and given
    // its source back.
    ~CRefMemNode() override;

    // Binds the slice to pRefNode, leaving out nCutLen bytes at the end that nCutMode names. The
    // source gains one reference. Requires 1 <= nCutLen < pRefNode->GetDataLen(); truncation is the
    // only caller. A null pRefNode ends the process.
    void Init(CMemNode* pRefNode, unsigned int nCutLen, tint32 nCutMode);

    CMemNode* GetRefNode() const { return m_pRefNode; }

protected:
    CMemNode* ReleaseStep(tint32& nNewCount) override;

private:
    CMemNode* m_pRefNode;  // the source; null until Init and again once released
};

#endif  // BASICLIBRARY_BUFNET_MEMNODE_REFMEMNODE_H

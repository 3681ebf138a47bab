#include "bufnet/memnode/refmemnode.h"

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "common/diagnostics.h"

void CRefMemNode::Init(CMemNode* pRefNode, unsigned int nCutLen, tint32 nCutMode) {
    if (pRefNode == nullptr) {
        AbortNoSource();
    }
    pRefNode->AddReference();
    InitTakingReference(pRefNode, nCutLen, nCutMode);
}

void CRefMemNode::AbortNoSource() {
    BASIC_FATAL("abort CRefMemNode::CRefMemNode");
}

CMemNode* CRefMemNode::ReleaseStep(CRefMemNode*& pReleased) {
    // The source is handed back to the caller's loop instead of being released from here, so
    // that a stack of slices unwinds iteratively.
    CMemNode* pSource = m_pRefNode;
    m_pBuf = nullptr;
    m_pRefNode = pReleased;
    pReleased = this;
    return pSource;
}

void CRefMemNode::DestroyReleased(CRefMemNode* pFirst) {
    CBufnetManager* pManager = CBufnetManager::GetInstance();
    while (pFirst != nullptr) {
        CRefMemNode* pNext = static_cast<CRefMemNode*>(pFirst->m_pRefNode);
        pFirst->m_pRefNode = nullptr;
        pManager->DeleteRefMemNode(pFirst);
        pFirst = pNext;
    }
}

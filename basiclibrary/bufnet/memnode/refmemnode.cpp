#include "bufnet/memnode/refmemnode.h"

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "common/diagnostics.h"

CRefMemNode::CRefMemNode() : CMemNode(), m_pRefNode(nullptr) {}

CRefMemNode::~CRefMemNode() = default;

void CRefMemNode::Init(CMemNode* pRefNode, unsigned int nCutLen, tint32 nCutMode) {
    if (pRefNode == nullptr) {
        BASIC_FATAL("abort CRefMemNode::CRefMemNode");
    }
    m_pRefNode = pRefNode;
    m_pRefNode->AddReference();
    if (nCutMode == REF_CUT_FRONT) {
        m_pBuf = m_pRefNode->GetBuf() + nCutLen;
    }
    if (nCutMode == REF_CUT_BACK) {
        m_pBuf = m_pRefNode->GetBuf();
    }
    m_nDataLen = m_pRefNode->GetDataLen() - static_cast<tint32>(nCutLen);
}

CMemNode* CRefMemNode::ReleaseStep(tint32& nNewCount) {
    nNewCount = m_Reference.Decrement();
    if (nNewCount != 0) {
        return nullptr;
    }
    // The source is handed back to the caller's loop instead of being released from here, so
    // that a stack of slices unwinds iteratively.
    CMemNode* pSource = m_pRefNode;
    m_pRefNode = nullptr;
    m_pBuf = nullptr;
    CBufnetManager::GetInstance()->DeleteRefMemNode(this);
    return pSource;
}

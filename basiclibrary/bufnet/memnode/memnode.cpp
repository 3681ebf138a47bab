/*
 * Builds data nodes and takes apart a node whose count has reached 0. A failed buffer allocation
 * is caught, leaving a node without a buffer. Release follows slices down to their sources, one
 * ReleaseStep per level, and destroys the collected slices last.
 */
#include "bufnet/memnode/memnode.h"

#include <cstring>
#include <new>

#include "bufnet/memnode/refmemnode.h"
#include "common/allocationcheck.h"
#include "common/diagnostics.h"

CMemNode::CMemNode(TNodeLen nBufLen)
    : m_Reference(0), m_pBuf(nullptr), m_nBufLen(nBufLen), m_nDataLen(nBufLen) {
    try {
        BASIC_ALLOCATION_POINT("a data node's buffer");
        m_pBuf = new BYTE[static_cast<size_t>(nBufLen)];
    } catch (const std::bad_alloc&) {
        BASIC_REPORT_ABNORMAL("m_pBuf=new BYTE[nBufLen];");
        // Both lengths stay set: a null m_pBuf with a nonzero m_nBufLen is what HasBuffer reports
        // as failure.
        return;
    }
    std::memset(m_pBuf, 0, static_cast<size_t>(nBufLen));
}

CMemNode::CMemNode(const BYTE* pDataBuf, TNodeLen nDataLen, TNodeLen nMemLen)
    : m_Reference(1), m_pBuf(nullptr), m_nBufLen(0), m_nDataLen(0) {
    CheckSource(pDataBuf);
    // For 100 bytes, a reserve of 256 gives capacity 256; one of 64 gives 100.
    m_nBufLen = (nMemLen != 0 && nDataLen < nMemLen) ? nMemLen : nDataLen;
    m_nDataLen = nDataLen;
    try {
        BASIC_ALLOCATION_POINT("a data node's buffer");
        m_pBuf = new BYTE[static_cast<size_t>(m_nBufLen)];
    } catch (const std::bad_alloc&) {
        BASIC_REPORT_ABNORMAL(" m_pBuf=new BYTE[m_nBufLen=%d];", m_nBufLen);
        return;
    }
    std::memcpy(m_pBuf, pDataBuf, static_cast<size_t>(nDataLen));
}

void CMemNode::AbortNullSource() {
    BASIC_FATAL("abort CMemNode::CMemNode(BYTE *pDataBuf, tint32 nDataLen) : m_Reference(1)");
}

void CMemNode::Release() {
    CRefMemNode* pReleased = nullptr;
    CMemNode* pNode = this;
    do {
        CMemNode* pSource = pNode->ReleaseStep(pReleased);
        // DecReference here would re-enter Release and recurse per level. A source still
        // referenced elsewhere ends the walk.
        pNode = pSource != nullptr && pSource->m_Reference.Decrement() == 0 ? pSource : nullptr;
    } while (pNode != nullptr);
    if (pReleased != nullptr) {
        CRefMemNode::DestroyReleased(pReleased);
    }
}

CMemNode* CMemNode::ReleaseStep(CRefMemNode*& /*pReleased*/) {
    delete this;
    return nullptr;
}

#include "bufnet/memnode/memblock.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <new>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/memnode/refmemnode.h"
#include "common/allocationcheck.h"
#include "common/diagnostics.h"
#include "common/platform.h"
#include "common/shortcopy.h"

// The chain's and the manager's headers leave <windows.h> out, since the lock's Windows port
// declares what it calls itself. The check that goes with the port (Windows only) comes after
// every other include, so that it sees what they brought in, and fails to compile where one of
// them brings in <windows.h>.
#include "common/lock_nowindowsh.h"

namespace {

// Copies of at least this many bytes go out with non-temporal stores: a destination that large
// would only push the rest of the cache out, and streaming it also saves reading each destination
// line before it is written.
const TChainLen kStreamCopyMin = 64 * 1024 * 1024;

// One node's share of a copy, as one block copy; with bStream, written with non-temporal stores
// (the caller fences once at the end).
void CopyBlock(BYTE* pDst, const BYTE* pSrc, TNodeLen nLen, bool bStream) {
    if (bStream) {
        BasicStreamCopy(pDst, pSrc, static_cast<size_t>(nLen));
    } else {
        std::memcpy(pDst, pSrc, static_cast<size_t>(nLen));
    }
}

}  // namespace

CMemBlock::CMemBlock()
    : m_Reference(1),
      m_nTotalLen(0),
      m_itCursor(m_listMemNode.end()),
      m_nCursorStart(0),
      m_nPlaceHint(0) {}

CMemBlock::~CMemBlock() = default;

void CMemBlock::AddRefAllNodes() {
    CAutoLock lock(m_csLock);
    for (CMemNode* pNode : m_listMemNode) {
        pNode->AddReference();
    }
}

void CMemBlock::ReleaseAllNodes() {
    CAutoLock lock(m_csLock);
    for (CMemNode* pNode : m_listMemNode) {
        pNode->DecReference();
    }
}

bool CMemBlock::AddData(const void* pDataBuf, tint32 nDataLen, bool bPrepend, tint32 nMemLen) {
    if (nDataLen == 0) {
        return true;
    }
    if (nDataLen < 0) {
        return false;
    }
    CMemNode::CheckSource(pDataBuf);
    CAutoLock lock(m_csLock);
    return AddDataLocked(static_cast<const BYTE*>(pDataBuf), nDataLen, bPrepend, nMemLen);
}

bool CMemBlock::AppendHeld(const BYTE* pSource, tint32 nDataLen, tint32 nMemLen) {
    CAutoLock lock(m_csLock, CAutoLock::ADOPT);
    return AddDataLocked(pSource, nDataLen, false, nMemLen);
}

bool CMemBlock::CopyAndUnlock(BYTE* pDst, const BYTE* pSource, tint32 nDataLen) {
    std::memcpy(pDst, pSource, static_cast<size_t>(nDataLen));
    m_csLock.UnlockIfFreeTaken();
    return true;
}

bool CMemBlock::AddDataLocked(const BYTE* pSource, tint32 nDataLen, bool bPrepend, tint32 nMemLen) {
    if (nDataLen <= 0) {
        return nDataLen == 0;
    }
    const TChainLen nTotal = TotalLen();
    if (nDataLen > INT_MAX - nTotal) {
        return false;
    }

    // Work out the fill first, but copy nothing until the new node (if any) is in the list: a
    // failed allocation must leave the chain exactly as it was. Only a last node that this chain
    // alone holds is filled (AloneHoldsLastNode).
    CMemNode* pFillNode = nullptr;
    TNodeLen nTaken = 0;
    if (nMemLen != 0 && !m_listMemNode.empty()) {
        BASIC_ASSERT(!bPrepend);
        CMemNode* pLast = m_listMemNode.back();
        if (!bPrepend && AloneHoldsLastNode(pLast)) {
            TNodeLen nSpare = pLast->GetSpareLen();
            nTaken = nSpare < nDataLen ? nSpare : nDataLen;
            pFillNode = pLast;
        }
    }

    TNodeLen nRest = nDataLen - nTaken;
    if (nRest > 0) {
        CMemNode* pMemNode = nullptr;
        try {
            BASIC_ALLOCATION_POINT("a data node");
            pMemNode = new CMemNode(pSource + nTaken, nRest, nMemLen);
        } catch (const std::bad_alloc&) {
            BASIC_REPORT_ABNORMAL("pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);");
            return false;
        }
        if (!pMemNode->HasBuffer()) {
            delete pMemNode;  // the node has reported its buffer; it never enters a chain
            return false;
        }
        try {
            if (bPrepend) {
                m_listMemNode.push_front(pMemNode);
            } else {
                m_listMemNode.push_back(pMemNode);
            }
        } catch (...) {
            delete pMemNode;
            throw;
        }
    }
    if (nTaken > 0) {
        pFillNode->AppendData(pSource, nTaken);
    }
    ListChanged(PLACES_CHANGED);
    StoreTotalLen(nTotal + nDataLen);
    return true;
}

bool CMemBlock::NewNoData(void*& pBuf, tint32& nLen) {
    AssertNotHandedOut();  // filled before its handle exists, without the lock
    BASIC_ASSERT(nLen != 0);
    if (nLen <= 0) {
        return false;
    }
    CMemNode* pMemNode = nullptr;
    try {
        BASIC_ALLOCATION_POINT("a data node");
        pMemNode = new CMemNode(nLen);
    } catch (const std::bad_alloc&) {
        BASIC_REPORT_ABNORMAL("pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);");
        return false;
    }
    if (!pMemNode->HasBuffer()) {
        delete pMemNode;
        return false;
    }
    pMemNode->AddReference();
    try {
        m_listMemNode.push_back(pMemNode);
    } catch (...) {
        delete pMemNode;
        throw;
    }
    ListChanged(PLACES_CHANGED);
    StoreTotalLen(nLen);
    pBuf = pMemNode->GetBuf();
    return true;
}

tint32 CMemBlock::Memcpy(BYTE* pDstBuf, tint32 nDstLen) {
    if (BASIC_UNLIKELY(pDstBuf == nullptr && nDstLen > 0)) {
        BASIC_REPORT_ABNORMAL("Memcpy: pDstBuf = NULL, nDstLen = %d", nDstLen);
        return 0;
    }
    CAutoLock lock(m_csLock);
    const TChainLen nTotal = TotalLen();
    const bool bStream = (nDstLen < nTotal ? nDstLen : nTotal) >= kStreamCopyMin;
    tint32 nCopied = 0;
    for (CMemNode* pNode : m_listMemNode) {
        if (nCopied >= nDstLen) {
            break;
        }
        TNodeLen nLen = pNode->GetDataLen();
        tint32 nWanted = nDstLen - nCopied;
        TNodeLen n = nLen < nWanted ? nLen : nWanted;
        CopyBlock(pDstBuf + nCopied, pNode->GetBuf(), n, bStream);
        nCopied += n;
    }
    if (bStream) {
        BasicStreamFence();
    }
    return nCopied;
}

BASIC_FORCE_INLINE void CMemBlock::FindOffset(TChainLen nOffset, MemNodeList::iterator& itNode,
                                              TChainLen& nStart) {
    const TChainLen nTotal = TotalLen();
    if (m_itCursor != m_listMemNode.end() && m_nCursorStart <= nOffset &&
        nOffset - m_nCursorStart <= nTotal - nOffset) {
        itNode = m_itCursor;
        nStart = m_nCursorStart;
    } else if (nOffset <= nTotal - nOffset) {
        itNode = m_listMemNode.begin();
        nStart = 0;
    } else {
        // From the back: the last node that starts at or before nOffset holds it.
        itNode = m_listMemNode.end();
        nStart = nTotal;
        do {
            --itNode;
            nStart -= (*itNode)->GetDataLen();
        } while (nStart > nOffset);
        return;
    }
    // Forward: skip every node that ends at or before nOffset (empty nodes included).
    for (;;) {
        TNodeLen nLen = (*itNode)->GetDataLen();
        if (nStart + nLen > nOffset) {
            return;
        }
        nStart += nLen;
        ++itNode;
    }
}

template <bool bShortCopies>
BASIC_FORCE_INLINE tint32 CMemBlock::MemcpyLocked(TChainLen nOffset, BYTE* pDstBuf,
                                                  tint32 nDstLen) {
    if (nOffset < 0) {
        nOffset = 0;
    }
    if (nDstLen <= 0 || nOffset >= TotalLen()) {
        return 0;
    }
    MemNodeList::iterator it;
    TChainLen nStart = 0;
    FindOffset(nOffset, it, nStart);
    TNodeLen nSkip = nOffset - nStart;
    tint32 nCopied = 0;
    do {
        CMemNode* pNode = *it;
        TNodeLen nLen = pNode->GetDataLen();
        tint32 nWanted = nDstLen - nCopied;
        TNodeLen n = nLen - nSkip < nWanted ? nLen - nSkip : nWanted;
        if (bShortCopies) {
            BasicShortCopy(pDstBuf + nCopied, pNode->GetBuf() + nSkip, static_cast<size_t>(n));
        } else {
            std::memcpy(pDstBuf + nCopied, pNode->GetBuf() + nSkip, static_cast<size_t>(n));
        }
        nCopied += n;
        // Remember the last node read from: the next read at a higher offset starts there. A
        // place already remembered keeps its start (every change that moves a start forgets the
        // place), so a read that stays in it writes nothing: the stores would only wait for the
        // unlock's atomic operation.
        if (m_itCursor != it) {
            m_itCursor = it;
            m_nCursorStart = nStart;
        }
        nStart += nLen;
        nSkip = 0;
        ++it;
    } while (nCopied < nDstLen && it != m_listMemNode.end());
    return nCopied;
}

template <bool bShortCopies>
tint32 CMemBlock::MemcpyAt(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen) {
    CAutoLock lock(m_csLock);
    return MemcpyLocked<bShortCopies>(nOffset, pDstBuf, nDstLen);
}

tint32 CMemBlock::Memcpy(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen) {
    if (BASIC_UNLIKELY(pDstBuf == nullptr && nDstLen > 0)) {
        BASIC_REPORT_ABNORMAL("Memcpy: nOffset = %d, pDstBuf = NULL, nDstLen = %d", nOffset,
                              nDstLen);
        return 0;
    }
    return nDstLen <= BASIC_SHORT_COPY_MAX ? MemcpyShort(nOffset, pDstBuf, nDstLen)
                                           : MemcpyAt<false>(nOffset, pDstBuf, nDstLen);
}

tint32 CMemBlock::MemcpyShort(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen) {
    m_csLock.Lock();
    // Inside the node where the last read stopped: one inline copy, and the read place stays.
    if (m_itCursor != m_listMemNode.end() && m_nCursorStart <= nOffset && nDstLen > 0) {
        CMemNode* pNode = *m_itCursor;
        const TNodeLen nSkip = nOffset - m_nCursorStart;
        if (pNode->GetDataLen() - nSkip >= nDstLen) {
            BasicShortCopy(pDstBuf, pNode->GetBuf() + nSkip, static_cast<size_t>(nDstLen));
            m_csLock.Unlock();
            return nDstLen;
        }
    }
    return MemcpyShortHeld(nOffset, pDstBuf, nDstLen);
}

tint32 CMemBlock::MemcpyShortHeld(TChainLen nOffset, BYTE* pDstBuf, tint32 nDstLen) {
    CAutoLock lock(m_csLock, CAutoLock::ADOPT);
    return MemcpyLocked<true>(nOffset, pDstBuf, nDstLen);
}

void CMemBlock::GetContent(CChildPairContainer<BYTE*, int>& listContent) {
    CAutoLock lock(m_csLock);
    for (CMemNode* pNode : m_listMemNode) {
        BYTE* pBuf = pNode->GetBuf();
        int nLen = pNode->GetDataLen();
        BASIC_ALLOCATION_POINT("an entry of the caller's container");
        listContent.PushBack(pBuf, nLen);
    }
}

void CMemBlock::CopyNodeList(MemNodeList& listNodes) {
    CAutoLock lock(m_csLock);
    MemNodeList listCopy(m_listMemNode);
    listNodes.swap(listCopy);
}

void CMemBlock::ShareNodes(MemNodeList& listNodes, TChainLen& nDataLen) {
    // The places are allocated before the lock is taken, as many as the list last held, so that
    // the lock covers only the copy of the pointers and the count increments. If the list has
    // changed since, the copy is resized under the lock; either way any allocation failure leaves
    // before a reference is taken.
    MemNodeList listPlaces(m_nPlaceHint.load(std::memory_order_relaxed));
    CAutoLock lock(m_csLock);
    listPlaces.resize(m_listMemNode.size());
    MemNodeList::iterator itPlace = listPlaces.begin();
    for (CMemNode* pNode : m_listMemNode) {
        *itPlace = pNode;
        ++itPlace;
        pNode->AddReference();
    }
    listNodes.swap(listPlaces);
    nDataLen = TotalLen();
}

void CMemBlock::ReleaseNodeList(const MemNodeList& listNodes) {
    for (CMemNode* pNode : listNodes) {
        pNode->DecReference();
    }
}

bool CMemBlock::JoinBlock(CMemBlock* pSrcBlock, bool bPrepend) {
    MemNodeList listShared;
    TChainLen nSrcLen = 0;
    pSrcBlock->ShareNodes(listShared, nSrcLen);
    {
        CAutoLock lock(m_csLock);
        const TChainLen nTotal = TotalLen();
        if (nSrcLen <= INT_MAX - nTotal) {
            m_listMemNode.splice(bPrepend ? m_listMemNode.begin() : m_listMemNode.end(),
                                 listShared);
            ListChanged(PLACES_CHANGED);
            StoreTotalLen(nTotal + nSrcLen);
            return true;
        }
    }
    ReleaseNodeList(listShared);
    return false;
}

bool CMemBlock::PrependBlock(CMemBlock* pSrcBlock) {
    return JoinBlock(pSrcBlock, true);
}

bool CMemBlock::AppendBlock(CMemBlock* pSrcBlock) {
    return JoinBlock(pSrcBlock, false);
}

void CMemBlock::CopyFrom(CMemBlock* pSrcBlock) {
    AssertNotHandedOut();  // filled before its handle exists; only the source's lock is taken
    BASIC_ASSERT(m_listMemNode.empty());
    MemNodeList listShared;
    TChainLen nSrcLen = 0;
    pSrcBlock->ShareNodes(listShared, nSrcLen);
    m_listMemNode.splice(m_listMemNode.end(), listShared);
    ListChanged(PLACES_CHANGED);
    StoreTotalLen(TotalLen() + nSrcLen);
}

void CMemBlock::ReplaceWithSlice(MemNodeList::iterator itNode, unsigned int nCutLen,
                                 tint32 nCutMode) {
    CRefMemNode* pSlice = CBufnetManager::GetInstance()->NewRefMemNode();
    CMemNode* pNode = *itNode;
    pSlice->InitTakingReference(pNode, nCutLen, nCutMode);
    *itNode = pSlice;  // the slice takes the node's place, and that place's reference
}

void CMemBlock::RemoveNodes(MemNodeList::iterator itFirst, MemNodeList::iterator itLast) {
    for (MemNodeList::iterator it = itFirst; it != itLast; ++it) {
        (*it)->DecReference();
    }
    m_listMemNode.erase(itFirst, itLast);
}

bool CMemBlock::TruncateFront(unsigned int nTruncLen) {
    CAutoLock lock(m_csLock);
    // Find the cut before anything leaves the list, so that a failure to make the slice changes
    // nothing. Lengths are summed in 64 bits; no sum can wrap.
    unsigned long long nRemoved = 0;
    bool bCut = false;
    MemNodeList::iterator it = m_listMemNode.begin();
    while (it != m_listMemNode.end()) {
        unsigned long long nEnd = nRemoved + BasicAsUnsigned((*it)->GetDataLen());
        if (nEnd > nTruncLen) {
            ReplaceWithSlice(it, static_cast<unsigned int>(nTruncLen - nRemoved), REF_CUT_FRONT);
            bCut = true;
            break;
        }
        ++it;
        nRemoved = nEnd;
        if (nEnd == nTruncLen) {
            break;
        }
    }
    RemoveNodes(m_listMemNode.begin(), it);
    ListChanged(PLACES_CHANGED);
    // Exactly min(nTruncLen, length) bytes are gone.
    const TChainLen nTotal = TotalLen();
    StoreTotalLen(BasicAsUnsigned(nTotal) > nTruncLen ? nTotal - static_cast<TChainLen>(nTruncLen)
                                                      : 0);
    return bCut || nRemoved == nTruncLen;
}

bool CMemBlock::TruncateBack(unsigned int nTruncLen) {
    CAutoLock lock(m_csLock);
    unsigned long long nRemoved = 0;
    MemNodeList::iterator it = m_listMemNode.end();
    while (it != m_listMemNode.begin()) {
        MemNodeList::iterator itNode = std::prev(it);
        unsigned long long nEnd = nRemoved + BasicAsUnsigned((*itNode)->GetDataLen());
        if (nEnd > nTruncLen) {
            ReplaceWithSlice(itNode, static_cast<unsigned int>(nTruncLen - nRemoved), REF_CUT_BACK);
            break;
        }
        it = itNode;
        nRemoved = nEnd;
        if (nEnd == nTruncLen) {
            break;
        }
    }
    RemoveNodes(it, m_listMemNode.end());
    ListChanged(PLACES_CHANGED);
    const TChainLen nTotal = TotalLen();
    StoreTotalLen(BasicAsUnsigned(nTotal) > nTruncLen ? nTotal - static_cast<TChainLen>(nTruncLen)
                                                      : 0);
    return true;
}

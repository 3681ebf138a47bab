#include "support/chainmodel.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/memnode/memblock.h"
#include "bufnet/memnode/refmemnode.h"
#include "support/allocfail.h"
#include "tolvalib/tolvahost.h"

namespace {

std::uint64_t SplitMix(std::uint64_t& nState) {
    std::uint64_t z = (nState += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::string Format(const char* pszFormat, long long a = 0, long long b = 0, long long c = 0,
                   long long d = 0) {
    char szText[256];
    std::snprintf(szText, sizeof(szText), pszFormat, a, b, c, d);
    return szText;
}

const BYTE GUARD = 0xa5;

void CountReports(const STolvaRecord& record, void* pContext) {
    if (record.nKind == STolvaRecord::KIND_ABNORMAL || record.nKind == STolvaRecord::KIND_NORMAL) {
        ++*static_cast<long*>(pContext);
    }
}

}  // namespace

std::uint32_t CSeededChoices::Below(std::uint32_t nBound) {
    if (nBound <= 1) {
        return 0;
    }
    return static_cast<std::uint32_t>(SplitMix(m_nState) % nBound);
}

std::uint32_t CInputChoices::Below(std::uint32_t nBound) {
    if (nBound <= 1) {
        return 0;
    }
    int nBytes = nBound <= 0x100 ? 1 : nBound <= 0x10000 ? 2 : 4;
    std::uint32_t nValue = 0;
    for (int i = 0; i < nBytes && m_nPos < m_nSize; ++i) {
        nValue |= static_cast<std::uint32_t>(m_pData[m_nPos++]) << (8 * i);
    }
    return nValue % nBound;
}

CChainModel::CChainModel(CChoiceSource& source) : m_source(source), m_nCheckState(0x5eed) {
    allocfail::TrackBlocks(true);
    TOLVAHOST_SetSink(&CountReports, &m_nReports);
}

CChainModel::~CChainModel() {
    for (SChain& chain : m_aChains) {
        for (; chain.nRefs > 0; --chain.nRefs) {
            BUFNET_Delete(chain.hBlock);
        }
    }
    TOLVAHOST_SetSink(nullptr, nullptr);
    allocfail::TrackBlocks(false);
}

void CChainModel::Fail(const std::string& strWhat) {
    if (m_strFailure.empty()) {
        m_strFailure = "step " + std::to_string(m_nSteps) + ", " + m_strOperation + ": " + strWhat;
    }
}

bool CChainModel::Step() {
    if (!m_strFailure.empty()) {
        return false;
    }
    ++m_nSteps;
    m_strOperation.clear();
    RunOperation();
    if (m_strFailure.empty()) {
        CheckAll();
    }
    return m_strFailure.empty();
}

bool CChainModel::CheckNow() {
    m_strOperation = "a check without an operation";
    CheckAll();
    return m_strFailure.empty();
}

Handle CChainModel::AnyLiveChain() const {
    for (const SChain& chain : m_aChains) {
        if (chain.nRefs > 0) {
            return chain.hBlock;
        }
    }
    return 0;
}

bool CChainModel::ReleaseAll() {
    m_strOperation = "releasing every chain";
    for (int nSlot = 0; nSlot < CHAINS && m_strFailure.empty(); ++nSlot) {
        SChain& chain = m_aChains[nSlot];
        while (chain.nRefs > 0) {
            int nCount = BUFNET_DecReference(chain.hBlock, 0);
            --chain.nRefs;
            if (nCount != chain.nRefs) {
                Fail(Format("chain %lld gave count %lld, expected %lld", nSlot, nCount,
                            chain.nRefs));
                break;
            }
        }
        if (chain.nRefs == 0) {
            chain = SChain();
        }
    }
    if (m_strFailure.empty() && m_nReports != 0) {
        Fail("the host received a report");
    }
    return m_strFailure.empty();
}

int CChainModel::LiveSlot() {
    int aLive[CHAINS];
    int nLive = 0;
    for (int i = 0; i < CHAINS; ++i) {
        if (m_aChains[i].nRefs > 0) {
            aLive[nLive++] = i;
        }
    }
    return nLive == 0 ? -1 : aLive[m_source.Below(static_cast<std::uint32_t>(nLive))];
}

int CChainModel::IntakeLength() {
    std::uint32_t r = m_source.Below(32);
    if (r == 0) {
        return 0;
    }
    if (r == 1) {
        return m_source.Below(2) == 0 ? -1 : INT_MIN;
    }
    if (r < 24) {
        return 1 + static_cast<int>(m_source.Below(16));
    }
    if (r < 30) {
        return 1 + static_cast<int>(m_source.Below(200));
    }
    return 1 + static_cast<int>(m_source.Below(1500));
}

std::string CChainModel::FreshBytes(int nLen) {
    std::string strBytes(static_cast<size_t>(std::max(nLen, 0)), '\0');
    for (char& c : strBytes) {
        c = static_cast<char>((m_nNextByte++ * 2654435761u) >> 24);
    }
    return strBytes;
}

void CChainModel::RunOperation() {
    enum {
        OP_CREATE,
        OP_APPEND,
        OP_PREPEND,
        OP_JOIN_BEHIND,
        OP_JOIN_IN_FRONT,
        OP_TRUNCATE_FRONT,
        OP_TRUNCATE_BACK,
        OP_COPY_OUT,
        OP_COPY_OUT_AT_OFFSET,
        OP_GET_CONTENT,
        OP_ADD_REFERENCE,
        OP_GIVE_BACK,
        OP_ZERO_HANDLES,
        OP_COUNT
    };
    static const int s_aWeights[OP_COUNT] = {8, 16, 8, 7, 5, 10, 10, 3, 4, 2, 4, 5, 1};
    int nTotal = 0;
    for (int nWeight : s_aWeights) {
        nTotal += nWeight;
    }
    int nPick = static_cast<int>(m_source.Below(static_cast<std::uint32_t>(nTotal)));
    int nOp = 0;
    while (nPick >= s_aWeights[nOp]) {
        nPick -= s_aWeights[nOp++];
    }
    int nSlot = static_cast<int>(m_source.Below(CHAINS));
    if (nOp == OP_ZERO_HANDLES) {
        OpZeroHandles(nSlot);
        return;
    }
    if (m_aChains[nSlot].nRefs == 0) {
        OpCreate(nSlot);
        return;
    }
    switch (nOp) {
        case OP_CREATE:
            OpGiveBack(nSlot);  // makes room for a new chain later
            break;
        case OP_APPEND:
        case OP_PREPEND:
            OpIntake(nSlot, nOp == OP_PREPEND);
            break;
        case OP_JOIN_BEHIND:
        case OP_JOIN_IN_FRONT:
            OpJoin(nSlot, nOp == OP_JOIN_IN_FRONT);
            break;
        case OP_TRUNCATE_FRONT:
        case OP_TRUNCATE_BACK:
            OpTruncate(nSlot, nOp == OP_TRUNCATE_FRONT);
            break;
        case OP_COPY_OUT:
        case OP_COPY_OUT_AT_OFFSET:
            OpCopyOut(nSlot, nOp == OP_COPY_OUT_AT_OFFSET);
            break;
        case OP_GET_CONTENT:
            OpGetContent(nSlot);
            break;
        case OP_ADD_REFERENCE:
            OpAddReference(nSlot);
            break;
        default:
            OpGiveBack(nSlot);
            break;
    }
}

void CChainModel::OpCreate(int nSlot) {
    SChain& chain = m_aChains[nSlot];
    std::uint32_t nKind = m_source.Below(8);
    int nSource = nKind >= 6 ? LiveSlot() : -1;
    if (nSource >= 0) {
        m_strOperation = Format("NewCopyFrom(chain %lld) into chain %lld", nSource, nSlot);
        Handle hCopy = BUFNET_NewCopyFrom(m_aChains[nSource].hBlock);
        if (hCopy == 0) {
            Fail("no handle");
            return;
        }
        chain.hBlock = hCopy;
        chain.nRefs = 1;
        chain.nSegments = m_aChains[nSource].nSegments;
        chain.strBytes = m_aChains[nSource].strBytes;
        return;
    }
    int nLen = IntakeLength();
    if (nKind >= 4) {
        m_strOperation = Format("NewNoData(%lld) into chain %lld", nLen, nSlot);
        int nMarker = 0;
        void* pBuf = &nMarker;
        int nAsked = nLen;
        long nReportsBefore = m_nReports;
        Handle hBlock = BUFNET_NewNoData(pBuf, nLen);
        if (nAsked == 0) {
            // A length of 0 is a failed check of the caller's argument: exactly one report.
            if (m_nReports != nReportsBefore + 1) {
                Fail("a length of 0 is reported once");
            }
            m_nReports = nReportsBefore;
        }
        if (nLen != nAsked) {
            Fail("nLen was changed");
        } else if (nAsked <= 0) {
            if (hBlock != 0 || pBuf != &nMarker) {
                Fail("a chain or a buffer for a length that is not positive");
            }
        } else if (hBlock == 0 || pBuf == &nMarker || pBuf == nullptr) {
            Fail("no chain or no buffer");
        } else {
            std::string strBytes(static_cast<const char*>(pBuf), static_cast<size_t>(nLen));
            if (strBytes != std::string(static_cast<size_t>(nLen), '\0')) {
                Fail("the buffer is not all zero");
            }
            strBytes = FreshBytes(nLen);
            std::memcpy(pBuf, strBytes.data(), strBytes.size());
            chain.hBlock = hBlock;
            chain.nRefs = 1;
            chain.strBytes = strBytes;
        }
        if (!m_strFailure.empty() && hBlock != 0) {
            BUFNET_Delete(hBlock);
        }
        return;
    }
    int nMemLen = 0;
    switch (m_source.Below(8)) {
        case 3:
            nMemLen = -5;
            break;
        case 4:
        case 5:
            nMemLen = 64;
            break;
        case 6:
            nMemLen = 1024;
            break;
        case 7:
            nMemLen = static_cast<int>(m_source.Below(4096));
            break;
        default:
            break;
    }
    std::string strBytes = FreshBytes(nLen);
    m_strOperation = Format("New(%lld bytes, reserve %lld) into chain %lld", nLen, nMemLen, nSlot);
    Handle hBlock = BUFNET_New(strBytes.data(), nLen, nMemLen);
    if (nLen <= 0) {
        if (hBlock != 0) {
            Fail("a chain for a length that is not positive");
            BUFNET_Delete(hBlock);
        }
        return;
    }
    if (hBlock == 0) {
        Fail("no handle");
        return;
    }
    chain.hBlock = hBlock;
    chain.nRefs = 1;
    chain.strBytes = strBytes;
}

void CChainModel::OpIntake(int nSlot, bool bPrepend) {
    SChain& chain = m_aChains[nSlot];
    int nLen = IntakeLength();
    if (nLen > 0 && (chain.strBytes.size() + static_cast<size_t>(nLen) > MAX_CHAIN_LEN ||
                     chain.nSegments >= MAX_SEGMENTS)) {
        OpTruncate(nSlot, !bPrepend);
        return;
    }
    int nMemLen = 0;
    if (!bPrepend) {
        static const int s_aReserves[8] = {0, 0, 0, -5, 64, 256, 1024, 3000};
        nMemLen = s_aReserves[m_source.Below(8)];
    }
    std::string strBytes = FreshBytes(nLen);
    // A length that is not positive reads no byte, so the pointer may as well be null.
    const void* pData = nLen <= 0 && m_source.Below(2) == 0 ? nullptr : strBytes.data();
    bool bResult = false;
    if (bPrepend) {
        m_strOperation = Format("Prepend(chain %lld, %lld bytes)", nSlot, nLen);
        bResult = BUFNET_Prepend(chain.hBlock, pData, nLen);
    } else {
        m_strOperation =
            Format("Appending(chain %lld, %lld bytes, reserve %lld)", nSlot, nLen, nMemLen);
        bResult = BUFNET_Appending(chain.hBlock, pData, nLen, nMemLen);
    }
    if (bResult != (nLen >= 0)) {
        Fail(Format("gave %lld", bResult));
    }
    if (nLen > 0) {
        chain.strBytes = bPrepend ? strBytes + chain.strBytes : chain.strBytes + strBytes;
    }
}

void CChainModel::OpJoin(int nSlot, bool bPrepend) {
    SChain& chain = m_aChains[nSlot];
    int nSource = m_source.Below(4) == 0 ? nSlot : LiveSlot();
    const std::string strSource = m_aChains[nSource].strBytes;
    if (chain.strBytes.size() + strSource.size() > MAX_CHAIN_LEN ||
        chain.nSegments + m_aChains[nSource].nSegments > MAX_SEGMENTS) {
        OpTruncate(nSlot, m_source.Below(2) == 0);
        return;
    }
    m_strOperation =
        Format(bPrepend ? "Prepend(chain %lld, chain %lld)" : "Appending(chain %lld, chain %lld)",
               nSlot, nSource);
    bool bResult = bPrepend ? BUFNET_Prepend(chain.hBlock, m_aChains[nSource].hBlock)
                            : BUFNET_Appending(chain.hBlock, m_aChains[nSource].hBlock);
    if (!bResult) {
        Fail("gave false");
    }
    chain.strBytes = bPrepend ? strSource + chain.strBytes : chain.strBytes + strSource;
}

void CChainModel::OpTruncate(int nSlot, bool bFront) {
    SChain& chain = m_aChains[nSlot];
    std::uint32_t nLen = static_cast<std::uint32_t>(chain.strBytes.size());
    unsigned int nTruncLen = 0;
    std::uint32_t r = m_source.Below(16);
    if (r == 0) {
        nTruncLen = 0;
    } else if (r == 1) {
        nTruncLen = 4294967295u;
    } else if (r == 2) {
        nTruncLen = nLen + 1 + m_source.Below(10);
    } else if (r == 3) {
        nTruncLen = nLen;
    } else if (r < 8) {
        nTruncLen = 1 + m_source.Below(4);
    } else {
        nTruncLen = m_source.Below(nLen + 1);
    }
    m_strOperation =
        Format(bFront ? "TruncateFront(chain %lld, %lld)" : "TruncateBack(chain %lld, %lld)", nSlot,
               nTruncLen);
    bool bResult = bFront ? BUFNET_TruncateFront(chain.hBlock, nTruncLen)
                          : BUFNET_TruncateBack(chain.hBlock, nTruncLen);
    bool bExpected = !bFront || nTruncLen <= nLen;
    if (bResult != bExpected) {
        Fail(Format("gave %lld", bResult));
    }
    size_t nCut = std::min<size_t>(nTruncLen, nLen);
    if (bFront) {
        chain.strBytes.erase(0, nCut);
    } else {
        chain.strBytes.erase(nLen - nCut);
    }
}

void CChainModel::OpCopyOut(int nSlot, bool bWithOffset) {
    const SChain& chain = m_aChains[nSlot];
    int nLen = static_cast<int>(chain.strBytes.size());
    int nDstLen = 0;
    std::uint32_t r = m_source.Below(8);
    if (r == 1) {
        nDstLen = -1 - static_cast<int>(m_source.Below(5));
    } else if (r > 1) {
        nDstLen = static_cast<int>(m_source.Below(static_cast<std::uint32_t>(nLen) + 20));
    }
    int nOffset = 0;
    if (bWithOffset) {
        r = m_source.Below(8);
        if (r == 0) {
            nOffset = -1 - static_cast<int>(m_source.Below(100));
        } else if (r == 1) {
            nOffset = m_source.Below(2) == 0 ? INT_MIN : INT_MAX;
        } else if (r == 2) {
            nOffset = nLen + static_cast<int>(m_source.Below(5));
        } else {
            nOffset = static_cast<int>(m_source.Below(static_cast<std::uint32_t>(nLen) + 1));
        }
    }
    std::vector<BYTE> vecDst(static_cast<size_t>(std::max(nDstLen, 0)) + 16, GUARD);
    int nCopied = 0;
    if (bWithOffset) {
        m_strOperation = Format("Memcpy(chain %lld, offset %lld, %lld)", nSlot, nOffset, nDstLen);
        nCopied = BUFNET_Memcpy(chain.hBlock, nOffset, vecDst.data(), nDstLen);
    } else {
        m_strOperation = Format("Memcpy(chain %lld, %lld)", nSlot, nDstLen);
        nCopied = BUFNET_Memcpy(chain.hBlock, vecDst.data(), nDstLen);
    }
    int nStart = std::max(nOffset, 0);
    int nExpected = nStart >= nLen || nDstLen <= 0 ? 0 : std::min(nDstLen, nLen - nStart);
    if (nCopied != nExpected) {
        Fail(Format("copied %lld bytes, expected %lld", nCopied, nExpected));
        return;
    }
    if (std::memcmp(vecDst.data(), chain.strBytes.data() + (nExpected > 0 ? nStart : 0),
                    static_cast<size_t>(nExpected)) != 0) {
        Fail("wrong bytes copied");
    }
    for (size_t i = static_cast<size_t>(nExpected); i < vecDst.size(); ++i) {
        if (vecDst[i] != GUARD) {
            Fail(Format("wrote past the bytes it reported, at %lld", static_cast<long long>(i)));
            break;
        }
    }
}

void CChainModel::OpGetContent(int nSlot) {
    const SChain& chain = m_aChains[nSlot];
    int nEarlier = static_cast<int>(m_source.Below(3));
    m_strOperation =
        Format("GetContent(chain %lld) into a container of %lld entries", nSlot, nEarlier);
    CChildPairContainer<BYTE*, int> listContent;
    BYTE bMarker = 0;
    for (int i = 0; i < nEarlier; ++i) {
        listContent.PushBack(&bMarker, i);
    }
    if (!BUFNET_GetContent(chain.hBlock, listContent)) {
        Fail("gave false");
        return;
    }
    std::string strBytes;
    int i = 0;
    for (const auto& entry : listContent) {
        if (i < nEarlier) {
            if (entry.first != &bMarker || entry.second != i) {
                Fail("an earlier entry changed");
            }
        } else {
            strBytes.append(reinterpret_cast<const char*>(entry.first),
                            static_cast<size_t>(std::max(entry.second, 0)));
        }
        ++i;
    }
    if (i != listContent.GetCount()) {
        Fail("the count does not match the entries");
    }
    if (strBytes != chain.strBytes) {
        Fail("the segments do not hold the chain's bytes");
    }
}

void CChainModel::OpAddReference(int nSlot) {
    SChain& chain = m_aChains[nSlot];
    if (chain.nRefs >= 4) {
        OpGiveBack(nSlot);
        return;
    }
    int nReserved = static_cast<int>(m_source.Below(3)) - 1;
    m_strOperation = Format("AddReference(chain %lld, %lld)", nSlot, nReserved);
    int nCount = BUFNET_AddReference(chain.hBlock, nReserved);
    ++chain.nRefs;
    if (nCount != chain.nRefs) {
        Fail(Format("gave %lld, expected %lld", nCount, chain.nRefs));
    }
}

void CChainModel::OpGiveBack(int nSlot) {
    SChain& chain = m_aChains[nSlot];
    if (m_source.Below(2) == 0) {
        m_strOperation = Format("Delete(chain %lld) holding %lld references", nSlot, chain.nRefs);
        BUFNET_Delete(chain.hBlock);
        --chain.nRefs;
    } else {
        int nReserved = static_cast<int>(m_source.Below(3)) - 1;
        m_strOperation = Format("DecReference(chain %lld, %lld) holding %lld references", nSlot,
                                nReserved, chain.nRefs);
        int nCount = BUFNET_DecReference(chain.hBlock, nReserved);
        --chain.nRefs;
        if (nCount != chain.nRefs) {
            Fail(Format("gave %lld, expected %lld", nCount, chain.nRefs));
        }
    }
    if (chain.nRefs == 0) {
        chain = SChain();
    }
}

void CChainModel::OpZeroHandles(int nSlot) {
    m_strOperation = "calls with zero handles and the calls that change nothing";
    Handle hBlock = m_aChains[nSlot].hBlock;  // 0 when the slot is empty
    const char szBytes[] = "abc";
    BYTE aDst[4] = {GUARD, GUARD, GUARD, GUARD};
    CChildPairContainer<BYTE*, int> listContent;
    bool bRight = BUFNET_GetLength(0) == 0 && BUFNET_Memcpy(0, aDst, 4) == 0 &&
                  BUFNET_Memcpy(0, 1, aDst, 4) == 0 && aDst[0] == GUARD &&
                  !BUFNET_GetContent(0, listContent) && listContent.GetCount() == 0 &&
                  !BUFNET_TruncateFront(0, 5) && !BUFNET_TruncateBack(0, 5) &&
                  BUFNET_TruncateFront(hBlock, 0) && BUFNET_TruncateBack(hBlock, 0) &&
                  !BUFNET_Prepend(0, szBytes, 3) && !BUFNET_Appending(0, szBytes, 3, 64) &&
                  BUFNET_Prepend(hBlock, nullptr, 0) && BUFNET_Appending(hBlock, szBytes, 0, 64) &&
                  !BUFNET_Prepend(0, hBlock) && !BUFNET_Appending(0, hBlock) &&
                  BUFNET_NewCopyFrom(0) == 0 && BUFNET_AddReference(0, 1) == 0 &&
                  BUFNET_DecReference(0, 1) == 0 && !BUFNET_SetDataLen(hBlock, 3) &&
                  BUFNET_Initial(0);
    if (hBlock != 0) {
        bRight = bRight && !BUFNET_Prepend(hBlock, 0) && !BUFNET_Appending(hBlock, 0);
    }
    BUFNET_Delete(0);
    BUFNET_Quit();
    if (!bRight) {
        Fail("a call gave the wrong result");
    }
}

void CChainModel::CheckAll() {
    m_vecHolders.clear();
    for (int nSlot = 0; nSlot < CHAINS; ++nSlot) {
        if (m_aChains[nSlot].nRefs > 0) {
            CheckChain(nSlot);
        }
    }
    CheckNodes();
    if (m_nReports != 0) {
        Fail("the host received a report");
    }
    // One copy from a random offset of a random chain, with its own decisions, so that a fuzz
    // input spends no bytes on checks.
    int aLive[CHAINS];
    int nLive = 0;
    for (int i = 0; i < CHAINS; ++i) {
        if (m_aChains[i].nRefs > 0) {
            aLive[nLive++] = i;
        }
    }
    if (nLive == 0 || !m_strFailure.empty()) {
        return;
    }
    const SChain& chain = m_aChains[aLive[SplitMix(m_nCheckState) % nLive]];
    int nLen = static_cast<int>(chain.strBytes.size());
    int nOffset = static_cast<int>(SplitMix(m_nCheckState) % (nLen + 1));
    int nDstLen = static_cast<int>(SplitMix(m_nCheckState) % (nLen - nOffset + 2));
    std::vector<BYTE> vecDst(static_cast<size_t>(nDstLen) + 1, GUARD);
    int nCopied = BUFNET_Memcpy(chain.hBlock, nOffset, vecDst.data(), nDstLen);
    int nExpected = std::min(nDstLen, nLen - nOffset);
    if (nCopied != nExpected ||
        chain.strBytes.compare(static_cast<size_t>(nOffset), static_cast<size_t>(nExpected),
                               reinterpret_cast<const char*>(vecDst.data()),
                               static_cast<size_t>(nExpected)) != 0 ||
        vecDst[static_cast<size_t>(nExpected)] != GUARD) {
        Fail(Format("check: a copy of %lld bytes from offset %lld gave %lld bytes or wrong ones",
                    nDstLen, nOffset, nCopied));
    }
}

void CChainModel::CheckChain(int nSlot) {
    SChain& chain = m_aChains[nSlot];
    const std::string strChain = "check of chain " + std::to_string(nSlot) + ": ";
    int nLen = static_cast<int>(chain.strBytes.size());
    int nReported = BUFNET_GetLength(chain.hBlock);
    if (nReported != nLen) {
        Fail(strChain + Format("length %lld, expected %lld", nReported, nLen));
        return;
    }
    std::vector<BYTE> vecDst(static_cast<size_t>(nLen) + 1, GUARD);
    int nCopied = BUFNET_Memcpy(chain.hBlock, vecDst.data(), nLen + 1);
    if (nCopied != nLen ||
        std::memcmp(vecDst.data(), chain.strBytes.data(), chain.strBytes.size())) {
        Fail(strChain + "its bytes differ from the model");
        return;
    }

    CChildPairContainer<BYTE*, int> listContent;
    BUFNET_GetContent(chain.hBlock, listContent);
    CMemBlock::MemNodeList listNodes;
    CBufnetManager::BlockOfHandle(chain.hBlock)->CopyNodeList(listNodes);
    if (static_cast<size_t>(listContent.GetCount()) != listNodes.size()) {
        Fail(strChain + "one segment per node expected");
        return;
    }
    chain.nSegments = listContent.GetCount();
    long nSum = 0;
    CMemBlock::MemNodeList::const_iterator itNode = listNodes.begin();
    for (const auto& entry : listContent) {
        CMemNode* pNode = *itNode++;
        m_vecHolders.push_back(pNode);
        if (entry.first != pNode->GetBuf() || entry.second != pNode->GetDataLen()) {
            Fail(strChain + "a segment is not its node's view");
            return;
        }
        if (entry.second <= 0) {
            Fail(strChain + "an empty segment");
            return;
        }
        if (!allocfail::InsideLiveBlock(entry.first, entry.second)) {
            Fail(strChain + "a segment lies outside every live heap block");
            return;
        }
        if (chain.strBytes.compare(static_cast<size_t>(nSum), static_cast<size_t>(entry.second),
                                   reinterpret_cast<const char*>(entry.first),
                                   static_cast<size_t>(entry.second)) != 0) {
            Fail(strChain + Format("the segment at offset %lld holds the wrong bytes", nSum));
            return;
        }
        nSum += entry.second;
    }
    if (nSum != nLen) {
        Fail(strChain + Format("the segments add up to %lld bytes, expected %lld", nSum, nLen));
    }
}

void CChainModel::CheckNodes() {
    if (!m_strFailure.empty()) {
        return;
    }
    // Every node reached from a chain, and every level below a slice, must count exactly its
    // holders: its places in chains (collected by CheckChain) and the slices bound to it. The
    // levels are walked breadth first, each distinct node once.
    m_vecLevel.assign(m_vecHolders.begin(), m_vecHolders.end());
    std::sort(m_vecLevel.begin(), m_vecLevel.end());
    m_vecLevel.erase(std::unique(m_vecLevel.begin(), m_vecLevel.end()), m_vecLevel.end());
    m_vecSeen = m_vecLevel;
    while (!m_vecLevel.empty()) {
        m_vecNext.clear();
        for (CMemNode* pNode : m_vecLevel) {
            CRefMemNode* pSlice = dynamic_cast<CRefMemNode*>(pNode);
            if (pSlice == nullptr) {
                if (!pNode->HasBuffer() || pNode->GetBuf() == nullptr || pNode->GetDataLen() <= 0) {
                    Fail("check: a data node without bytes");
                    return;
                }
                continue;
            }
            CMemNode* pSource = pSlice->GetRefNode();
            if (pSource == nullptr) {
                Fail("check: a slice in use without a source");
                return;
            }
            const BYTE* pFirst = pSource->GetBuf();
            const BYTE* pEnd = pFirst + pSource->GetDataLen();
            if (pSlice->GetBuf() < pFirst || pSlice->GetBuf() + pSlice->GetDataLen() > pEnd ||
                pSlice->GetDataLen() <= 0 || pSlice->GetDataLen() >= pSource->GetDataLen()) {
                Fail("check: a slice views more than part of its source's valid bytes");
                return;
            }
            m_vecHolders.push_back(pSource);
            m_vecNext.push_back(pSource);
        }
        std::sort(m_vecNext.begin(), m_vecNext.end());
        m_vecNext.erase(std::unique(m_vecNext.begin(), m_vecNext.end()), m_vecNext.end());
        m_vecLevel.clear();
        std::set_difference(m_vecNext.begin(), m_vecNext.end(), m_vecSeen.begin(), m_vecSeen.end(),
                            std::back_inserter(m_vecLevel));
        m_vecMerged.clear();
        std::merge(m_vecSeen.begin(), m_vecSeen.end(), m_vecLevel.begin(), m_vecLevel.end(),
                   std::back_inserter(m_vecMerged));
        m_vecSeen.swap(m_vecMerged);
    }
    std::sort(m_vecHolders.begin(), m_vecHolders.end());
    for (size_t i = 0; i < m_vecHolders.size();) {
        size_t j = i;
        while (j < m_vecHolders.size() && m_vecHolders[j] == m_vecHolders[i]) {
            ++j;
        }
        long nHolders = static_cast<long>(j - i);
        if (m_vecHolders[i]->GetReference() != nHolders) {
            Fail(Format("check: a node has count %lld but %lld holders",
                        m_vecHolders[i]->GetReference(), nHolders));
            return;
        }
        i = j;
    }
}

bool RunModelOnInput(const std::uint8_t* pData, std::size_t nSize, std::string& strFailure) {
    BUFNET_Quit();  // the manager lives for the whole process and is not counted
    long nLeaked = 0;
    {
        allocfail::CScope scope;
        {
            CInputChoices choices(pData, nSize);
            CChainModel model(choices);
            while (!choices.Exhausted() && model.Step()) {
            }
            if (model.Failure().empty()) {
                model.ReleaseAll();
            }
            strFailure = model.Failure();
        }
        if (!strFailure.empty()) {
            return false;
        }
        nLeaked = scope.Leaked();
    }
    if (nLeaked != 0) {
        strFailure = "after every chain was released, " + std::to_string(nLeaked) +
                     " allocations were still live";
        return false;
    }
    return true;
}

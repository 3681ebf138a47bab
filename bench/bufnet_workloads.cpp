// Bufnet's side of the shared workloads and the chain helpers (see bufnet_workloads.h).
#include "bufnet_workloads.h"

#include <cstdint>

// The first node comes from BUFNET_New, so the loop starts at 1. With reserve 0 no spare room is
// requested, so each append should bring its own node; append results are not checked here.
Handle NewChainOfNodes(const BYTE* p, int nNodeLen, int nNodes) {
    Handle h = BUFNET_New(p, nNodeLen, 0);
    for (int i = 1; i < nNodes; ++i) {
        BUFNET_Appending(h, p + static_cast<std::size_t>(i) * nNodeLen, nNodeLen, 0);
    }
    return h;
}

std::string ChainBytes(Handle h) {
    std::string str(static_cast<std::size_t>(BUFNET_GetLength(h)), '\0');
    BUFNET_Memcpy(h, reinterpret_cast<BYTE*>(&str[0]), static_cast<int>(str.size()));
    return str;
}

int SegmentCount(Handle h) {
    CChildPairContainer<BYTE*, int> listContent;
    BUFNET_GetContent(h, listContent);
    return listContent.GetCount();
}

int W1Bufnet(const BYTE* pSrc, BYTE* pOut) {
    Handle h = BUFNET_New(pSrc, kW1Piece, kW1Reserve);
    // Piece 0 is already in the chain, so kW1Len / kW1Piece - 1 = 65535 appends follow.
    for (int nOff = kW1Piece; nOff < kW1Len; nOff += kW1Piece) {
        BUFNET_Appending(h, pSrc + nOff, kW1Piece, kW1Reserve);
    }
    int nCopied = BUFNET_Memcpy(h, pOut, kW1Len);
    BUFNET_Delete(h);
    return nCopied;
}

bool W2Bufnet(bool bCheck, std::uint64_t& nFold) {
    CChildPairContainer<BYTE*, int> listContent;
    std::uint64_t nSum = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        Handle h = BUFNET_New(W2Msg(i), kW2MsgLen, 0);
        BUFNET_Prepend(h, W2Hdr(i), kW2HdrLen);
        BUFNET_GetContent(h, listContent);
        // The segments are pointers, so they are read before the chain is deleted. With bCheck
        // set, nothing is added to nSum and nFold ends as 0.
        bOk &= ConsumeSegments(listContent.begin(), listContent.end(), i, bCheck, nSum);
        listContent.Clear();
        BUFNET_Delete(h);
    }
    nFold = nSum;
    return bOk;
}

bool W3aBufnet(Handle h, BYTE* pOut) {
    bool bOk = true;
    // 41943 records take 4194300 bytes and leave 4 in the chain. Records can straddle nodes:
    // record 163 covers bytes 16300 to 16399, across the boundary at 16384. A failed call clears
    // bOk but does not stop the loop.
    for (int r = 0; r < kW3Records; ++r) {
        bOk &= BUFNET_Memcpy(h, pOut + static_cast<std::size_t>(r) * kW3Record, kW3Record) ==
               kW3Record;
        bOk &= BUFNET_TruncateFront(h, kW3Record);
    }
    return bOk;
}

bool W3bBufnet(Handle h, BYTE* pOut) {
    bool bOk = true;
    for (int r = 0; r < kW3Records; ++r) {
        int nOff = r * kW3Record;
        bOk &= BUFNET_Memcpy(h, nOff, pOut + nOff, kW3Record) == kW3Record;
    }
    return bOk;
}

bool W7AppendPieces(Handle h, const BYTE* pBase) {
    bool bOk = true;
    // h must already hold piece 0: 8 + 8191 * 8 = 65536 bytes fills the reserve exactly.
    for (int i = 1; i <= kW7Appends; ++i) {
        bOk &= BUFNET_Appending(h, pBase + i * kW7Piece, kW7Piece, kW7Reserve);
    }
    return bOk;
}

bool W7AppendPieces(const SLibraryCalls& calls, Handle h, const BYTE* pBase) {
    // Read once: the table cannot change, but the compiler cannot know that across the calls.
    bool (*const pfnAppending)(Handle, const void*, int, int) = calls.pfnAppending;
    bool bOk = true;
    for (int i = 1; i <= kW7Appends; ++i) {
        bOk &= pfnAppending(h, pBase + i * kW7Piece, kW7Piece, kW7Reserve);
    }
    return bOk;
}

const BYTE* PlacedBase(const SLibraryCalls& calls, Handle h) {
    CChildPairContainer<BYTE*, int> listContent;
    calls.pfnGetContent(h, listContent);
    std::uintptr_t nBuf = reinterpret_cast<std::uintptr_t>(listContent.begin()->first);
    std::uintptr_t nSrc = reinterpret_cast<std::uintptr_t>(Src());
    // If nBuf - nSrc is 5000, the base is Src() + 2952, and 5000 - 2952 = 2048. Unsigned
    // wrap-around keeps this right when the buffer lies below Src(). The chain needs at least one
    // segment.
    return Src() + ((nBuf - nSrc - 2048) & 4095);
}

// The timed benchmark's workloads, one function per implementation (see workloads.h).
#include "workloads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "source_bytes.h"

namespace {
constexpr std::size_t kSourceLen = 256u * kMiB + kMiB;
}  // namespace

const BYTE* Src() {
    static const BYTE* s_pSource = NewPatternBytes(kSourceLen);
    return s_pSource;
}

BYTE* Dst(std::size_t nLen) {
    static std::map<std::size_t, BYTE*> s_mapBuffers;
    BYTE*& p = s_mapBuffers[nLen];
    if (p == nullptr) {
        p = new BYTE[nLen];
        std::memset(p, 0, nLen);
    }
    return p;
}

absl::Cord NewCordOfChunks(const BYTE* p, int nChunkLen, int nChunks) {
    absl::Cord cord;
    if (nChunkLen <= 0) {
        return cord;  // no chunks to make (and the copies below are then known to be in range)
    }
    for (int i = 0; i < nChunks; ++i) {
        BYTE* pChunk = new BYTE[nChunkLen];
        std::memcpy(pChunk, p + static_cast<std::size_t>(i) * nChunkLen, nChunkLen);
        cord.Append(absl::MakeCordFromExternal(
            absl::string_view(reinterpret_cast<const char*>(pChunk), nChunkLen),
            [pChunk](absl::string_view) { delete[] pChunk; }));
    }
    return cord;
}

std::size_t CopyCordPrefix(const absl::Cord& cord, BYTE* pDst, std::size_t nLen) {
    std::size_t nDone = 0;
    for (absl::string_view chunk : cord.Chunks()) {
        std::size_t n = std::min(chunk.size(), nLen - nDone);
        std::memcpy(pDst + nDone, chunk.data(), n);
        nDone += n;
        if (nDone == nLen) {
            break;
        }
    }
    return nDone;
}

void W1Cord(BYTE* pOut) {
    const BYTE* p = Src();
    absl::Cord cord;
    for (int nOff = 0; nOff < kW1Len; nOff += kW1Piece) {
        cord.Append(absl::string_view(Chars(p + nOff), kW1Piece));
    }
    CopyCordPrefix(cord, pOut, kW1Len);
}

void W1String(BYTE* pOut) {
    const BYTE* p = Src();
    std::string str;
    for (int nOff = 0; nOff < kW1Len; nOff += kW1Piece) {
        str.append(Chars(p + nOff), kW1Piece);
    }
    std::memcpy(pOut, str.data(), str.size());
}

void W1Limit(BYTE* pOut) {
    const BYTE* p = Src();
    BYTE* pStage = Dst(kW1Len + 1);  // pre-allocated, so no growth at all
    for (int nOff = 0; nOff < kW1Len; nOff += kW1Piece) {
        std::memcpy(pStage + nOff, p + nOff, kW1Piece);
    }
    std::memcpy(pOut, pStage, kW1Len);
}

namespace {

const BYTE* W2Msg(int i) {
    return Src() + static_cast<std::size_t>(i % 8192) * kW2MsgLen;
}
const BYTE* W2Hdr(int i) {
    return Src() + 8u * kMiB + static_cast<std::size_t>(i % 4096) * kW2HdrLen;
}

// Checks one message's segments against header + message; in timed runs only folds them.
template <typename TIter>
bool ConsumeSegments(TIter itBegin, TIter itEnd, int i, bool bCheck, std::uint64_t& nFold) {
    if (!bCheck) {
        for (TIter it = itBegin; it != itEnd; ++it) {
            nFold += static_cast<std::uint64_t>(it->second) + *it->first;
        }
        return true;
    }
    std::string strGot;
    for (TIter it = itBegin; it != itEnd; ++it) {
        strGot.append(Chars(it->first), static_cast<std::size_t>(it->second));
    }
    std::string strWant =
        std::string(Chars(W2Hdr(i)), kW2HdrLen) + std::string(Chars(W2Msg(i)), kW2MsgLen);
    return strGot == strWant;
}

typedef std::vector<std::pair<const BYTE*, std::size_t>> SegmentVector;

}  // namespace

bool W2Bufnet(bool bCheck) {
    CChildPairContainer<BYTE*, int> listContent;
    std::uint64_t nFold = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        Handle h = BUFNET_New(W2Msg(i), kW2MsgLen, 0);
        BUFNET_Prepend(h, W2Hdr(i), kW2HdrLen);
        BUFNET_GetContent(h, listContent);
        bOk &= ConsumeSegments(listContent.begin(), listContent.end(), i, bCheck, nFold);
        listContent.Clear();
        BUFNET_Delete(h);
    }
    benchmark::DoNotOptimize(nFold);
    return bOk;
}

bool W2Cord(bool bCheck) {
    SegmentVector vecSegments;
    std::uint64_t nFold = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        absl::Cord cord(absl::string_view(Chars(W2Msg(i)), kW2MsgLen));
        cord.Prepend(absl::string_view(Chars(W2Hdr(i)), kW2HdrLen));
        for (absl::string_view chunk : cord.Chunks()) {
            vecSegments.emplace_back(reinterpret_cast<const BYTE*>(chunk.data()), chunk.size());
        }
        bOk &= ConsumeSegments(vecSegments.begin(), vecSegments.end(), i, bCheck, nFold);
        vecSegments.clear();
    }
    benchmark::DoNotOptimize(nFold);
    return bOk;
}

bool W2String(bool bCheck) {
    SegmentVector vecSegments;
    std::uint64_t nFold = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        std::string str(Chars(W2Msg(i)), kW2MsgLen);
        str.insert(0, Chars(W2Hdr(i)), kW2HdrLen);
        vecSegments.emplace_back(reinterpret_cast<const BYTE*>(str.data()), str.size());
        bOk &= ConsumeSegments(vecSegments.begin(), vecSegments.end(), i, bCheck, nFold);
        vecSegments.clear();
    }
    benchmark::DoNotOptimize(nFold);
    return bOk;
}

bool W2Limit(bool bCheck) {
    SegmentVector vecSegments;
    BYTE* pFrame = Dst(kW2HdrLen + kW2MsgLen);
    std::uint64_t nFold = 0;
    bool bOk = true;
    for (int i = 0; i < kW2Messages; ++i) {
        std::memcpy(pFrame, W2Hdr(i), kW2HdrLen);
        std::memcpy(pFrame + kW2HdrLen, W2Msg(i), kW2MsgLen);
        vecSegments.emplace_back(pFrame, kW2HdrLen + kW2MsgLen);
        bOk &= ConsumeSegments(vecSegments.begin(), vecSegments.end(), i, bCheck, nFold);
        vecSegments.clear();
    }
    benchmark::DoNotOptimize(nFold);
    return bOk;
}

Handle W3NewChain() {
    return NewChainOfNodes(Src(), kW3NodeLen, kW3Nodes);
}
absl::Cord W3NewCord() {
    return NewCordOfChunks(Src(), kW3NodeLen, kW3Nodes);
}

bool W3aCord(absl::Cord& cord, BYTE* pOut) {
    bool bOk = true;
    for (int r = 0; r < kW3Records; ++r) {
        bOk &= CopyCordPrefix(cord, pOut + static_cast<std::size_t>(r) * kW3Record, kW3Record) ==
               kW3Record;
        cord.RemovePrefix(kW3Record);
    }
    return bOk;
}

void W3Limit(BYTE* pOut) {
    const BYTE* p = Src();
    for (int r = 0; r < kW3Records; ++r) {
        std::size_t nOff = static_cast<std::size_t>(r) * kW3Record;
        std::memcpy(pOut + nOff, p + nOff, kW3Record);
    }
}

bool W3bCord(const absl::Cord& cord, BYTE* pOut) {
    bool bOk = true;
    for (int r = 0; r < kW3Records; ++r) {
        std::size_t nOff = static_cast<std::size_t>(r) * kW3Record;
        absl::Cord::CharIterator it = cord.char_begin();
        absl::Cord::Advance(&it, nOff);
        std::size_t nDone = 0;
        while (nDone < kW3Record) {
            absl::string_view chunk = absl::Cord::ChunkRemaining(it);
            std::size_t n = std::min(chunk.size(), kW3Record - nDone);
            std::memcpy(pOut + nOff + nDone, chunk.data(), n);
            nDone += n;
            absl::Cord::Advance(&it, n);
        }
    }
    return bOk;
}

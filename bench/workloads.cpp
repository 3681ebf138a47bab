// The timed benchmark's workloads, one function per implementation (see workloads.h).
#include "workloads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Does the same jobs through different buffer types so that their costs can be compared. The W1
// functions join pieces of the source into one run of bytes, the W2 functions put a header before
// each message and pass the resulting segments to ConsumeSegments, and the W3 functions copy
// records out of a cord or straight from the source. NewCordOfChunks builds the cord that W3
// reads. W3aCord uses its cord up while W3bCord leaves it whole, so (a) needs a fresh cord for
// each run.
absl::Cord NewCordOfChunks(const BYTE* p, int nChunkLen, int nChunks) {
    absl::Cord cord;
    if (nChunkLen <= 0) {
        return cord;  // no chunks to make (and the copies below are then known to be in range)
    }
    for (int i = 0; i < nChunks; ++i) {
        BYTE* pChunk = new BYTE[nChunkLen];
        // The offset is computed in size_t because an int product could overflow: with chunks of 1
        // MiB, i = 2048 already gives 2^31.
        std::memcpy(pChunk, p + static_cast<std::size_t>(i) * nChunkLen, nChunkLen);
        // The cord refers to pChunk without copying it; the releaser frees the array once no cord
        // uses the chunk any more.
        cord.Append(absl::MakeCordFromExternal(
            absl::string_view(reinterpret_cast<const char*>(pChunk), nChunkLen),
            [pChunk](absl::string_view) { delete[] pChunk; }));
    }
    return cord;
}

std::size_t CopyCordPrefix(const absl::Cord& cord, BYTE* pDst, std::size_t nLen) {
    std::size_t nDone = 0;
    for (absl::string_view chunk : cord.Chunks()) {
        // Takes the whole chunk or just what is still wanted: for nLen 1500 and chunks of 1000,
        // the passes copy 1000 and then 500. A cord shorter than nLen ends the loop early, and the
        // smaller count is returned.
        std::size_t n = std::min(chunk.size(), nLen - nDone);
        std::memcpy(pDst + nDone, chunk.data(), n);
        nDone += n;
        if (nDone == nLen) {
            break;
        }
    }
    return nDone;
}

void W1BufnetUnit(BYTE* pOut) {
    W1Bufnet(Src(), pOut);
}

void W1Cord(BYTE* pOut) {
    const BYTE* p = Src();
    absl::Cord cord;
    // Each pass takes a full piece, so kW1Len has to be a multiple of kW1Piece; otherwise the last
    // one would run past it.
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

// Address and length of each segment; the entries own nothing, so the bytes must outlive their
// use.
typedef std::vector<std::pair<const BYTE*, std::size_t>> SegmentVector;

}  // namespace

bool W2BufnetUnit(bool bCheck) {
    std::uint64_t nFold = 0;
    bool bOk = W2Bufnet(bCheck, nFold);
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
        // One entry per chunk, however the cord has laid out header and message. The views point
        // into cord, so they are consumed before it is destroyed at the end of the pass.
        for (absl::string_view chunk : cord.Chunks()) {
            vecSegments.emplace_back(reinterpret_cast<const BYTE*>(chunk.data()), chunk.size());
        }
        bOk &= ConsumeSegments(vecSegments.begin(), vecSegments.end(), i, bCheck, nFold);
        // Emptied for the next message, but the capacity stays, so later passes need not allocate
        // again.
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
        // Inserting at the front shifts the message and may reallocate, so the address is taken
        // only afterwards.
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
    // One frame serves all messages; each is consumed before the next overwrites it.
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
        // &= still evaluates the copy after a failure, so every record is attempted. The records
        // always come from the cord's current front, which RemovePrefix then moves on.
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
        // Each record is located afresh from the start of the cord, so the cost of reaching an
        // offset is part of the work.
        absl::Cord::CharIterator it = cord.char_begin();
        absl::Cord::Advance(&it, nOff);
        std::size_t nDone = 0;
        while (nDone < kW3Record) {
            // Gives the rest of the current chunk, so a record that crosses a chunk boundary takes
            // more than one pass. The loop has no test for the cord's end: the cord must hold all
            // kW3Records records.
            absl::string_view chunk = absl::Cord::ChunkRemaining(it);
            std::size_t n = std::min(chunk.size(), kW3Record - nDone);
            std::memcpy(pOut + nOff + nDone, chunk.data(), n);
            nDone += n;
            absl::Cord::Advance(&it, n);
        }
    }
    return bOk;
}

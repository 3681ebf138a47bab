// Bufnet's side of the workloads that both benchmark programs run (the timed one against other
// containers, the instruction-count one under callgrind), their sizes, and the helpers that build
// and read chains for the workloads and their checks.
//
// A workload function does exactly the work that is measured: it calls the exports directly (the
// checked-build variants through the table they are given) and checks nothing beyond the results
// of its own calls. The caller owns every handle; a function releases only the chains it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bufnet/exports/bufnet.h"
#include "checked_loader.h"
#include "source_bytes.h"

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * 1024;

// W1 stream append: 4 MiB in 64-byte appends with a reserve of 4096, then everything copied out.
constexpr int kW1Len = 4 * kMiB;
constexpr int kW1Piece = 64;
constexpr int kW1Reserve = 4096;

// W2 framing: 100k messages of 512 bytes. Each becomes a chain, gets a 16-byte header in front,
// has its segments collected (into a collection the caller reuses), and is released. Message i
// and its header are read from Src() (W2Msg, W2Hdr).
constexpr int kW2Messages = 100000;
constexpr int kW2MsgLen = 512;
constexpr int kW2HdrLen = 16;

inline const BYTE* W2Msg(int i) {
    return Src() + static_cast<std::size_t>(i % 8192) * kW2MsgLen;
}
inline const BYTE* W2Hdr(int i) {
    return Src() + 8u * kMiB + static_cast<std::size_t>(i % 4096) * kW2HdrLen;
}

// What every implementation of W2 does with one message's segments (pairs of pointer and
// length, from itBegin to itEnd): with bCheck compares them with header + message i and gives
// whether they match; without, only folds them into nFold (so that they are read) and gives true.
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

// W3 consume: a 4 MiB chain of 16 KiB nodes read from the front in 100-byte records, (a) by
// copying a record out and cutting it off, (b) by offset copies at an advancing offset.
constexpr int kW3Len = 4 * kMiB;
constexpr int kW3NodeLen = 16 * kKiB;
constexpr int kW3Nodes = kW3Len / kW3NodeLen;
constexpr int kW3Record = 100;
constexpr int kW3Records = kW3Len / kW3Record;
constexpr int kW3Consumed = kW3Records * kW3Record;

// W7 small calls: a 1-node chain of 64 bytes; 8-byte appends into a 64 KiB reserve.
constexpr int kW7Len = 64;
constexpr int kW7Piece = 8;
constexpr int kW7Reserve = 64 * kKiB;
constexpr int kW7Appends = kW7Reserve / kW7Piece - 1;  // all of them land in the spare room

// A chain of nNodes nodes of nNodeLen bytes each, the bytes from p on.
Handle NewChainOfNodes(const BYTE* p, int nNodeLen, int nNodes);

// A chain's bytes, and its number of segments.
std::string ChainBytes(Handle h);
int SegmentCount(Handle h);

// W1: builds the chain from pSrc, copies its kW1Len bytes to pOut, releases it; returns the
// number of bytes copied.
int W1Bufnet(const BYTE* pSrc, BYTE* pOut);

// W2: every message through the exports, its segments consumed (ConsumeSegments); gives whether
// all were right, and the fold of the segments in nFold (for the caller to keep).
bool W2Bufnet(bool bCheck, std::uint64_t& nFold);

// W3a: kW3Records records copied from the front of h to pOut and cut off; true when every call
// succeeded.
bool W3aBufnet(Handle h, BYTE* pOut);

// W3b: kW3Records records copied from h at advancing offsets to the same offsets of pOut, h left
// as it is; true when every copy was whole.
bool W3bBufnet(Handle h, BYTE* pOut);

// Where the i-th 8-byte piece of an append run on chain h (made by the build of calls) comes
// from: base + i * kW7Piece. An 8-byte copy runs several nanoseconds slower when its source and
// the previous copy's destination are a few bytes apart modulo 4096 (the processor takes the load
// for one that depends on the store), and where the library's buffer lands differs between two
// builds. The base, in Src(), is therefore chosen so that source and destination are always 2048
// bytes apart modulo 4096, in both builds.
const BYTE* PlacedBase(const SLibraryCalls& calls, Handle h);

// W7 append: appends pieces 1 to kW7Appends of kW7Piece bytes each (piece i from
// pBase + i * kW7Piece) to h, with a reserve of kW7Reserve; true when every append succeeded.
// The second form calls the exports of the given build, through its table.
bool W7AppendPieces(Handle h, const BYTE* pBase);
bool W7AppendPieces(const SLibraryCalls& calls, Handle h, const BYTE* pBase);

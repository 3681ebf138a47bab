// Bufnet's side of the workloads that both benchmark programs run (the timed one against other
// containers, the instruction-count one under callgrind), their sizes, and the helpers that build
// and read chains for the workloads and their checks.
//
// A workload function does exactly the work that is measured: it calls the exports directly (the
// checked-build variants through the table they are given) and checks nothing beyond the results
// of its own calls. The caller owns every handle; a function releases only the chains it makes.
#pragma once

#include <cstddef>
#include <string>

#include "bufnet/exports/bufnet.h"
#include "checked_loader.h"

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * 1024;

// W1 stream append: 4 MiB in 64-byte appends with a reserve of 4096, then everything copied out.
constexpr int kW1Len = 4 * kMiB;
constexpr int kW1Piece = 64;
constexpr int kW1Reserve = 4096;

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

// W3a: kW3Records records copied from the front of h to pOut and cut off; true when every call
// succeeded.
bool W3aBufnet(Handle h, BYTE* pOut);

// W3b: kW3Records records copied from h at advancing offsets to the same offsets of pOut, h left
// as it is; true when every copy was whole.
bool W3bBufnet(Handle h, BYTE* pOut);

// W7 append: appends pieces 1 to kW7Appends of kW7Piece bytes each (piece i from
// pBase + i * kW7Piece) to h, with a reserve of kW7Reserve; true when every append succeeded.
// The second form calls the exports of the given build, through its table.
bool W7AppendPieces(Handle h, const BYTE* pBase);
bool W7AppendPieces(const SLibraryCalls& calls, Handle h, const BYTE* pBase);

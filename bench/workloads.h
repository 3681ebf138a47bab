// The timed benchmark's workloads, one function per implementation: Bufnet (the shared part is in
// bufnet_workloads.h), absl::Cord, std::string and plain memcpy as the physical limit. A unit of
// work is one call of such a function, or, for the per-call rows, one call in cases.cpp.
//
// Every workload reads Src() and writes Dst() buffers (source_bytes.h). Nothing here is
// thread-safe except reading Src() and the fixtures after they exist (the 4-thread rows only
// read).
#pragma once

#include <absl/strings/cord.h>

#include <cstddef>

#include "bufnet/exports/bufnet.h"
#include "bufnet_workloads.h"
#include "source_bytes.h"

// Cord helpers: a cord of nChunks external chunks of nChunkLen bytes (copies of the bytes from p
// on), and the first nLen bytes of a cord copied to pDst (returns the number copied).
absl::Cord NewCordOfChunks(const BYTE* p, int nChunkLen, int nChunks);
std::size_t CopyCordPrefix(const absl::Cord& cord, BYTE* pDst, std::size_t nLen);

// W1 stream append (sizes in bufnet_workloads.h): each writes the kW1Len bytes to pOut.
void W1BufnetUnit(BYTE* pOut);  // W1Bufnet from Src() (its copied count is checked by the bytes)
void W1Cord(BYTE* pOut);
void W1String(BYTE* pOut);
void W1Limit(BYTE* pOut);

// W2 framing (sizes and the segments' check in bufnet_workloads.h): with bCheck each message's
// segments are compared with header + message (the result says whether all were right);
// without, they are only folded.
bool W2BufnetUnit(bool bCheck);  // W2Bufnet, its fold kept from the optimiser
bool W2Cord(bool bCheck);
bool W2String(bool bCheck);
bool W2Limit(bool bCheck);

// W3 consume (sizes in bufnet_workloads.h): the chain and the cord read, and the other
// implementations of (a) and (b).
Handle W3NewChain();
absl::Cord W3NewCord();
bool W3aCord(absl::Cord& cord, BYTE* pOut);
bool W3bCord(const absl::Cord& cord, BYTE* pOut);
void W3Limit(BYTE* pOut);  // the limit of both: the records copied straight from the source

// W4 clone: a 64-node chain (64 KiB in nodes of 1 KiB) copied and released.
constexpr int kW4NodeLen = 1 * kKiB;
constexpr int kW4Nodes = 64;
constexpr int kW4Len = kW4NodeLen * kW4Nodes;

// W5 copy-out: a 256 MiB chain of 1 MiB nodes copied out.
constexpr int kW5NodeLen = 1 * kMiB;
constexpr int kW5Nodes = 256;
constexpr std::size_t kW5Len = static_cast<std::size_t>(kW5NodeLen) * kW5Nodes;

// W6 shared counts: 4 threads on one chain of 4 nodes of 1 KiB (and, to show what each node
// costs, on the same 4 KiB in one node).
constexpr int kW6Threads = 4;
constexpr int kW6NodeLen = 1 * kKiB;
constexpr int kW6Nodes = 4;
constexpr int kW6Len = kW6NodeLen * kW6Nodes;

// What a length of bytes inside the chains measures: TNodeLen and TChainLen.
//
// Both are tint32, as the exports' lengths are. Each has a name of its own, so that a declaration
// says which it holds, and so that widening one (the chain's length to 64 bits, say) fails the
// clang build, which compiles the library with -Wshorten-64-to-32 as an error, at every place
// that narrows it into the other or into an export's int (tests/checks/check_narrowing.cmake
// widens TChainLen on a copy and checks exactly that). An explicit conversion of either goes
// through BasicAsUnsigned (common/platform.h) or to the other's name, never to a fixed type, so
// that it follows a widening too.
//
// Internal: not installed.
#ifndef BASICLIBRARY_BUFNET_MEMNODE_LENGTHS_H
#define BASICLIBRARY_BUFNET_MEMNODE_LENGTHS_H

#include "common/types.h"

// Bytes of one node: its valid bytes, its capacity and spare room, a place inside it, its share of
// a copy.
typedef tint32 TNodeLen;

// Bytes of one chain: its length (the sum of its nodes' valid bytes), and an offset into its
// bytes, such as where a node starts or where a read begins, which lies between 0 and that length
// and so takes the same type.
typedef tint32 TChainLen;

#endif  // BASICLIBRARY_BUFNET_MEMNODE_LENGTHS_H

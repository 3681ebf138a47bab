// Bufnet: reference-counted chains of byte buffers, shared between modules without copying.
//
// A chain is an ordered list of segments whose bytes, read from first to last, are the chain's
// bytes. Callers see a chain only as a Handle (0 means no chain). Bytes are copied into the chain
// once, on intake; joins, copies and truncations move no byte, they share or slice segments.
//
// Ownership. BUFNET_New, BUFNET_NewNoData and BUFNET_NewCopyFrom hand out a handle with one
// reference, owned by the caller. BUFNET_AddReference gives out one more; every reference is given
// back exactly once, through BUFNET_DecReference or BUFNET_Delete. When the last one is given back
// the chain is destroyed and the handle is dead. Handles are not validated beyond the test for 0:
// using a dead handle is undefined. (A library built with BUFNET_CHECKED_HANDLES refuses such
// handles with a report, as if they were 0, and reports the chains still live at exit.)
//
// Counts saturate instead of wrapping. A chain whose count has reached 2147483647 keeps it for
// good: BUFNET_AddReference then gives 2147483647 (the first such call is reported through the
// host's diagnostic output, naming the chain's handle), and BUFNET_DecReference and BUFNET_Delete
// give 2147483647 and free nothing. The chain is then kept for the life of the process and is
// never freed under a holder. A segment's count (one per place in a chain and per slice that
// holds it) follows the same rule; its report names the address of the segment's bytes.
//
// Threads. The library runs no thread of its own; any thread may call any function at any time.
// Each chain has its own lock, and no call holds two chains' locks at once, so calls on different
// chains never wait for each other and never deadlock. A thread may add a reference only while it
// holds one on the same chain.
//
// Failure. Nothing here throws an exception of its own. A failure, or the absence of a chain, is
// told by false, by a handle 0 or by a count 0; a failed call leaves every chain as it was, except
// BUFNET_TruncateFront past the end, which empties the chain. Adding or cutting 0 bytes is no
// failure: it gives true for any handle, 0 included. Failed allocations of a segment or its buffer
// are reported through the host's diagnostic output and give false or 0. std::bad_alloc may still
// leave BUFNET_NewNoData, BUFNET_NewCopyFrom, the intakes, the joins, the truncations and
// BUFNET_GetContent when a small bookkeeping allocation fails; the chain is then unchanged too.
// It may also leave the first call of any function, whichever it is, when the library's manager
// cannot be made then; the next call tries again. A BUFNET_GetContent that fails part way
// leaves the pairs it appended before the failure in the container, and the container's count
// matches them.
// Passing null bytes with a positive length ends the process: that is a broken precondition, not a
// runtime condition.
//
// Limits. Lengths, offsets and counts are 32-bit; no chain grows past 2147483647 bytes (an intake
// or join that would go past gives false). A negative length is refused.
//
// Cost. Each function below states its cost in the length of the chain, counted in segments
// ("nodes"): O(1) does not depend on it, O(nodes) walks the segments, and from where. Bytes given
// or read cost one copy each on top. scripts/bench.sh measures every call on chains of 1 to 65536
// segments (its growth table, build/bench-results/growth.png).
//
// Segment pointers. The (pointer, length) pairs from BUFNET_GetContent point into the segments'
// own buffers and take no reference: they stay valid while the chain keeps those segments, that is
// until the chain is truncated past them or released. A segment shared with another chain lives
// while any holder keeps it, and its bytes never change once they are visible to a second holder.
#ifndef BASICLIBRARY_BUFNET_EXPORTS_BUFNET_H
#define BASICLIBRARY_BUFNET_EXPORTS_BUFNET_H

#include "common/childpaircontainer.h"
#include "common/exportmacros.h"
#include "common/types.h"

// ---- Start and stop. Neither is needed before or after any other call. ----

// Writes one log line through the host when its level allows it; always true. O(1).
BUFNET_API bool BUFNET_Initial(unsigned int nReserved);

// Does nothing. O(1).
BUFNET_API void BUFNET_Quit();

// ---- Making chains and counting references. ----

// A new chain holding a copy of nDataLen bytes in one segment whose buffer has room for nMemLen
// bytes when that is larger (a reserve for later appends). A reserve of 0 or less is no reserve:
// the buffer holds exactly the bytes; it is not refused. 0 when nDataLen is 0 or negative, or
// when the chain cannot be made. O(1), plus the copy of the bytes.
BUFNET_API Handle BUFNET_New(const void* pDataBuf, int nDataLen, int nMemLen);

// A new chain of nLen zero bytes in one segment; on success pBuf receives the segment's buffer so
// that the caller fills it in place (before handing the handle to another thread). 0, with pBuf
// unchanged, when nLen is 0 or negative or the segment cannot be made. nLen 0 also writes one
// report through the host's diagnostic output (TOLVASDK_AbnormalOutput with the text "ASSERT" and
// the library's source file and line); a negative nLen writes none. O(1), plus the zeroing.
BUFNET_API Handle BUFNET_NewNoData(void*& pBuf, int& nLen);

// Does nothing; always false. O(1).
BUFNET_API bool BUFNET_SetDataLen(Handle hBlock, unsigned int nDataLen);

// A new chain that shares every segment of hSrcBlock; 0 for a zero source. O(nodes) of the
// source: one place and one reference per segment, walked from the front under its lock.
BUFNET_API Handle BUFNET_NewCopyFrom(Handle hSrcBlock);

// Gives back one reference, as BUFNET_DecReference does. A zero handle does nothing. O(1), and
// O(nodes) for the last reference, as BUFNET_DecReference.
BUFNET_API void BUFNET_Delete(Handle hBlock);

// Adds one reference and gives the new count (at most 2147483647, see above); 0 for a zero handle.
// nReserved is not used. O(1).
BUFNET_API int BUFNET_AddReference(Handle hBlock, int nReserved);

// Gives back one reference and gives the new count; at 0 the chain is destroyed. 0 for a zero
// handle. nReserved is not used. O(1); the last reference O(nodes): every segment's reference is
// given back, from the front.
BUFNET_API int BUFNET_DecReference(Handle hBlock, int nReserved);

// ---- Adding bytes. ----

// Copies nDataLen bytes into a new first segment. True for nDataLen 0, for any hBlock (0 included):
// nothing happens. Otherwise false for a zero handle or a negative length. O(1), plus the copy.
BUFNET_API bool BUFNET_Prepend(Handle hBlock, const void* pDataBuf, int nDataLen);

// Copies nDataLen bytes to the back. With a reserve (nMemLen not 0) the bytes first fill the spare
// room of the last segment, when this chain alone holds it, and the rest go into one new segment
// with room for nMemLen bytes. A negative reserve is not refused: it fills the spare room as a
// positive one does, and the new segment holds exactly the rest (no reserve); with 0 the bytes
// always go into a new segment of exactly their length. True for nDataLen 0, for any hBlock (0
// included): nothing happens. Otherwise false for a zero handle or a negative length. O(1), plus
// the copy.
BUFNET_API bool BUFNET_Appending(Handle hBlock, const void* pDataBuf, int nDataLen, int nMemLen);

// ---- Sharing whole chains. ----

// Puts every segment of hSrcBlock, shared, in front of (Prepend) or behind (Appending) hBlock's.
// hSrcBlock may be hBlock itself: the chain then holds its segments twice. False for a zero handle
// on either side. O(nodes) of hSrcBlock (its segments are walked from the front, one place and one
// reference each) and O(1) in hBlock's length.
BUFNET_API bool BUFNET_Prepend(Handle hBlock, Handle hSrcBlock);
BUFNET_API bool BUFNET_Appending(Handle hBlock, Handle hSrcBlock);

// ---- Reading. None of these changes the chain. ----

// Appends one (pointer, length) pair per segment, first to last, to listContent without emptying
// it. False for a zero handle. O(nodes): every segment, from the front, one entry each.
// The entries come from the process heap, and the container's owner frees them with its own
// delete. On Windows that delete must free into the process heap: Microsoft's release runtimes
// (/MD, /MT) do, and so does the container itself when MinGW compiles it; Microsoft's debug
// runtimes (/MDd, /MTd) do not, and cannot free the entries. In a Debug configuration, build the
// module that owns the container with the release runtime (docs/windows.md); the checked
// Bufnet.dll reports a module that imports a debug runtime at its first call.
BUFNET_API bool BUFNET_GetContent(Handle hBlock, CChildPairContainer<BYTE*, int>& listContent);

// The chain's length in bytes; 0 for a zero handle. O(1): a running total, read without the lock.
BUFNET_API int BUFNET_GetLength(Handle hBlock);

// Copies min(length, nDstLen) bytes from the start into pDstBuf and gives that count (0 for a
// nDstLen of 0 or less). Walks from the front: O(1) to start, then one step per segment it copies
// from.
BUFNET_API int BUFNET_Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen);

// Copies up to nDstLen bytes starting at nOffset (a negative offset reads from 0) and gives the
// count; 0 when nOffset is at or past the end. The offset is found by walking from the nearest of
// the front, the back and the segment where the previous offset read stopped: O(1) at either end
// and for reads at advancing offsets, O(nodes) at an offset far from all three (a random one),
// then one step per segment it copies from.
BUFNET_API int BUFNET_Memcpy(Handle hBlock, int nOffset, BYTE* pDstBuf, int nDstLen);

// Both copies: a null pDstBuf with nDstLen > 0 copies nothing and gives 0, and is reported through
// the host's diagnostic output (whatever the chain holds; a zero handle gives 0 without a report).
// With nDstLen of 0 or less a null pDstBuf changes nothing: 0, without a report.

// ---- Cutting. No byte is copied; other holders of a segment keep all of its bytes. ----

// Removes the first nTruncLen bytes. True when that many were removed, and for nTruncLen 0 for any
// hBlock (0 included). False for a zero handle with a non-zero nTruncLen, and when the chain held
// fewer bytes, in which case it is now empty: the one failure that changes a chain. Walks from the
// front: O(1) plus one step per segment removed.
BUFNET_API bool BUFNET_TruncateFront(Handle hBlock, unsigned int nTruncLen);

// Removes the last min(nTruncLen, length) bytes. True, except for a zero handle with a non-zero
// nTruncLen. Walks from the back: O(1) plus one step per segment removed.
BUFNET_API bool BUFNET_TruncateBack(Handle hBlock, unsigned int nTruncLen);

#endif  // BASICLIBRARY_BUFNET_EXPORTS_BUFNET_H

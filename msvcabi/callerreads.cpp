// The Microsoft-ABI caller's checks of adding bytes and reading them back (copies, offset copies,
// the segments into the application's container), and of sharing, joining and cutting chains
// (see caller.h).
#define MSVCABI_TEXT_NO_MEMORY_FUNCTIONS  // defined once, in caller.cpp
#include "caller.h"

// Builds small chains from bytes that count upwards, so that a start value and a length are enough
// to tell which bytes a call returned. CheckIntakeAndReads reads one chain of two segments by
// copy, by offset and as container entries. CheckSharingAndCutting joins and copies chains, then
// cuts some of them to see that the others keep their bytes. Each function makes and releases its
// own chains, and CheckHeapCheckCanFail tests the heap check itself.
void CheckIntakeAndReads() {
    BYTE abBytes[64];
    Fill(abBytes, 64, 0);
    Handle hBlock = BUFNET_New(abBytes, 5, 0);
    Check(BUFNET_Appending(hBlock, abBytes + 5, 3, 0), "BUFNET_Appending of bytes gives true");
    Check(Holds(hBlock, 8, 0), "the chain holds the bytes 0 to 7");
    Check(!BUFNET_Appending(0, abBytes, 3, 0), "BUFNET_Appending of bytes to 0 gives false");
    Check(!BUFNET_Appending(hBlock, abBytes, -1, 0), "a negative length gives false");

    BYTE abOut[32];
    // 0xEE is outside the expected run, so a byte written past the requested length shows up, as
    // at abOut[6] after a copy of 6.
    memset(abOut, 0xEE, sizeof(abOut));
    Check(BUFNET_Memcpy(hBlock, abOut, 6) == 6 && IsRun(abOut, 6, 0) && abOut[6] == 0xEE,
          "BUFNET_Memcpy(6) copies the bytes 0 to 5");
    // The buffer has only 32 bytes, so this call relies on the copy stopping at the chain's 8.
    Check(BUFNET_Memcpy(hBlock, abOut, 100) == 8 && IsRun(abOut, 8, 0),
          "BUFNET_Memcpy(100) copies all 8 bytes");
    Check(BUFNET_Memcpy(hBlock, abOut, 0) == 0 && BUFNET_Memcpy(hBlock, abOut, -1) == 0,
          "BUFNET_Memcpy of 0 or -1 bytes gives 0");
    Check(BUFNET_Memcpy(0, abOut, 8) == 0, "BUFNET_Memcpy of handle 0 gives 0");
    // The copies above left a 4 in abOut[4], so the marker has to be set again before it is
    // tested.
    memset(abOut, 0xEE, sizeof(abOut));
    // The range crosses the segment boundary at 5: bytes 3 and 4 come from the first segment, 5
    // and 6 from the second.
    Check(BUFNET_Memcpy(hBlock, 3, abOut, 4) == 4 && IsRun(abOut, 4, 3) && abOut[4] == 0xEE,
          "BUFNET_Memcpy from offset 3 copies the bytes 3 to 6");
    Check(BUFNET_Memcpy(hBlock, 7, abOut, 10) == 1 && abOut[0] == 7,
          "BUFNET_Memcpy from offset 7 copies byte 7 alone");
    // The negative offset counts as 0 and does not shorten the request: all 4 bytes arrive, not 2.
    Check(BUFNET_Memcpy(hBlock, -2, abOut, 4) == 4 && IsRun(abOut, 4, 0),
          "BUFNET_Memcpy from offset -2 reads from 0");
    Check(BUFNET_Memcpy(hBlock, 8, abOut, 4) == 0, "BUFNET_Memcpy from the end gives 0");
    Check(BUFNET_Memcpy(0, 0, abOut, 4) == 0, "BUFNET_Memcpy with offset of handle 0 gives 0");

    // GetContent into a container built here, behind an entry it already holds.
    CContent list;
    Construct(list);
    BYTE bMine = 0x5A;
    // The entry points at a local variable, so only the list node itself is ever freed.
    PushBack(list, &bMine, 1);
    Check(BUFNET_GetContent(hBlock, list), "BUFNET_GetContent gives true");
    // One entry of its own plus one for each of the two segments makes three.
    Check(list.m_nCount == 3 && LinksHold(list), "two entries are linked in behind the first");
    SEntry* pFirst = list.m_pHead->pNext;
    Check(pFirst->first == &bMine && pFirst->second == 1, "the container's own entry stays first");
    SEntry* pSecond = pFirst->pNext;
    SEntry* pThird = pSecond->pNext;
    Check(pSecond->second == 5 && IsRun(pSecond->first, 5, 0),
          "the first segment is the five bytes 0 to 4");
    Check(pThird->second == 3 && IsRun(pThird->first, 3, 5),
          "the second segment is the three bytes 5 to 7");
    Check(pThird->pNext == list.m_pHead && list.m_pHead->pPrev == pThird,
          "the last entry closes the ring at the sentinel");
    Check(!BUFNET_GetContent(0, list) && list.m_nCount == 3 && LinksHold(list),
          "BUFNET_GetContent of handle 0 gives false and leaves the container");
    // The caller's own entry must not be freed as if Bufnet.dll had made it: unlink it first.
    list.m_pHead->pNext = pSecond;
    pSecond->pPrev = list.m_pHead;
    // The count has to match the shortened ring, now two entries, before Destroy goes through it.
    --list.m_nCount;
    HeapDelete(pFirst, "the container's own entry is freed into the process heap");
    Destroy(list);

    // An empty chain yields no entry.
    Check(BUFNET_TruncateFront(hBlock, 8), "cutting all 8 bytes gives true");
    CContent listEmpty;
    Construct(listEmpty);
    // An empty chain is a success with nothing to add, unlike handle 0, which gives false.
    Check(BUFNET_GetContent(hBlock, listEmpty) && listEmpty.m_nCount == 0 && LinksHold(listEmpty),
          "an empty chain appends nothing");
    Destroy(listEmpty);
    BUFNET_Delete(hBlock);
}

void CheckSharingAndCutting() {
    BYTE abBytes[64];
    Fill(abBytes, 64, 0);
    Handle hBlock = BUFNET_New(abBytes + 2, 8, 0);  // 2..9
    Check(BUFNET_Prepend(hBlock, abBytes, 2), "BUFNET_Prepend of bytes gives true");
    Check(Holds(hBlock, 10, 0), "the chain holds the bytes 0 to 9");
    Check(!BUFNET_Prepend(0, abBytes, 2), "BUFNET_Prepend of bytes to 0 gives false");

    // Copied before any cut, so that the later cuts of the copy can be checked against the source.
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    Check(hCopy != 0 && hCopy != hBlock && Holds(hCopy, 10, 0),
          "BUFNET_NewCopyFrom gives a second chain with the same bytes");
    Check(BUFNET_NewCopyFrom(0) == 0, "BUFNET_NewCopyFrom of 0 gives 0");

    Handle hTail = BUFNET_New(abBytes + 10, 4, 0);  // 10..13
    Check(BUFNET_Appending(hCopy, hTail), "BUFNET_Appending of a chain gives true");
    Check(Holds(hCopy, 14, 0), "the copy now holds the bytes 0 to 13");
    Check(!BUFNET_Appending(hCopy, 0) && !BUFNET_Appending(0, hTail),
          "BUFNET_Appending with a zero handle gives false");
    Handle hHead = BUFNET_New(abBytes + 60, 4, 0);
    Check(BUFNET_Prepend(hHead, hBlock), "BUFNET_Prepend of a chain gives true");
    BYTE abOut[32];
    // The bytes are 0 to 9 followed by 60 to 63, which is not one run, so the two parts are tested
    // separately.
    Check(BUFNET_Memcpy(hHead, abOut, 32) == 14 && IsRun(abOut, 10, 0) && IsRun(abOut + 10, 4, 60),
          "the shared bytes come first, then the chain's own");
    Check(!BUFNET_Prepend(hHead, 0) && !BUFNET_Prepend(0, hBlock),
          "BUFNET_Prepend with a zero handle gives false");

    // A front cut moves the start: 14 - 3 leaves 11 bytes from 3. The back cut below keeps the
    // start: 11 - 4 leaves 7, still from 3.
    Check(BUFNET_TruncateFront(hCopy, 3), "BUFNET_TruncateFront(3) gives true");
    Check(Holds(hCopy, 11, 3), "the copy holds the bytes 3 to 13");
    Check(Holds(hBlock, 10, 0), "the source keeps all its bytes");
    Check(BUFNET_TruncateBack(hCopy, 4), "BUFNET_TruncateBack(4) gives true");
    Check(Holds(hCopy, 7, 3), "the copy holds the bytes 3 to 9");
    // False does not mean unchanged here: the 7 remaining bytes are gone as well.
    Check(!BUFNET_TruncateFront(hCopy, 100) && BUFNET_GetLength(hCopy) == 0,
          "cutting more than the chain holds gives false and empties it");
    // Differs from the front cut: asking for 100 of 10 bytes counts as success, though both leave
    // the chain empty.
    Check(BUFNET_TruncateBack(hBlock, 100) && BUFNET_GetLength(hBlock) == 0,
          "BUFNET_TruncateBack of more than the length gives true and empties the chain");
    Check(!BUFNET_TruncateFront(0, 1) && !BUFNET_TruncateBack(0, 1),
          "cutting handle 0 gives false");
    // With nothing to cut, even handle 0 succeeds, while a cut of 1 byte from it fails.
    Check(BUFNET_TruncateFront(0, 0) && BUFNET_TruncateBack(0, 0), "cutting 0 bytes gives true");
    // The buffer still holds the same 14 bytes from the earlier read, so without clearing it a
    // call that copied nothing could pass the comparison.
    memset(abOut, 0, sizeof(abOut));
    Check(BUFNET_Memcpy(hHead, abOut, 32) == 14 && IsRun(abOut, 10, 0) && IsRun(abOut + 10, 4, 60),
          "the chain that shares the cut segments keeps all its bytes");

    BUFNET_Delete(hHead);
    BUFNET_Delete(hTail);
    BUFNET_Delete(hCopy);
    // Released by count instead of BUFNET_Delete, because the result 0 shows that copying and
    // prepending left no extra reference on this chain.
    Check(BUFNET_DecReference(hBlock, 1) == 0, "the last reference gives 0");
}

// The heap check above can fail: a block of another heap is not the process heap's.
void CheckHeapCheckCanFail() {
    HANDLE hHeap = HeapCreate(0, 0, 0);
    void* p = HeapAlloc(hHeap, 0, 32);
    // Given a block's address, HeapValidate tests that one block against the named heap and
    // returns 0 when it does not belong there.
    Check(HeapValidate(GetProcessHeap(), 0, p) == 0,
          "a block of another heap is not taken for a process-heap block");
    // Shows that the block was sound in its own heap, so the refusal above came from the wrong
    // heap and not from a damaged block.
    Check(HeapFree(hHeap, 0, p) != 0, "the other heap frees its own block");
    HeapDestroy(hHeap);
}

// Windows: the memory that crosses the boundary between Bufnet.dll and its caller is the process
// heap's, so that a caller whose runtime allocates from the process heap (as MSVC's does) frees
// the segment entries with its ordinary delete. MinGW's runtime has a heap of its own, so this
// program allocates from the process heap too (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <windows.h>

#include "support/chainutil.h"

namespace {

TEST(WindowsHeap, SegmentEntriesAndBuffersAreProcessHeapBlocks) {
    Handle hBlock = NewChain(Pattern(5));
    ASSERT_TRUE(Append(hBlock, Pattern(3, 5)));
    {
        CChildPairContainer<BYTE*, int> listContent;
        ASSERT_TRUE(BUFNET_GetContent(hBlock, listContent));
        ASSERT_EQ(listContent.GetCount(), 2);
        for (const auto& entry : listContent) {
            // The entry Bufnet.dll allocated, and the buffer of a node it made from bytes (the
            // segment starts at the buffer's first byte).
            EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, &entry));
            EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, entry.first));
        }
        // The container is destroyed here with this program's delete, into the same heap: a
        // block of another heap would end the program (processheap.cpp).
    }
    BUFNET_Delete(hBlock);
}

TEST(WindowsHeap, ThisProgramsNewIsTheProcessHeap) {
    int* pValue = new int(7);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, pValue));
    delete pValue;
}

}  // namespace

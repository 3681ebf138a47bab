// Windows: the memory that crosses the boundary between Bufnet.dll and its caller is the process
// heap's, so that a caller whose runtime allocates from the process heap (as MSVC's does) frees
// the segment entries with its ordinary delete. MinGW's runtime has a heap of its own, so this
// program allocates from the process heap too (see tests/CMakeLists.txt), with the same
// replacement of the global operator new and delete as Bufnet.dll: what this program's own forms
// do is what the library's do.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/chainutil.h"

namespace {

// Bytes in the process heap's busy blocks.
SIZE_T ProcessHeapBusyBytes() {
    HANDLE hHeap = GetProcessHeap();
    SIZE_T nBusy = 0;
    PROCESS_HEAP_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    HeapLock(hHeap);
    while (HeapWalk(hHeap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
            nBusy += entry.cbData;
        }
    }
    HeapUnlock(hHeap);
    return nBusy;
}

// More than the process heap can ever give, but no overflow for an aligned request.
const std::size_t kTooMuch = std::size_t(1) << 62;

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

// What Bufnet.dll deletes goes back to the process heap: chains, nodes, slices and the places of a
// copy, made and released many times over, leave the heap's busy bytes where they were. (A block
// handed to another heap's free stays busy in the process heap without any error.)
TEST(WindowsHeap, WhatBufnetDllDeletesGoesBackToTheProcessHeap) {
    // Only Bufnet.dll allocates and frees in a round: this program's strings are made before.
    const std::string strFirst = Pattern(100);
    const std::string strSecond = Pattern(200, 100);
    auto fnRound = [&strFirst, &strSecond] {
        Handle hBlock = NewChain(strFirst);
        Append(hBlock, strSecond);
        Handle hCopy = BUFNET_NewCopyFrom(hBlock);
        BUFNET_TruncateFront(hCopy, 50);  // a slice of the first node
        BUFNET_Appending(hBlock, hCopy);
        BUFNET_Delete(hCopy);
        BUFNET_Delete(hBlock);
    };
    fnRound();  // whatever is made once for good
    const int kRounds = 1000;
    SIZE_T nBefore = ProcessHeapBusyBytes();
    for (int i = 0; i < kRounds; ++i) {
        fnRound();
    }
    SIZE_T nAfter = ProcessHeapBusyBytes();
    EXPECT_LT(nAfter, nBefore + kRounds) << "the process heap grew from " << nBefore << " to "
                                         << nAfter << " bytes over " << kRounds << " rounds";
}

// The replaced forms of new and delete, each with the standard behaviour.
struct SNewForm {
    const char* pszName;
    std::function<void*(std::size_t)> fnNew;
    std::function<void(void*)> fnDelete;
    std::size_t nAlignment;
    bool bNoThrow;
};

const std::align_val_t kWide = static_cast<std::align_val_t>(64);

std::vector<SNewForm> NewForms() {
    return {
        {"Plain", [](std::size_t n) { return ::operator new(n); },
         [](void* p) { ::operator delete(p); }, 16, false},
        {"Array", [](std::size_t n) { return ::operator new[](n); },
         [](void* p) { ::operator delete[](p); }, 16, false},
        {"NoThrow", [](std::size_t n) { return ::operator new(n, std::nothrow); },
         [](void* p) { ::operator delete(p, std::nothrow); }, 16, true},
        {"ArrayNoThrow", [](std::size_t n) { return ::operator new[](n, std::nothrow); },
         [](void* p) { ::operator delete[](p, std::nothrow); }, 16, true},
        {"Aligned", [](std::size_t n) { return ::operator new(n, kWide); },
         [](void* p) { ::operator delete(p, kWide); }, 64, false},
        {"ArrayAligned", [](std::size_t n) { return ::operator new[](n, kWide); },
         [](void* p) { ::operator delete[](p, kWide); }, 64, false},
        {"AlignedNoThrow", [](std::size_t n) { return ::operator new(n, kWide, std::nothrow); },
         [](void* p) { ::operator delete(p, kWide, std::nothrow); }, 64, true},
        {"ArrayAlignedNoThrow",
         [](std::size_t n) { return ::operator new[](n, kWide, std::nothrow); },
         [](void* p) { ::operator delete[](p, kWide, std::nothrow); }, 64, true},
    };
}

// A new-handler that lets the allocation try again twice, then removes itself.
int g_nHandlerCalls = 0;
void GiveUpOnTheThirdCall() {
    if (++g_nHandlerCalls == 3) {
        std::set_new_handler(nullptr);
    }
}
void ThrowBadAlloc() {
    ++g_nHandlerCalls;
    throw std::bad_alloc();
}

// What an allocation of nSize gives: its block, or null with bThrew when std::bad_alloc left it.
void* TryNew(const SNewForm& form, std::size_t nSize, bool& bThrew) {
    bThrew = false;
    try {
        return form.fnNew(nSize);
    } catch (const std::bad_alloc&) {
        bThrew = true;
        return nullptr;
    }
}

TEST(WindowsHeap, EveryFormFailsAsTheStandardSaysAndCallsTheNewHandlerUntilItIsGone) {
    for (const SNewForm& form : NewForms()) {
        SCOPED_TRACE(form.pszName);
        struct SHandlerCase {
            const char* pszName;
            std::new_handler pfnHandler;
            int nCalls;  // how often the handler runs before the allocation gives up
        };
        for (const SHandlerCase& handler :
             {SHandlerCase{"no handler", nullptr, 0},
              SHandlerCase{"a handler that gives up on its third call", &GiveUpOnTheThirdCall, 3},
              SHandlerCase{"a handler that throws", &ThrowBadAlloc, 1}}) {
            SCOPED_TRACE(handler.pszName);
            g_nHandlerCalls = 0;
            std::set_new_handler(handler.pfnHandler);
            bool bThrew = false;
            void* p = TryNew(form, kTooMuch, bThrew);
            std::set_new_handler(nullptr);
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(bThrew, !form.bNoThrow) << "only the non-throwing forms give null";
            EXPECT_EQ(g_nHandlerCalls, handler.nCalls) << "calls of the new-handler";
        }
    }
}

// Each form gives a block at its alignment that its delete takes back into the process heap: made
// and released many times, they leave the heap's busy bytes where they were. A block that the heap
// refuses to take back ends the program (processheap.cpp).
TEST(WindowsHeap, EveryFormGivesAnAlignedBlockThatItsDeleteGivesBack) {
    for (const SNewForm& form : NewForms()) {
        SCOPED_TRACE(form.pszName);
        for (std::size_t nSize : {std::size_t(0), std::size_t(1), std::size_t(200)}) {
            bool bThrew = false;
            void* p = TryNew(form, nSize, bThrew);
            ASSERT_NE(p, nullptr) << nSize << " bytes";
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % form.nAlignment, 0u) << nSize;
            std::memset(p, 0xa5, nSize);
            form.fnDelete(p);
        }
        const int kRounds = 1000;
        SIZE_T nBefore = ProcessHeapBusyBytes();
        for (int i = 0; i < kRounds; ++i) {
            bool bThrew = false;
            form.fnDelete(TryNew(form, 100, bThrew));
        }
        SIZE_T nAfter = ProcessHeapBusyBytes();
        EXPECT_LT(nAfter, nBefore + kRounds)
            << "the process heap grew from " << nBefore << " to " << nAfter << " bytes";
    }
}

// The new and delete expressions of an over-aligned type reach the aligned forms.
TEST(WindowsHeap, AnOverAlignedTypeIsMadeAndDeletedThroughTheProcessHeap) {
    struct alignas(64) SWide {
        unsigned char aBytes[200];
    };
    SIZE_T nBefore = ProcessHeapBusyBytes();
    for (int i = 0; i < 1000; ++i) {
        SWide* pOne = new SWide();
        SWide* pMany = new SWide[3]();
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(pOne) % 64, 0u);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(pMany) % 64, 0u);
        pOne->aBytes[199] = 1;
        pMany[2].aBytes[199] = 1;
        delete pOne;
        delete[] pMany;
    }
    SIZE_T nAfter = ProcessHeapBusyBytes();
    EXPECT_LT(nAfter, nBefore + 1000)
        << "the process heap grew from " << nBefore << " to " << nAfter << " bytes";
}

}  // namespace

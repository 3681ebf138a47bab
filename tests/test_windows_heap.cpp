// Windows: the memory that crosses the boundary between Bufnet.dll and its caller is the process
// heap's, so that a caller whose runtime allocates from the process heap (as MSVC's does) frees
// the segment entries with its ordinary delete. MinGW's runtime has a heap of its own, so this
// program allocates from the process heap too (see tests/CMakeLists.txt), with the same
// replacement of the global operator new and delete as Bufnet.dll: what this program's own forms
// do is what the library's do.
#if !defined(_WIN32)
#error "test_windows_heap.cpp is for Windows only"
#endif

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "support/chainutil.h"

// This program's import table slot of HeapAlloc: every call of HeapAlloc in this program goes
// through the address it holds.
extern "C" LPVOID(WINAPI* g_pfnImportedHeapAlloc)(HANDLE hHeap, DWORD dwFlags,
                                                  SIZE_T dwBytes) asm("__imp_HeapAlloc");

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

// Makes the next HeapAlloc that this program calls on this thread fail, while the object lives.
// The container's entries come straight from the process heap in a MinGW caller
// (childpaircontainer.h), through this program's import of HeapAlloc, so the hook replaces that
// import's address in the import table; every other allocation goes on to the real function.
// Code that writes through the null it got instead of throwing std::bad_alloc crashes: that is
// reported as a test failure first, with what happened.
class CFailingHeapAlloc {
public:
    CFailingHeapAlloc()
        : m_pfnReal(g_pfnImportedHeapAlloc),
          m_pHandler(AddVectoredExceptionHandler(1, &ReportUseOfNull)) {
        s_pfnReal = m_pfnReal;
        Patch(&FailOrAllocate);
    }
    ~CFailingHeapAlloc() {
        Patch(m_pfnReal);
        RemoveVectoredExceptionHandler(m_pHandler);
    }
    CFailingHeapAlloc(const CFailingHeapAlloc&) = delete;
    CFailingHeapAlloc& operator=(const CFailingHeapAlloc&) = delete;

    void FailNext() {
        s_nThread = GetCurrentThreadId();
        s_bRefused = false;
        s_bArmed = true;
    }
    // True once the armed allocation was made and refused.
    bool Failed() const { return s_bRefused; }

private:
    typedef LPVOID(WINAPI* PFN_HEAP_ALLOC)(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);

    static LPVOID WINAPI FailOrAllocate(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
        if (s_bArmed && GetCurrentThreadId() == s_nThread) {
            s_bArmed = false;
            s_bRefused = true;
            return nullptr;
        }
        return s_pfnReal(hHeap, dwFlags, dwBytes);
    }

    static LONG WINAPI ReportUseOfNull(EXCEPTION_POINTERS* pInfo) {
        const EXCEPTION_RECORD* pRecord = pInfo->ExceptionRecord;
        if (s_bRefused && pRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
            pRecord->NumberParameters >= 2 && pRecord->ExceptionInformation[1] < 0x10000) {
            ADD_FAILURE() << "the null of a refused HeapAlloc was used as a block (access at 0x"
                          << std::hex << pRecord->ExceptionInformation[1]
                          << ") instead of failing with std::bad_alloc";
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static void Patch(PFN_HEAP_ALLOC pfnTo) {
        DWORD nOld = 0;
        ASSERT_TRUE(VirtualProtect(&g_pfnImportedHeapAlloc, sizeof(g_pfnImportedHeapAlloc),
                                   PAGE_READWRITE, &nOld));
        g_pfnImportedHeapAlloc = pfnTo;
        VirtualProtect(&g_pfnImportedHeapAlloc, sizeof(g_pfnImportedHeapAlloc), nOld, &nOld);
    }

    static PFN_HEAP_ALLOC s_pfnReal;
    static DWORD s_nThread;
    static bool s_bArmed;
    static bool s_bRefused;

    PFN_HEAP_ALLOC m_pfnReal;
    void* m_pHandler;
};
CFailingHeapAlloc::PFN_HEAP_ALLOC CFailingHeapAlloc::s_pfnReal = nullptr;
DWORD CFailingHeapAlloc::s_nThread = 0;
bool CFailingHeapAlloc::s_bArmed = false;
bool CFailingHeapAlloc::s_bRefused = false;

// A MinGW caller's container turns a failed HeapAlloc into std::bad_alloc, for its sentinel and
// for an entry, and is then as it was and still usable.
TEST(WindowsHeap, TheContainersFailedAllocationThrowsBadAllocAndChangesNothing) {
    typedef CChildPairContainer<BYTE*, int> CContent;
    BYTE abBytes[2] = {1, 2};
    CFailingHeapAlloc failing;

    failing.FailNext();
    EXPECT_THROW({ CContent listNone; }, std::bad_alloc) << "the sentinel's allocation failed";
    EXPECT_TRUE(failing.Failed()) << "making a container allocated nothing through HeapAlloc";

    CContent listContent;
    listContent.PushBack(&abBytes[0], 1);
    failing.FailNext();
    EXPECT_THROW(listContent.PushBack(&abBytes[1], 2), std::bad_alloc)
        << "an entry's allocation failed";
    EXPECT_TRUE(failing.Failed()) << "PushBack allocated nothing through HeapAlloc";
    ASSERT_EQ(listContent.GetCount(), 1);
    EXPECT_EQ(listContent.begin()->first, &abBytes[0]);
    EXPECT_EQ(std::next(listContent.begin()), listContent.end());
    EXPECT_EQ(listContent.begin()->pPrev, listContent.begin()->pNext) << "the ring of one entry";

    listContent.PushBack(&abBytes[1], 2);
    ASSERT_EQ(listContent.GetCount(), 2);
    EXPECT_EQ(std::next(listContent.begin())->first, &abBytes[1]);
}

// The replaced forms of new and delete, each with the standard behaviour.
struct SNewForm {
    const char* pszName;
    std::function<void*(std::size_t)> fnNew;
    std::function<void(void*)> fnDelete;
    std::size_t nAlignment;
    bool bNoThrow;
};

// The four aligned forms at nAlignment.
std::vector<SNewForm> AlignedForms(std::size_t nAlignment) {
    const std::align_val_t nAlign = static_cast<std::align_val_t>(nAlignment);
    return {
        {"Aligned", [nAlign](std::size_t n) { return ::operator new(n, nAlign); },
         [nAlign](void* p) { ::operator delete(p, nAlign); }, nAlignment, false},
        {"ArrayAligned", [nAlign](std::size_t n) { return ::operator new[](n, nAlign); },
         [nAlign](void* p) { ::operator delete[](p, nAlign); }, nAlignment, false},
        {"AlignedNoThrow",
         [nAlign](std::size_t n) { return ::operator new(n, nAlign, std::nothrow); },
         [nAlign](void* p) { ::operator delete(p, nAlign, std::nothrow); }, nAlignment, true},
        {"ArrayAlignedNoThrow",
         [nAlign](std::size_t n) { return ::operator new[](n, nAlign, std::nothrow); },
         [nAlign](void* p) { ::operator delete[](p, nAlign, std::nothrow); }, nAlignment, true},
    };
}

// The plain forms, and the aligned ones at an alignment above the heap's.
std::vector<SNewForm> NewForms() {
    std::vector<SNewForm> vecForms = {
        {"Plain", [](std::size_t n) { return ::operator new(n); },
         [](void* p) { ::operator delete(p); }, 16, false},
        {"Array", [](std::size_t n) { return ::operator new[](n); },
         [](void* p) { ::operator delete[](p); }, 16, false},
        {"NoThrow", [](std::size_t n) { return ::operator new(n, std::nothrow); },
         [](void* p) { ::operator delete(p, std::nothrow); }, 16, true},
        {"ArrayNoThrow", [](std::size_t n) { return ::operator new[](n, std::nothrow); },
         [](void* p) { ::operator delete[](p, std::nothrow); }, 16, true},
    };
    for (const SNewForm& form : AlignedForms(64)) {
        vecForms.push_back(form);
    }
    return vecForms;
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

// Sizes at the top of size_t, for every form and for alignments from the heap's own up to beyond
// a page: a size plus the room an aligned block needs must not wrap round to a small request.
// Each gives std::bad_alloc, or null from a non-throwing form, and never a block.
TEST(WindowsHeap, EveryFormAndAlignmentRefusesASizeNearSizeMax) {
    std::vector<SNewForm> vecForms = NewForms();
    for (std::size_t nAlignment : {std::size_t(8), std::size_t(16), std::size_t(32),
                                   std::size_t(128), std::size_t(4096), std::size_t(1) << 16}) {
        for (const SNewForm& form : AlignedForms(nAlignment)) {
            vecForms.push_back(form);
        }
    }
    for (const SNewForm& form : vecForms) {
        SCOPED_TRACE(std::string(form.pszName) + ", alignment " + std::to_string(form.nAlignment));
        // An aligned block asks the heap for the size, the alignment and one pointer more.
        const std::size_t nRoom = form.nAlignment + sizeof(void*);
        for (std::size_t nSize : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - form.nAlignment,
                                  SIZE_MAX - nRoom + 1, SIZE_MAX - nRoom, SIZE_MAX / 2 + 1}) {
            bool bThrew = false;
            void* p = TryNew(form, nSize, bThrew);
            if (p != nullptr) {
                // A wrapped size: the block is smaller than the operator took it to be, and it may
                // have written past it, so the test stops at the first one.
                form.fnDelete(p);
                FAIL() << "SIZE_MAX - " << SIZE_MAX - nSize
                       << " bytes gave a block instead of failing";
            }
            EXPECT_EQ(bThrew, !form.bNoThrow)
                << "SIZE_MAX - " << SIZE_MAX - nSize
                << " bytes: only the non-throwing forms give null, and they throw nothing";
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

// The allocation-failure checks of the Microsoft-ABI caller ("caller allocfail"): the paths of the
// library that allocate, each made to fail at every allocation in turn, and what must hold after
// each failure (see callerfailures.h; the ways of catching are in callercatch.cpp).
#define MSVCABI_TEXT_NO_MEMORY_FUNCTIONS  // defined once, in caller.cpp
#include "callerfailures.h"

namespace {

// ---- Allocation failures. ----
//
// "caller allocfail" runs against the test build of Bufnet.dll, whose k-th allocation after
// BUFNET_TEST_FAIL_ALLOCATION is set to k fails. For every path of the library that allocates,
// it makes the first allocation fail, then the second, and so on, until the call succeeds. A
// failure either comes back as the call's own result (false or 0, a segment or buffer that could
// not be made) or leaves as std::bad_alloc (a bookkeeping allocation). Each allocation of the
// second kind is made to fail once for every way of catching it (callercatch.cpp); each must take
// Microsoft's std::bad_alloc with its static text and its whole class hierarchy, and afterwards no
// GCC exception object is left in the DLL, every chain of the path holds its bytes, another thread
// takes each chain's lock at once, and the same call succeeds.

const int kMaxAllocations = 16;
const DWORD kLockWaitMs = 5000;

typedef CText<8192> CState;

BYTE g_abData[1024];

Handle Chain(int nLen, int nMemLen, int nFirst) {
    BYTE abBytes[64];
    Fill(abBytes, nLen, nFirst);
    return BUFNET_New(abBytes, nLen, nMemLen);
}

void NoChains(SSetup& setup) {
    setup.nChains = 0;
}

void OneChainWithRoom(SSetup& setup) {
    setup.ahChains[0] = Chain(10, 1024, 1);
    setup.nChains = 1;
}

// A chain whose one segment has 24 bytes of spare room.
void LongChainWithRoom(SSetup& setup) {
    setup.ahChains[0] = BUFNET_New(g_abData, 1000, 1024);
    setup.nChains = 1;
}

// A chain of two segments and one of three.
void TwoChains(SSetup& setup) {
    setup.ahChains[0] = Chain(10, 0, 1);
    BUFNET_Appending(setup.ahChains[0], g_abData, 20, 0);
    setup.ahChains[1] = Chain(5, 0, 50);
    BUFNET_Appending(setup.ahChains[1], g_abData + 5, 6, 0);
    BUFNET_Appending(setup.ahChains[1], g_abData + 11, 7, 0);
    setup.nChains = 2;
}

// A chain whose last segment has spare room, and a copy that shares it.
void ChainAndCopy(SSetup& setup) {
    setup.ahChains[0] = Chain(10, 1024, 1);
    setup.ahChains[1] = BUFNET_NewCopyFrom(setup.ahChains[0]);
    setup.nChains = 2;
}

// TwoChains, with the second chain's first segment already cut into a slice.
void TwoChainsWithASlice(SSetup& setup) {
    TwoChains(setup);
    BUFNET_TruncateFront(setup.ahChains[1], 1);
}

bool Made(SSetup& setup, Handle hBlock) {
    setup.hMade = hBlock;
    return hBlock != 0;
}

// The caller's container, its sentinel made before the failure is armed; the entries that the
// library appended before a failure stay in it and are freed with it.
CContent g_listContent;

const SPath g_aPaths[] = {
    {"NewWithoutReserve", NoChains,
     [](SSetup& setup) { return Made(setup, BUFNET_New(g_abData, 100, 0)); }},
    {"NewWithReserve", NoChains,
     [](SSetup& setup) { return Made(setup, BUFNET_New(g_abData, 100, 1024)); }},
    {"NewNoData", NoChains,
     [](SSetup& setup) {
         int nMarker = 0;
         void* pBuf = &nMarker;
         int nLen = 100;
         bool bMade = Made(setup, BUFNET_NewNoData(pBuf, nLen));
         Check(bMade == (pBuf != &nMarker), "NewNoData writes pBuf exactly when it succeeds");
         return bMade;
     }},
    {"AppendWithoutFill", OneChainWithRoom,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[0], g_abData, 300, 0); }},
    {"AppendWithFill", LongChainWithRoom,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[0], g_abData, 300, 1024); }},
    {"AppendOntoASharedSegment", ChainAndCopy,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[0], g_abData, 300, 1024); }},
    {"Prepend", OneChainWithRoom,
     [](SSetup& setup) { return BUFNET_Prepend(setup.ahChains[0], g_abData, 100); }},
    {"JoinBehind", TwoChains,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[0], setup.ahChains[1]); }},
    {"JoinInFront", TwoChains,
     [](SSetup& setup) { return BUFNET_Prepend(setup.ahChains[0], setup.ahChains[1]); }},
    {"SelfJoin", TwoChains,
     [](SSetup& setup) { return BUFNET_Appending(setup.ahChains[1], setup.ahChains[1]); }},
    {"SelfJoinInFront", TwoChains,
     [](SSetup& setup) { return BUFNET_Prepend(setup.ahChains[1], setup.ahChains[1]); }},
    {"Copy", TwoChains,
     [](SSetup& setup) { return Made(setup, BUFNET_NewCopyFrom(setup.ahChains[1])); }},
    {"TruncateFrontThroughACut", TwoChains,
     [](SSetup& setup) { return BUFNET_TruncateFront(setup.ahChains[1], 8); }},
    {"TruncateFrontInsideASlice", TwoChainsWithASlice,
     [](SSetup& setup) { return BUFNET_TruncateFront(setup.ahChains[1], 2); }},
    {"TruncateSharedChainThroughACut", ChainAndCopy,
     [](SSetup& setup) { return BUFNET_TruncateBack(setup.ahChains[1], 3); }},
    {"TruncateBackThroughACut", TwoChains,
     [](SSetup& setup) { return BUFNET_TruncateBack(setup.ahChains[1], 9); }},
    {"GetContent", TwoChains,
     [](SSetup& setup) {
         return BUFNET_GetContent(setup.ahChains[1], g_listContent) && g_listContent.m_nCount == 3;
     }},
};

// A chain's length and bytes, as text.
void StateOf(Handle hBlock, CState& state) {
    BYTE abBuf[2048];
    int nLen = BUFNET_GetLength(hBlock);
    state.AddInt(nLen).Add(":");
    int nCopied = BUFNET_Memcpy(hBlock, abBuf, static_cast<int>(sizeof(abBuf)));
    for (int i = 0; i < nCopied; ++i) {
        state.AddInt(abBuf[i]).Add(",");
    }
}

void ArmFailure(int nNth) {
    CText<16> value;
    value.AddInt(nNth);
    SetEnvironmentVariableA("BUFNET_TEST_FAIL_ALLOCATION", value.Get());
}

// Unarms it, with one allocation of the library that reads the unset variable, so that the next
// ArmFailure restarts the count even with the same number.
void DisarmFailure() {
    SetEnvironmentVariableA("BUFNET_TEST_FAIL_ALLOCATION", nullptr);
    BUFNET_Delete(BUFNET_New(g_abData, 1, 0));
}

// Run on another thread: copies the chain's first byte, which reads its list and so takes its
// lock (BUFNET_GetLength would not: it reads the length without the lock).
DWORD __stdcall CopyFirstByte(void* pParameter) {
    BYTE bFirst = 0;
    return static_cast<DWORD>(BUFNET_Memcpy(*static_cast<Handle*>(pParameter), &bFirst, 1));
}

// The test build's count of the GCC exception objects alive in Bufnet.dll (its export
// BufnetTestLiveGccExceptions, see gccexceptioncount.cpp).
typedef long (*PFN_LIVE_COUNT)();
PFN_LIVE_COUNT g_pfnLiveGccExceptions = nullptr;

// The text that every std::bad_alloc of the library gives; the first seen, to check that it is
// one static text.
const char* g_pszFirstWhat = nullptr;

void Release(SSetup& setup) {
    for (int i = 0; i < setup.nChains; ++i) {
        BUFNET_Delete(setup.ahChains[i]);
    }
    BUFNET_Delete(setup.hMade);
    Destroy(g_listContent);
}

// The chains' states before and after a call: too large for the stack of a program without a C
// runtime, which has no stack probe. (No constructor runs for them either: Clear before use.)
CState g_aBefore[kMaxChains];
CState g_after;

enum EOutcome { OUTCOME_SUCCESS, OUTCOME_RESULT, OUTCOME_BAD_ALLOC, OUTCOME_WRONG };

// Runs the path once with its nNth allocation failing, caught the given way, and checks what
// follows. Gives how the call ended.
EOutcome RunOnce(const SPath& path, int nNth, const SCatchForm& form) {
    SSetup setup = {};
    path.pfnSetup(setup);
    Construct(g_listContent);
    for (int i = 0; i < setup.nChains; ++i) {
        g_aBefore[i].Clear();
        StateOf(setup.ahChains[i], g_aBefore[i]);
    }
    ArmFailure(nNth);
    SCaught caught = form.pfnRun(path, setup);
    DisarmFailure();

    CLine line;
    line.Add(path.pszName).Add(", allocation ").AddInt(nNth).Add(", ").Add(form.pszName);
    EOutcome nOutcome = caught.bResult ? OUTCOME_SUCCESS : OUTCOME_RESULT;
    if (caught.bCaught) {
        nOutcome = OUTCOME_BAD_ALLOC;
        if (g_pszFirstWhat == nullptr) {
            g_pszFirstWhat = caught.pszWhat;
        }
        bool bRight = true;
        line.Add(": caught");
        if (caught.pszWhat != nullptr) {
            // One static text, the same object's at every failure.
            bRight = caught.pszWhat == g_pszFirstWhat && TextEqual(caught.pszWhat, kBadAllocText);
            line.Add(", what() \"").Add(caught.pszWhat).Add("\"");
        }
        if (caught.bSeesType) {
            bRight = bRight && TextEqual(caught.pszTypeName, "class std::bad_alloc") &&
                     caught.bTypeIsBadAlloc && caught.bCastsToBadAlloc &&
                     TextEqual(caught.hierarchy.Get(), kBadAllocHierarchy);
            line.Add(", typeid \"").Add(caught.pszTypeName).Add("\"");
            line.Add(caught.bTypeIsBadAlloc ? " == typeid(std::bad_alloc)" : "");
            line.Add(caught.bCastsToBadAlloc ? ", dynamic_cast to std::bad_alloc" : "");
            line.Add(", hierarchy \"").Add(caught.hierarchy.Get()).Add("\"");
            if (!TextEqual(caught.hierarchy.Get(), kBadAllocHierarchy)) {
                line.Add(", not std::bad_alloc's \"").Add(kBadAllocHierarchy).Add("\"");
            }
        }
        if (!bRight) {
            nOutcome = OUTCOME_WRONG;
        }
        Check(bRight, line.Get());
        Check(setup.hMade == 0, "a call that raised std::bad_alloc made no chain");
    } else {
        line.Add(caught.bResult ? ": succeeded" : ": gave its failure result");
    }
    line.Add("\n");
    line.WriteTo(kStdOutputHandle);

    // GCC's exception was ended, and its object freed, before Microsoft's was raised.
    const long nLive = g_pfnLiveGccExceptions();
    line.Clear();
    line.Add(path.pszName).Add(", allocation ").AddInt(nNth).Add(", ").Add(form.pszName);
    line.Add(": no GCC exception object is left in Bufnet.dll after the call (alive: ");
    line.AddInt(nLive).Add(")");
    Check(nLive == 0, line.Get());

    if (!caught.bResult) {
        for (int i = 0; i < setup.nChains; ++i) {
            g_after.Clear();
            StateOf(setup.ahChains[i], g_after);
            Check(TextEqual(g_after.Get(), g_aBefore[i].Get()),
                  "a failed call leaves the chain's length and bytes as they were");
        }
        Check(LinksHold(g_listContent), "a failed call leaves the container's links whole");
    }
    for (int i = 0; i < setup.nChains; ++i) {
        HANDLE hThread = CreateThread(nullptr, 0, CopyFirstByte, &setup.ahChains[i], 0, nullptr);
        line.Clear();
        line.Add(path.pszName).Add(", allocation ").AddInt(nNth).Add(", ").Add(form.pszName);
        line.Add(": another thread takes chain ").AddInt(i).Add("'s lock at once after the call");
        Check(hThread != nullptr && WaitForSingleObject(hThread, kLockWaitMs) == kWaitObject0,
              line.Get());
        CloseHandle(hThread);
    }
    if (nOutcome != OUTCOME_SUCCESS) {
        // The library keeps working: the same call now succeeds.
        Release(setup);
        setup = SSetup();
        path.pfnSetup(setup);
        Construct(g_listContent);
        Check(path.pfnCall(setup), "the same call succeeds after the failure");
    }
    Release(setup);
    return nOutcome;
}

// The first-chance exceptions of one failure, as a debugger sees them, in order.
const int kMaxSeen = 8;
unsigned long g_anSeenCodes[kMaxSeen];
long g_anSeenLive[kMaxSeen];  // the live GCC exception objects at each
volatile int g_nSeen = -1;    // -1: not watching

long __stdcall RecordFirstChance(SExceptionPointers* pPointers) {
    if (g_nSeen >= 0 && g_nSeen < kMaxSeen) {
        g_anSeenCodes[g_nSeen] = pPointers->pRecord->nCode;
        g_anSeenLive[g_nSeen] = g_pfnLiveGccExceptions();
        g_nSeen = g_nSeen + 1;
    }
    return 0;  // EXCEPTION_CONTINUE_SEARCH
}

// One failure of GetContent's first entry, watched: GCC's throw, libgcc's unwinding to the
// entry's catch, then Microsoft's exception, raised once GCC's object is freed.
void CheckFirstChanceExceptions() {
    void* pHandler = AddVectoredExceptionHandler(1, RecordFirstChance);
    const SPath& path = g_aPaths[sizeof(g_aPaths) / sizeof(g_aPaths[0]) - 1];
    SSetup setup = {};
    path.pfnSetup(setup);
    Construct(g_listContent);
    g_nSeen = 0;
    ArmFailure(1);
    SCaught caught = CatchBadAllocRef(path, setup);
    DisarmFailure();
    int nSeen = g_nSeen;
    g_nSeen = -1;
    RemoveVectoredExceptionHandler(pHandler);
    CLine line;
    line.Add("caller: first-chance exceptions of one failure:");
    for (int i = 0; i < nSeen; ++i) {
        line.Add(" ").AddHex(g_anSeenCodes[i]).Add(" (GCC objects alive: ");
        line.AddInt(g_anSeenLive[i]).Add(")");
    }
    line.Add("\n");
    line.WriteTo(kStdOutputHandle);
    Check(caught.bCaught && nSeen == 3 && g_anSeenCodes[0] == 0x20474343UL &&
              g_anSeenCodes[1] == 0x21474343UL && g_anSeenCodes[2] == kMicrosoftException,
          "one failure shows GCC's throw, GCC's unwinding and Microsoft's exception");
    Check(nSeen == 3 && g_anSeenLive[0] == 1 && g_anSeenLive[1] == 1 && g_anSeenLive[2] == 0,
          "GCC's exception object lives through its throw and unwinding and is freed before "
          "Microsoft's exception is raised");
    Release(setup);
}

}  // namespace

int AllocationFailures() {
    Fill(g_abData, 1024, 7);
    // The first call of any export makes the library's manager, which allocates too; that
    // happens here, not inside the first path.
    BUFNET_Quit();
    CLine lineBase;
    lineBase.Add("caller: Bufnet.dll loaded at ");
    lineBase.AddHex(reinterpret_cast<unsigned long long>(GetModuleHandleA("Bufnet.dll"))).Add("\n");
    lineBase.WriteTo(kStdOutputHandle);
    g_pfnLiveGccExceptions = reinterpret_cast<PFN_LIVE_COUNT>(
        GetProcAddress(GetModuleHandleA("Bufnet.dll"), "BufnetTestLiveGccExceptions"));
    if (g_pfnLiveGccExceptions == nullptr) {
        Check(false, "the test build of Bufnet.dll exports BufnetTestLiveGccExceptions");
        Say("caller: checks failed");
        return g_nFailed;
    }
    CheckFirstChanceExceptions();
    int nBadAllocs = 0;
    for (const SPath& path : g_aPaths) {
        int nPathBadAllocs = 0;
        bool bSucceeded = false;
        for (int nNth = 1; nNth <= kMaxAllocations && !bSucceeded; ++nNth) {
            EOutcome nFirst = RunOnce(path, nNth, g_aForms[0]);
            bSucceeded = nFirst == OUTCOME_SUCCESS;
            if (nFirst == OUTCOME_BAD_ALLOC) {
                ++nPathBadAllocs;
                for (int nForm = 1; nForm < kForms; ++nForm) {
                    Check(RunOnce(path, nNth, g_aForms[nForm]) == OUTCOME_BAD_ALLOC,
                          "every catch form takes the same allocation's std::bad_alloc");
                }
            }
        }
        Check(bSucceeded, "the path succeeds once its allocations are passed");
        Check(nPathBadAllocs > 0,
              "the path has a bookkeeping allocation that raises std::bad_alloc");
        CLine line;
        line.Add("caller: ").Add(path.pszName).Add(": ").AddInt(nPathBadAllocs);
        line.Add(" allocations raised std::bad_alloc, each taken by all ").AddInt(kForms);
        line.Add(" catch forms\n");
        line.WriteTo(kStdOutputHandle);
        nBadAllocs += nPathBadAllocs;
    }
    CLine line;
    line.Add("caller: ").AddInt(nBadAllocs).Add(" bookkeeping allocations, ");
    line.AddInt(g_nChecks).Add(" checks, ").AddInt(g_nFailed).Add(" failed\n");
    line.WriteTo(kStdOutputHandle);
    Say(g_nFailed == 0 ? "caller: all checks passed" : "caller: checks failed");
    return g_nFailed;
}

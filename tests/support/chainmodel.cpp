/*
 * Drives the buffer library through its exports with drawn operations and keeps, beside each
 * chain, a plain string of the bytes that chain should hold. A step draws an operation, calls the
 * library, applies the same change to the string, and then compares chains, segments and node
 * reference counts with the model. Some steps make one allocation of a library call fail; such a
 * call must report failure and leave the chain as the model has it. Host reports are counted
 * through a sink, and an operation that expects one takes it out of the count again, since a
 * leftover report fails the check. The first failure is kept and stops the run.
 */
#include "support/chainmodel.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <vector>

#include "bufnet/bufnetmanager/bufnetmanager.h"
#include "bufnet/exports/bufnetexports.h"
#include "bufnet/memnode/memblock.h"
#include "bufnet/memnode/refmemnode.h"
#include "support/allocfail.h"
#include "tolvalib/tolvahost.h"

namespace {

// The operations of the model that call each export of the list (bufnet/exports/bufnetexports.h),
// one row per export: an entry of the list without a row here fails to compile, so that an export
// cannot be added to the library and be left out of the model unseen.
template <typename TId>
struct SModelRow {
    // The condition depends on TId, so it is judged when the primary template is instantiated and
    // not when it is parsed. A pointer has no size of 0, so every instantiation fails; an export
    // with a row uses its specialisation and does not come here.
    static_assert(sizeof(TId*) == 0,
                  "tests/support/chainmodel.cpp: an export of the list is called by no operation "
                  "of the chain model (give it one, and a row of SModelRow)");
};

// The compiler checks that a row exists and that its text is not empty, not that the named
// operations really call the export. When an operation gains or loses a call, the text of the row
// has to be changed by hand.
#define BUFNET_MODEL_ROW(Id, Operations)                         \
    template <>                                                  \
    struct SModelRow<BufnetExportId::Id> {                       \
        static constexpr const char* pszOperations = Operations; \
    };
BUFNET_MODEL_ROW(Initial, "OpZeroHandles")
BUFNET_MODEL_ROW(Quit, "OpZeroHandles")
BUFNET_MODEL_ROW(New, "OpCreate, OpLengthLimit")
BUFNET_MODEL_ROW(NewNoData, "OpCreate, OpLengthLimit")
BUFNET_MODEL_ROW(SetDataLen, "OpZeroHandles")
BUFNET_MODEL_ROW(NewCopyFrom, "OpCreate, OpLengthLimit, OpZeroHandles")
BUFNET_MODEL_ROW(Delete, "OpGiveBack, OpCreate, OpZeroHandles")
BUFNET_MODEL_ROW(AddReference, "OpAddReference, OpZeroHandles")
BUFNET_MODEL_ROW(DecReference, "OpGiveBack, ReleaseAll, OpZeroHandles")
BUFNET_MODEL_ROW(PrependBytes, "OpIntake, OpZeroHandles")
BUFNET_MODEL_ROW(AppendingBytes, "OpIntake, OpLengthLimit, OpZeroHandles")
BUFNET_MODEL_ROW(PrependChain, "OpJoin, OpLengthLimit, OpZeroHandles")
BUFNET_MODEL_ROW(AppendingChain, "OpJoin, OpLengthLimit, OpZeroHandles")
BUFNET_MODEL_ROW(GetContent, "OpGetContent, CheckChain, OpZeroHandles")
BUFNET_MODEL_ROW(GetLength, "CheckChain, OpLengthLimit, OpZeroHandles")
BUFNET_MODEL_ROW(Memcpy, "OpCopyOut, CheckChain, OpZeroHandles")
BUFNET_MODEL_ROW(MemcpyAt, "OpCopyOut, CheckChain, OpLengthLimit, OpZeroHandles")
BUFNET_MODEL_ROW(TruncateFront, "OpTruncate, OpZeroHandles")
BUFNET_MODEL_ROW(TruncateBack, "OpTruncate, OpZeroHandles")
#undef BUFNET_MODEL_ROW

#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero) \
    static_assert(SModelRow<BufnetExportId::Id>::pszOperations[0] != '\0', \
                  "a row names its operations");
#include "bufnet/exports/bufnetexports.inc"

std::uint64_t SplitMix(std::uint64_t& nState) {
    // One step of SplitMix64. The caller's state moves on by an odd constant, modulo 2^64, and the
    // lines below scramble a copy of it into the result. The same starting state therefore gives
    // the same sequence, which makes a seeded run repeatable.
    std::uint64_t z = (nState += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The arguments reach snprintf as long long, so a format may use %lld and nothing else. Arguments
// beyond the placeholders are ignored, which is why they can default to 0. Text beyond 255
// characters is cut off.
std::string Format(const char* pszFormat, long long a = 0, long long b = 0, long long c = 0,
                   long long d = 0) {
    char szText[256];
    std::snprintf(szText, sizeof(szText), pszFormat, a, b, c, d);
    return szText;
}

// Destination buffers are filled with this value before a copy, so that a changed byte behind the
// reported count shows a write past the end.
const BYTE GUARD = 0xa5;

// The reports of a failed allocation (the node's buffer names its size).
bool IsAllocationReport(const char* pszText) {
    // The buffer's size stands between this prefix and the closing "];", so the two ends are
    // compared and the digits are left out. The sizeof includes the terminator, hence the - 1.
    static const char kBufferPrefix[] = " m_pBuf=new BYTE[m_nBufLen=";
    std::size_t nLen = std::strlen(pszText);
    return std::strcmp(pszText, "pMemNode = new CMemNode(pDataBuf, nDataLen, nMemLen);") == 0 ||
           std::strcmp(pszText, "m_pBuf=new BYTE[nBufLen];") == 0 ||
           (std::strncmp(pszText, kBufferPrefix, sizeof(kBufferPrefix) - 1) == 0 && nLen > 2 &&
            std::strcmp(pszText + nLen - 2, "];") == 0);
}

// The chain of the length-limit step: a unit of 1 MiB, 2047 times, then the rest.
const int LIMIT_UNIT = 1 << 20;
// 2047 units are 2146435072 bytes, which leaves 1048575 up to INT_MAX. The rest is thus shorter
// than one unit for every total OpLengthLimit builds, and aRest is large enough for it.
const int LIMIT_UNITS = 2047;

// The byte follows from its position, so a read at any offset can be checked without a second copy
// of the data. The product alone repeats every 256 bytes; the shifted term changes every 512, so
// position 0 gives 0 and position 512 gives 1.
BYTE UnitByte(long long nPos) {
    return static_cast<BYTE>((nPos * 131) ^ (nPos >> 9));
}

// A different pattern from UnitByte, so that a read which confuses the last unit with the rest is
// noticed: at position 0 this gives 255 where UnitByte gives 0.
BYTE RestByte(long long nPos) {
    return static_cast<BYTE>(~((nPos * 7) ^ (nPos >> 11)));
}

// The unit's bytes and the rest's, made once: copying them is cheaper than computing them on every
// run. Static storage, so that a run that made them leaves no allocation behind.
struct SLimitBytes {
    BYTE aUnit[LIMIT_UNIT];
    BYTE aRest[LIMIT_UNIT];
};

// The first call fills both arrays and later calls return them as they are. The flag is an
// ordinary bool, so the first call must not be made by two threads at once.
const SLimitBytes& LimitBytes() {
    static SLimitBytes s_bytes;
    static bool s_bMade = false;
    if (!s_bMade) {
        for (int i = 0; i < LIMIT_UNIT; ++i) {
            s_bytes.aUnit[i] = UnitByte(i);
            s_bytes.aRest[i] = RestByte(i);
        }
        s_bMade = true;
    }
    return s_bytes;
}

// The sizes that the allocations of a chain, a slice, a list place and an entry of a caller's
// container ask for: a chain and a slice are objects of their own, a place and an entry are
// allocated by their containers, so one of each is refused to see its size. 0 for an entry that
// does not come through the replaced operator new (Windows: the container takes it from the
// process heap itself).
struct SKindSizes {
    std::size_t nChain = sizeof(CMemBlock);
    std::size_t nSlice = sizeof(CRefMemNode);
    std::size_t nPlace = 0;
    std::size_t nEntry = 0;
};

// Where the probes below leave their containers' addresses, so that the compiler cannot take
// their allocations for unobserved ones and leave them out.
void* volatile g_pProbeSink = nullptr;

// Measures the sizes on the first call and returns the stored result afterwards. The probes arm
// failures of their own and so overwrite what Fired() and FiredSize() tell; a first call between a
// library call and the reading of its failure would lose that failure. The model's constructor
// therefore calls this before anything is armed.
const SKindSizes& KindSizes() {
    static const SKindSizes s_sizes = [] {
        SKindSizes sizes;
        {
            CMemBlock::MemNodeList listProbe;
            g_pProbeSink = &listProbe;
            // Armed after the list is constructed, so that the refused allocation is the one
            // push_back makes for its place and not one belonging to the constructor.
            allocfail::FailAt(1);
            try {
                listProbe.push_back(nullptr);
            } catch (const std::bad_alloc&) {
            }
            // Disarms in case push_back allocated nothing through operator new; otherwise the
            // countdown would hit some later allocation. Turning failing off keeps Fired(), so it
            // can still be read on the next line.
            allocfail::FailAt(0);
            sizes.nPlace = allocfail::Fired() ? allocfail::FiredSize() : 0;
        }
        // Unlike the list above, this container is constructed with the failure armed. When its
        // entry comes through operator new the constructor throws and the sink is not written;
        // when it does not, nothing fires and the size stays 0.
        allocfail::FailAt(1);
        try {
            CChildPairContainer<BYTE*, int> listProbe;  // its first allocation is an entry
            g_pProbeSink = &listProbe;
        } catch (const std::bad_alloc&) {
        }
        allocfail::FailAt(0);
        sizes.nEntry = allocfail::Fired() ? allocfail::FiredSize() : 0;
        g_pProbeSink = nullptr;
        return sizes;
    }();
    return s_sizes;
}

}  // namespace

// The kind is the index into the table, so the names must stand in the order of EFailedKind. A
// kind added to the enumeration without a name here would leave a null pointer at the end of the
// table. A number out of range gives "?".
const char* CChainModel::FailedKindName(int nKind) {
    static const char* const kNames[FAILED_KINDS] = {"a chain",
                                                     "a data node",
                                                     "a data node's buffer",
                                                     "a slice",
                                                     "a list place",
                                                     "an entry of the caller's container",
                                                     "a kind not told apart"};
    return nKind >= 0 && nKind < FAILED_KINDS ? kNames[nKind] : "?";
}

void CChainModel::SReached::Add(const SReached& other) {
    nFailedCalls += other.nFailedCalls;
    nLimitRefusals += other.nLimitRefusals;
    for (int i = 0; i < FAILED_KINDS; ++i) {
        anFailedByKind[i] += other.anFailedByKind[i];
    }
}

// Tells which object's allocation was refused. One report means a data node or its buffer, told
// apart by the report's text. Without a report the refused size is compared with the four known
// sizes, and the kind counts as known when exactly one matches: if a slice and a list place were
// both 48 bytes, a refused 48 would match twice and give FAILED_NOT_TOLD.
CChainModel::EFailedKind CChainModel::KindOfFailure(bool bThrew, long nReports) const {
    if (nReports == 1) {
        static const char kNode[] = "pMemNode = new CMemNode(";
        return std::strncmp(m_szLastReport, kNode, sizeof(kNode) - 1) == 0 ? FAILED_NODE
                                                                           : FAILED_BUFFER;
    }
    const SKindSizes& sizes = KindSizes();
    const std::size_t nSize = allocfail::FiredSize();
    const std::size_t anSizes[] = {sizes.nChain, sizes.nSlice, sizes.nPlace, sizes.nEntry};
    const EFailedKind anKinds[] = {FAILED_CHAIN, FAILED_SLICE, FAILED_PLACE, FAILED_ENTRY};
    int nMatches = 0;
    EFailedKind nKind = FAILED_NOT_TOLD;
    for (int i = 0; i < 4; ++i) {
        // A size of 0 means that the probe saw no allocation for this kind, so it must not take
        // part in the matching.
        if (anSizes[i] != 0 && anSizes[i] == nSize) {
            ++nMatches;
            nKind = anKinds[i];
        }
    }
    // Only BUFNET_New's chain fails with the failure result and no report.
    if (nMatches != 1 || (!bThrew && nKind != FAILED_CHAIN)) {
        return FAILED_NOT_TOLD;
    }
    return nKind;
}

// The sink that the constructor registers, with the model as context. Abnormal and normal output
// count as reports; other records are ignored. It can run inside a library call with a failure
// armed, so the text goes into a fixed array, cut to fit, where a std::string might allocate and
// use up the countdown. A null text is stored as an empty one.
void CChainModel::CountReports(const STolvaRecord& record, void* pContext) {
    if (record.nKind == STolvaRecord::KIND_ABNORMAL || record.nKind == STolvaRecord::KIND_NORMAL) {
        CChainModel* pModel = static_cast<CChainModel*>(pContext);
        ++pModel->m_nReports;
        std::snprintf(pModel->m_szLastReport, sizeof(pModel->m_szLastReport), "%s",
                      record.pszText != nullptr ? record.pszText : "");
    }
}

// Runs one library call with the step's failure armed. True means that an allocation was refused
// and the call failed as it should or the fault was recorded; the caller must then leave its model
// unchanged, and the check after the step shows whether the library did the same. False means that
// no allocation was refused, so the caller checks the result and updates the model. fnGaveFailure
// is asked when nothing was thrown.
template <typename TCall, typename TGaveFailure>
bool CChainModel::CallWithFailure(TCall fnCall, TGaveFailure fnGaveFailure) {
    const long nReportsBefore = m_nReports;
    bool bThrew = false;
    // Nothing of the model's own runs while the failure is armed: only the library allocates.
    allocfail::FailAt(m_nFailAt);
    try {
        fnCall();
    } catch (const std::bad_alloc&) {
        bThrew = true;
    }
    // Has to come before any Fail or Format below, because both build strings. A call that made
    // two allocations with the third one armed would otherwise pass the failure on to the model's
    // own code.
    allocfail::FailAt(0);
    // Fired() keeps its value when failing is turned off, so in a step without an armed failure it
    // can still be true from an earlier one. The test of m_nFailAt rules that out.
    const bool bFired = m_nFailAt > 0 && allocfail::Fired();
    if (!bFired) {
        if (bThrew) {
            Fail("std::bad_alloc, but no allocation failed");
        }
        return false;
    }
    ++m_reached.nFailedCalls;
    m_strOperation += Format(", its allocation %lld failing", m_nFailAt);
    const long nReports = m_nReports - nReportsBefore;
    // Two outcomes are accepted for a refused allocation: std::bad_alloc with no report, or the
    // failure result with at most one report, whose text must be that of a failed allocation. The
    // remaining combinations are recorded as failures.
    if (!bThrew && !fnGaveFailure()) {
        Fail(Format("succeeded although its allocation %lld failed", m_nFailAt));
    } else if (bThrew && nReports != 0) {
        Fail("a report and an exception for one failed allocation");
    } else if (nReports > 1) {
        Fail(Format("%lld reports for one failed allocation", nReports));
    } else if (nReports == 1 && !IsAllocationReport(m_szLastReport)) {
        Fail(std::string("a report that is not of a failed allocation: ") + m_szLastReport);
    }
    ++m_reached.anFailedByKind[KindOfFailure(bThrew, nReports)];
    // The report belongs to the failure made on purpose, so it is taken back out of the count.
    // Left in, it would make CheckAll say that the host received a report.
    m_nReports = nReportsBefore;
    return true;
}

// For calls that must not allocate. The failure is armed as in CallWithFailure, but here its
// firing is itself the fault. The check therefore works in steps that arm a failure, and sees a
// call that makes at least m_nFailAt allocations.
template <typename TCall>
void CChainModel::CallAllocatingNothing(TCall fnCall) {
    allocfail::FailAt(m_nFailAt);
    fnCall();
    allocfail::FailAt(0);
    if (m_nFailAt > 0 && allocfail::Fired()) {
        Fail("a call that allocates nothing allocated");
    }
}

// Gives a number from 0 to nBound - 1. A bound of 0 or 1 leaves no choice, so it gives 0 and does
// not move the state on.
std::uint32_t CSeededChoices::Below(std::uint32_t nBound) {
    if (nBound <= 1) {
        return 0;
    }
    return static_cast<std::uint32_t>(SplitMix(m_nState) % nBound);
}

// Takes as few input bytes as the bound needs, lowest byte first: one up to 256, two up to 65536,
// else four. With a bound of 1000 the bytes 0x34 0x12 make 4660 and give 660. Bytes missing at the
// end of the input count as 0, so an exhausted source goes on answering 0. A bound of 0 or 1 uses
// no byte.
std::uint32_t CInputChoices::Below(std::uint32_t nBound) {
    if (nBound <= 1) {
        return 0;
    }
    int nBytes = nBound <= 0x100 ? 1 : nBound <= 0x10000 ? 2 : 4;
    std::uint32_t nValue = 0;
    for (int i = 0; i < nBytes && m_nPos < m_nSize; ++i) {
        nValue |= static_cast<std::uint32_t>(m_pData[m_nPos++]) << (8 * i);
    }
    return nValue % nBound;
}

CChainModel::CChainModel(CChoiceSource& source) : m_source(source), m_nCheckState(0x5eed) {
    KindSizes();  // found once, before any run arms a failure
    // Tracking has to be on before the first chain is made. Blocks allocated earlier are unknown
    // to InsideLiveBlock, and CheckChain would take their segments for ones outside the heap.
    allocfail::TrackBlocks(true);
    TOLVAHOST_SetSink(&CChainModel::CountReports, this);
}

// Gives back the references still held, which is the case when a run stopped at a failure; after a
// complete ReleaseAll there are none. The counts are not checked here, since nobody could read the
// result any more.
CChainModel::~CChainModel() {
    for (SChain& chain : m_aChains) {
        for (; chain.nRefs > 0; --chain.nRefs) {
            BUFNET_Delete(chain.hBlock);
        }
    }
    // The sink holds this object's address, so it is removed before the object goes, and after the
    // deletes above, whose reports it may still receive.
    TOLVAHOST_SetSink(nullptr, nullptr);
    allocfail::TrackBlocks(false);
}

// Keeps the first failure alone, because later ones are often its consequences and the model may
// no longer match the library. The message takes in m_strOperation, so an operation sets that
// before it calls the library.
void CChainModel::Fail(const std::string& strWhat) {
    if (m_strFailure.empty()) {
        m_strFailure = "step " + std::to_string(m_nSteps) + ", " + m_strOperation + ": " + strWhat;
    }
}

// Runs one operation and the full check after it. After a failure it does nothing and gives false,
// so a caller can simply loop until false. The draws and their order decide what a given seed or
// input does: adding or moving one changes every later step of a stored input.
bool CChainModel::Step() {
    if (!m_strFailure.empty()) {
        return false;
    }
    ++m_nSteps;
    m_strOperation.clear();
    // One step in eight makes one allocation of its library call fail: mostly one of the first
    // few, sometimes a later one (a join or a copy makes one place per node).
    std::uint32_t nFailure = m_source.Below(16);
    // Two of the sixteen values arm a failure: 0 picks the 1st to 4th allocation, 1 the 1st to
    // 64th. The number is armed anew for each wrapped call of the step. When a call makes fewer
    // allocations, none is refused and it is checked like an ordinary call.
    m_nFailAt = nFailure == 0   ? 1 + static_cast<long>(m_source.Below(4))
                : nFailure == 1 ? 1 + static_cast<long>(m_source.Below(64))
                                : 0;
    RunOperation();
    m_nFailAt = 0;
    if (m_strFailure.empty()) {
        CheckAll();
    }
    return m_strFailure.empty();
}

bool CChainModel::CheckNow() {
    m_strOperation = "a check without an operation";
    CheckAll();
    return m_strFailure.empty();
}

// Gives the handle in the first used slot, or 0 when no chain is live. No reference is added, so
// the handle is good as long as the model keeps its own.
Handle CChainModel::AnyLiveChain() const {
    for (const SChain& chain : m_aChains) {
        if (chain.nRefs > 0) {
            return chain.hBlock;
        }
    }
    return 0;
}

// Drops the references one at a time and checks each returned count against what must remain: a
// chain held three times has to answer 2, 1 and 0. After a wrong count the loop stops and the
// destructor gives back the rest.
bool CChainModel::ReleaseAll() {
    m_strOperation = "releasing every chain";
    for (int nSlot = 0; nSlot < CHAINS && m_strFailure.empty(); ++nSlot) {
        SChain& chain = m_aChains[nSlot];
        while (chain.nRefs > 0) {
            int nCount = BUFNET_DecReference(chain.hBlock, 0);
            --chain.nRefs;
            if (nCount != chain.nRefs) {
                Fail(Format("chain %lld gave count %lld, expected %lld", nSlot, nCount,
                            chain.nRefs));
                break;
            }
        }
        if (chain.nRefs == 0) {
            chain = SChain();
        }
    }
    if (m_strFailure.empty() && m_nReports != 0) {
        Fail("the host received a report");
    }
    return m_strFailure.empty();
}

// Picks one of the used slots with equal chance. With none in use it gives -1 and draws nothing.
int CChainModel::LiveSlot() {
    int aLive[CHAINS];
    int nLive = 0;
    for (int i = 0; i < CHAINS; ++i) {
        if (m_aChains[i].nRefs > 0) {
            aLive[nLive++] = i;
        }
    }
    return nLive == 0 ? -1 : aLive[m_source.Below(static_cast<std::uint32_t>(nLive))];
}

// Draws the length for new data. Of 32 values one gives 0, one a negative length, 22 give 1 to 16,
// six give 1 to 200 and two give 1 to 1500. Short pieces dominate, so that chains get many nodes
// before they reach their size limit. Callers must handle lengths that are not positive.
int CChainModel::IntakeLength() {
    std::uint32_t r = m_source.Below(32);
    if (r == 0) {
        return 0;
    }
    if (r == 1) {
        return m_source.Below(2) == 0 ? -1 : INT_MIN;
    }
    if (r < 24) {
        return 1 + static_cast<int>(m_source.Below(16));
    }
    if (r < 30) {
        return 1 + static_cast<int>(m_source.Below(200));
    }
    return 1 + static_cast<int>(m_source.Below(1500));
}

// Makes bytes from a counter that runs on through the whole model, so that pieces from different
// calls differ and swapped or shifted data shows up. Each byte is taken from bits 24 to 31 of a
// product: counter 1 gives 0x9e and counter 2 gives 0x3c. A negative length gives an empty string.
std::string CChainModel::FreshBytes(int nLen) {
    std::string strBytes(static_cast<size_t>(std::max(nLen, 0)), '\0');
    for (char& c : strBytes) {
        c = static_cast<char>((m_nNextByte++ * 2654435761u) >> 24);
    }
    return strBytes;
}

void CChainModel::RunOperation() {
    enum {
        OP_CREATE,
        OP_APPEND,
        OP_PREPEND,
        OP_JOIN_BEHIND,
        OP_JOIN_IN_FRONT,
        OP_TRUNCATE_FRONT,
        OP_TRUNCATE_BACK,
        OP_COPY_OUT,
        OP_COPY_OUT_AT_OFFSET,
        OP_GET_CONTENT,
        OP_ADD_REFERENCE,
        OP_GIVE_BACK,
        OP_ZERO_HANDLES,
        OP_LENGTH_LIMIT,
        OP_COUNT
    };
    // One weight for each operation, in the order of the enumeration above; a new operation needs
    // its weight at the same place. They add up to 84, so appending, with 16, is picked about once
    // in five steps.
    static const int s_aWeights[OP_COUNT] = {8, 16, 8, 7, 5, 10, 10, 3, 4, 2, 4, 5, 1, 1};
    int nTotal = 0;
    for (int nWeight : s_aWeights) {
        nTotal += nWeight;
    }
    int nPick = static_cast<int>(m_source.Below(static_cast<std::uint32_t>(nTotal)));
    int nOp = 0;
    // Walks through the weights until the pick falls inside one. A pick of 30 becomes 22 after
    // OP_CREATE and 6 after OP_APPEND, which is below 8, so it means OP_PREPEND. The pick is below
    // the total, so the walk ends inside the table.
    while (nPick >= s_aWeights[nOp]) {
        nPick -= s_aWeights[nOp++];
    }
    int nSlot = static_cast<int>(m_source.Below(CHAINS));
    if (nOp == OP_ZERO_HANDLES) {
        OpZeroHandles(nSlot);
        return;
    }
    if (nOp == OP_LENGTH_LIMIT) {
        OpLengthLimit();
        return;
    }
    // The operations below need a chain, so an empty slot gets a new one whatever was picked.
    // OP_CREATE on a used slot does the opposite and gives a reference back.
    if (m_aChains[nSlot].nRefs == 0) {
        OpCreate(nSlot);
        return;
    }
    switch (nOp) {
        case OP_CREATE:
            OpGiveBack(nSlot);  // makes room for a new chain later
            break;
        case OP_APPEND:
        case OP_PREPEND:
            OpIntake(nSlot, nOp == OP_PREPEND);
            break;
        case OP_JOIN_BEHIND:
        case OP_JOIN_IN_FRONT:
            OpJoin(nSlot, nOp == OP_JOIN_IN_FRONT);
            break;
        case OP_TRUNCATE_FRONT:
        case OP_TRUNCATE_BACK:
            OpTruncate(nSlot, nOp == OP_TRUNCATE_FRONT);
            break;
        case OP_COPY_OUT:
        case OP_COPY_OUT_AT_OFFSET:
            OpCopyOut(nSlot, nOp == OP_COPY_OUT_AT_OFFSET);
            break;
        case OP_GET_CONTENT:
            OpGetContent(nSlot);
            break;
        case OP_ADD_REFERENCE:
            OpAddReference(nSlot);
            break;
        default:
            OpGiveBack(nSlot);
            break;
    }
}

// Fills an empty slot in one of three ways: by copying a live chain, by NewNoData, or by New.
// Kinds 6 and 7 ask for a copy, and fall through to NewNoData when no chain is live. The slot is
// written after the call has succeeded, so a failed one leaves it empty.
void CChainModel::OpCreate(int nSlot) {
    SChain& chain = m_aChains[nSlot];
    std::uint32_t nKind = m_source.Below(8);
    int nSource = nKind >= 6 ? LiveSlot() : -1;
    if (nSource >= 0) {
        m_strOperation = Format("NewCopyFrom(chain %lld) into chain %lld", nSource, nSlot);
        Handle hSource = m_aChains[nSource].hBlock;
        Handle hCopy = 0;
        if (CallWithFailure([&] { hCopy = BUFNET_NewCopyFrom(hSource); },
                            [&] { return hCopy == 0; })) {
            return;
        }
        if (hCopy == 0) {
            Fail("no handle");
            return;
        }
        chain.hBlock = hCopy;
        chain.nRefs = 1;
        // Holds until the check at the end of the step, where CheckChain stores the count that the
        // library really gives.
        chain.nSegments = m_aChains[nSource].nSegments;
        chain.strBytes = m_aChains[nSource].strBytes;
        return;
    }
    int nLen = IntakeLength();
    if (nKind >= 4) {
        m_strOperation = Format("NewNoData(%lld) into chain %lld", nLen, nSlot);
        // The address of a local variable serves as the starting value of pBuf, since no buffer
        // from the library can have it. So the checks below can tell an untouched pBuf from one
        // that was set. nAsked does the same for nLen, which the call could change.
        int nMarker = 0;
        void* pBuf = &nMarker;
        int nAsked = nLen;
        long nReportsBefore = m_nReports;
        Handle hBlock = 0;
        if (CallWithFailure([&] { hBlock = BUFNET_NewNoData(pBuf, nLen); },
                            [&] { return hBlock == 0; })) {
            if (hBlock != 0 || pBuf != &nMarker || nLen != nAsked) {
                Fail("a failed call wrote a chain, pBuf or nLen");
            }
            return;
        }
        if (nAsked == 0) {
            // A length of 0 is a failed check of the caller's argument: exactly one report.
            if (m_nReports != nReportsBefore + 1) {
                Fail("a length of 0 is reported once");
            }
            m_nReports = nReportsBefore;
        }
        if (nLen != nAsked) {
            Fail("nLen was changed");
        } else if (nAsked <= 0) {
            if (hBlock != 0 || pBuf != &nMarker) {
                Fail("a chain or a buffer for a length that is not positive");
            }
        } else if (hBlock == 0 || pBuf == &nMarker || pBuf == nullptr) {
            Fail("no chain or no buffer");
        } else {
            std::string strBytes(static_cast<const char*>(pBuf), static_cast<size_t>(nLen));
            if (strBytes != std::string(static_cast<size_t>(nLen), '\0')) {
                Fail("the buffer is not all zero");
            }
            // The buffer is part of the chain, so writing through pBuf gives the chain its
            // content. The model's string takes the same bytes, and the check after the step
            // compares the two through the exports.
            strBytes = FreshBytes(nLen);
            std::memcpy(pBuf, strBytes.data(), strBytes.size());
            chain.hBlock = hBlock;
            chain.nRefs = 1;
            chain.strBytes = strBytes;
        }
        if (!m_strFailure.empty() && hBlock != 0) {
            BUFNET_Delete(hBlock);
        }
        return;
    }
    int nMemLen = 0;
    // Draws a reserve that may be zero, negative, fixed or random. The model expects nothing of
    // it: the chain must hold the same bytes whatever the reserve is.
    switch (m_source.Below(8)) {
        case 3:
            nMemLen = -5;
            break;
        case 4:
        case 5:
            nMemLen = 64;
            break;
        case 6:
            nMemLen = 1024;
            break;
        case 7:
            nMemLen = static_cast<int>(m_source.Below(4096));
            break;
        default:
            break;
    }
    std::string strBytes = FreshBytes(nLen);
    m_strOperation = Format("New(%lld bytes, reserve %lld) into chain %lld", nLen, nMemLen, nSlot);
    Handle hBlock = 0;
    if (CallWithFailure([&] { hBlock = BUFNET_New(strBytes.data(), nLen, nMemLen); },
                        [&] { return hBlock == 0; })) {
        return;
    }
    if (nLen <= 0) {
        if (hBlock != 0) {
            Fail("a chain for a length that is not positive");
            BUFNET_Delete(hBlock);
        }
        return;
    }
    if (hBlock == 0) {
        Fail("no handle");
        return;
    }
    chain.hBlock = hBlock;
    chain.nRefs = 1;
    chain.strBytes = strBytes;
}

// Adds new bytes at one end of the chain. A length of 0 must succeed and change nothing, a
// negative one must be refused, and a positive one must succeed.
void CChainModel::OpIntake(int nSlot, bool bPrepend) {
    SChain& chain = m_aChains[nSlot];
    int nLen = IntakeLength();
    if (nLen > 0 && (chain.strBytes.size() + static_cast<size_t>(nLen) > MAX_CHAIN_LEN ||
                     chain.nSegments >= MAX_SEGMENTS)) {
        // A chain that has reached its limits is cut instead, at the end opposite to the intake:
        // appending cuts the front, prepending the back. Data thus moves through the chain as
        // through a queue.
        OpTruncate(nSlot, !bPrepend);
        return;
    }
    int nMemLen = 0;
    if (!bPrepend) {
        static const int s_aReserves[8] = {0, 0, 0, -5, 64, 256, 1024, 3000};
        nMemLen = s_aReserves[m_source.Below(8)];
    }
    std::string strBytes = FreshBytes(nLen);
    // A length that is not positive reads no byte, so the pointer may as well be null.
    const void* pData = nLen <= 0 && m_source.Below(2) == 0 ? nullptr : strBytes.data();
    bool bResult = false;
    const Handle hBlock = chain.hBlock;
    if (bPrepend) {
        m_strOperation = Format("Prepend(chain %lld, %lld bytes)", nSlot, nLen);
    } else {
        m_strOperation =
            Format("Appending(chain %lld, %lld bytes, reserve %lld)", nSlot, nLen, nMemLen);
    }
    if (CallWithFailure(
            [&] {
                bResult = bPrepend ? BUFNET_Prepend(hBlock, pData, nLen)
                                   : BUFNET_Appending(hBlock, pData, nLen, nMemLen);
            },
            [&] { return !bResult; })) {
        return;
    }
    if (bResult != (nLen >= 0)) {
        Fail(Format("gave %lld", bResult));
    }
    if (nLen > 0) {
        chain.strBytes = bPrepend ? strBytes + chain.strBytes : chain.strBytes + strBytes;
    }
}

// Joins a chain behind or in front of another, in at least one of four draws the chain with
// itself. RunOperation calls this for a used slot, so LiveSlot finds at least that one and does
// not give -1. The source must keep its bytes, which CheckAll verifies along with the target.
void CChainModel::OpJoin(int nSlot, bool bPrepend) {
    SChain& chain = m_aChains[nSlot];
    int nSource = m_source.Below(4) == 0 ? nSlot : LiveSlot();
    const std::string strSource = m_aChains[nSource].strBytes;
    if (chain.strBytes.size() + strSource.size() > MAX_CHAIN_LEN ||
        chain.nSegments + m_aChains[nSource].nSegments > MAX_SEGMENTS) {
        OpTruncate(nSlot, m_source.Below(2) == 0);
        return;
    }
    m_strOperation =
        Format(bPrepend ? "Prepend(chain %lld, chain %lld)" : "Appending(chain %lld, chain %lld)",
               nSlot, nSource);
    const Handle hBlock = chain.hBlock;
    const Handle hSource = m_aChains[nSource].hBlock;
    bool bResult = false;
    if (CallWithFailure(
            [&] {
                bResult =
                    bPrepend ? BUFNET_Prepend(hBlock, hSource) : BUFNET_Appending(hBlock, hSource);
            },
            [&] { return !bResult; })) {
        return;
    }
    if (!bResult) {
        Fail("gave false");
    }
    chain.strBytes = bPrepend ? strSource + chain.strBytes : chain.strBytes + strSource;
}

// Cuts bytes from one end. The drawn lengths favour the edges: nothing, the largest unsigned
// value, a little more than the chain, exactly the chain, and a few bytes; half of the draws lie
// anywhere within it.
void CChainModel::OpTruncate(int nSlot, bool bFront) {
    SChain& chain = m_aChains[nSlot];
    std::uint32_t nLen = static_cast<std::uint32_t>(chain.strBytes.size());
    unsigned int nTruncLen = 0;
    std::uint32_t r = m_source.Below(16);
    if (r == 0) {
        nTruncLen = 0;
    } else if (r == 1) {
        nTruncLen = 4294967295u;
    } else if (r == 2) {
        nTruncLen = nLen + 1 + m_source.Below(10);
    } else if (r == 3) {
        nTruncLen = nLen;
    } else if (r < 8) {
        nTruncLen = 1 + m_source.Below(4);
    } else {
        nTruncLen = m_source.Below(nLen + 1);
    }
    m_strOperation =
        Format(bFront ? "TruncateFront(chain %lld, %lld)" : "TruncateBack(chain %lld, %lld)", nSlot,
               nTruncLen);
    const Handle hBlock = chain.hBlock;
    bool bResult = false;
    if (CallWithFailure(
            [&] {
                bResult = bFront ? BUFNET_TruncateFront(hBlock, nTruncLen)
                                 : BUFNET_TruncateBack(hBlock, nTruncLen);
            },
            [&] { return !bResult; })) {
        return;
    }
    // The two ends answer differently when asked for too much. With 5 bytes in the chain and 9 to
    // cut, TruncateFront must give false and TruncateBack true, yet both leave the chain empty, as
    // nCut is then 5.
    bool bExpected = !bFront || nTruncLen <= nLen;
    if (bResult != bExpected) {
        Fail(Format("gave %lld", bResult));
    }
    size_t nCut = std::min<size_t>(nTruncLen, nLen);
    if (bFront) {
        chain.strBytes.erase(0, nCut);
    } else {
        chain.strBytes.erase(nLen - nCut);
    }
}

void CChainModel::OpCopyOut(int nSlot, bool bWithOffset) {
    const SChain& chain = m_aChains[nSlot];
    int nLen = static_cast<int>(chain.strBytes.size());
    int nDstLen = 0;
    std::uint32_t r = m_source.Below(8);
    if (r == 1) {
        nDstLen = -1 - static_cast<int>(m_source.Below(5));
    } else if (r > 1) {
        nDstLen = static_cast<int>(m_source.Below(static_cast<std::uint32_t>(nLen) + 20));
    }
    int nOffset = 0;
    if (bWithOffset) {
        r = m_source.Below(8);
        if (r == 0) {
            nOffset = -1 - static_cast<int>(m_source.Below(100));
        } else if (r == 1) {
            nOffset = m_source.Below(2) == 0 ? INT_MIN : INT_MAX;
        } else if (r == 2) {
            nOffset = nLen + static_cast<int>(m_source.Below(5));
        } else {
            nOffset = static_cast<int>(m_source.Below(static_cast<std::uint32_t>(nLen) + 1));
        }
    }
    // The 16 extra bytes catch writes past the requested length. They also keep the pointer
    // non-null when the length is zero or negative.
    std::vector<BYTE> vecDst(static_cast<size_t>(std::max(nDstLen, 0)) + 16, GUARD);
    int nCopied = 0;
    const Handle hBlock = chain.hBlock;
    BYTE* pDst = vecDst.data();
    if (bWithOffset) {
        m_strOperation = Format("Memcpy(chain %lld, offset %lld, %lld)", nSlot, nOffset, nDstLen);
        CallAllocatingNothing([&] { nCopied = BUFNET_Memcpy(hBlock, nOffset, pDst, nDstLen); });
    } else {
        m_strOperation = Format("Memcpy(chain %lld, %lld)", nSlot, nDstLen);
        CallAllocatingNothing([&] { nCopied = BUFNET_Memcpy(hBlock, pDst, nDstLen); });
    }
    // A negative offset counts as 0. For a chain of 10 bytes, offset 7 with room for 8 gives 3
    // bytes, offset -4 with room for 8 gives the first 8, and offset 10 gives none.
    int nStart = std::max(nOffset, 0);
    int nExpected = nStart >= nLen || nDstLen <= 0 ? 0 : std::min(nDstLen, nLen - nStart);
    if (nCopied != nExpected) {
        Fail(Format("copied %lld bytes, expected %lld", nCopied, nExpected));
        return;
    }
    // The offset is added when bytes are expected; otherwise nStart may be as large as INT_MAX,
    // and a pointer that far past the string would be invalid.
    if (std::memcmp(vecDst.data(), chain.strBytes.data() + (nExpected > 0 ? nStart : 0),
                    static_cast<size_t>(nExpected)) != 0) {
        Fail("wrong bytes copied");
    }
    for (size_t i = static_cast<size_t>(nExpected); i < vecDst.size(); ++i) {
        if (vecDst[i] != GUARD) {
            Fail(Format("wrote past the bytes it reported, at %lld", static_cast<long long>(i)));
            break;
        }
    }
}

void CChainModel::OpGetContent(int nSlot) {
    const SChain& chain = m_aChains[nSlot];
    int nEarlier = static_cast<int>(m_source.Below(3));
    m_strOperation =
        Format("GetContent(chain %lld) into a container of %lld entries", nSlot, nEarlier);
    CChildPairContainer<BYTE*, int> listContent;
    BYTE bMarker = 0;
    // Entries put in beforehand show that the export appends to the container: they must still
    // come first, with their address and number unchanged.
    for (int i = 0; i < nEarlier; ++i) {
        listContent.PushBack(&bMarker, i);
    }
    const Handle hBlock = chain.hBlock;
    bool bResult = false;
    if (CallWithFailure([&] { bResult = BUFNET_GetContent(hBlock, listContent); },
                        [&] { return !bResult; })) {
        // The entries appended before the failure stay, and the count tells them exactly.
        if (listContent.GetCount() != std::distance(listContent.begin(), listContent.end()) ||
            listContent.GetCount() < nEarlier) {
            Fail("after the failure the count does not match the entries");
        }
        return;
    }
    if (!bResult) {
        Fail("gave false");
        return;
    }
    std::string strBytes;
    int i = 0;
    for (const auto& entry : listContent) {
        if (i < nEarlier) {
            if (entry.first != &bMarker || entry.second != i) {
                Fail("an earlier entry changed");
            }
        } else {
            strBytes.append(reinterpret_cast<const char*>(entry.first),
                            static_cast<size_t>(std::max(entry.second, 0)));
        }
        ++i;
    }
    if (i != listContent.GetCount()) {
        Fail("the count does not match the entries");
    }
    if (strBytes != chain.strBytes) {
        Fail("the segments do not hold the chain's bytes");
    }
}

// Takes one more reference, up to four; beyond that it gives one back, so counts stay small and
// chains do come to an end. The second argument varies from -1 to 1 and must not affect the count
// returned.
void CChainModel::OpAddReference(int nSlot) {
    SChain& chain = m_aChains[nSlot];
    if (chain.nRefs >= 4) {
        OpGiveBack(nSlot);
        return;
    }
    int nReserved = static_cast<int>(m_source.Below(3)) - 1;
    m_strOperation = Format("AddReference(chain %lld, %lld)", nSlot, nReserved);
    int nCount = 0;
    const Handle hBlock = chain.hBlock;
    CallAllocatingNothing([&] { nCount = BUFNET_AddReference(hBlock, nReserved); });
    ++chain.nRefs;
    if (nCount != chain.nRefs) {
        Fail(Format("gave %lld, expected %lld", nCount, chain.nRefs));
    }
}

// Gives back one reference, by Delete or by DecReference with equal chance. Delete returns
// nothing, so its effect shows in the later checks: a chain held twice must stay readable
// afterwards. At zero the slot is emptied and its handle is not used again.
void CChainModel::OpGiveBack(int nSlot) {
    SChain& chain = m_aChains[nSlot];
    if (m_source.Below(2) == 0) {
        m_strOperation = Format("Delete(chain %lld) holding %lld references", nSlot, chain.nRefs);
        const Handle hBlock = chain.hBlock;
        CallAllocatingNothing([&] { BUFNET_Delete(hBlock); });
        --chain.nRefs;
    } else {
        int nReserved = static_cast<int>(m_source.Below(3)) - 1;
        m_strOperation = Format("DecReference(chain %lld, %lld) holding %lld references", nSlot,
                                nReserved, chain.nRefs);
        int nCount = 0;
        const Handle hBlock = chain.hBlock;
        CallAllocatingNothing([&] { nCount = BUFNET_DecReference(hBlock, nReserved); });
        --chain.nRefs;
        if (nCount != chain.nRefs) {
            Fail(Format("gave %lld, expected %lld", nCount, chain.nRefs));
        }
    }
    if (chain.nRefs == 0) {
        chain = SChain();
    }
}

void CChainModel::OpZeroHandles(int nSlot) {
    m_strOperation = "calls with zero handles and the calls that change nothing";
    Handle hBlock = m_aChains[nSlot].hBlock;  // 0 when the slot is empty
    const char szBytes[] = "abc";
    BYTE aDst[4] = {GUARD, GUARD, GUARD, GUARD};
    CChildPairContainer<BYTE*, int> listContent;
    // None of these calls may change a chain, so the model's strings stay as they are and the
    // check after the step confirms it. A zero handle is refused, except that cutting or adding
    // nothing succeeds even for it; this is why hBlock may be 0 here. The && stops at the first
    // wrong answer.
    bool bRight = BUFNET_GetLength(0) == 0 && BUFNET_Memcpy(0, aDst, 4) == 0 &&
                  BUFNET_Memcpy(0, 1, aDst, 4) == 0 && aDst[0] == GUARD &&
                  !BUFNET_GetContent(0, listContent) && listContent.GetCount() == 0 &&
                  !BUFNET_TruncateFront(0, 5) && !BUFNET_TruncateBack(0, 5) &&
                  BUFNET_TruncateFront(hBlock, 0) && BUFNET_TruncateBack(hBlock, 0) &&
                  !BUFNET_Prepend(0, szBytes, 3) && !BUFNET_Appending(0, szBytes, 3, 64) &&
                  BUFNET_Prepend(hBlock, nullptr, 0) && BUFNET_Appending(hBlock, szBytes, 0, 64) &&
                  !BUFNET_Prepend(0, hBlock) && !BUFNET_Appending(0, hBlock) &&
                  BUFNET_NewCopyFrom(0) == 0 && BUFNET_AddReference(0, 1) == 0 &&
                  BUFNET_DecReference(0, 1) == 0 && !BUFNET_SetDataLen(hBlock, 3) &&
                  BUFNET_Initial(0);
    if (hBlock != 0) {
        bRight = bRight && !BUFNET_Prepend(hBlock, 0) && !BUFNET_Appending(hBlock, 0);
    }
    BUFNET_Delete(0);
    // Called while chains may be live: they must survive it, since the check after this step reads
    // them again.
    BUFNET_Quit();
    if (!bRight) {
        Fail("a call gave the wrong result");
    }
}

// Builds a chain of INT_MAX bytes or up to two fewer, then checks that nothing can push it past
// INT_MAX and that reads near and far are right. It runs once per model because of its cost. Its
// chains are not in m_aChains, so the destructor knows nothing of them and they must be deleted at
// the end of this method.
void CChainModel::OpLengthLimit() {
    if (m_bLimitDone) {
        m_strOperation = "the length limit, a second time: nothing";
        return;
    }
    m_bLimitDone = true;
    const int nShort = static_cast<int>(m_source.Below(3));
    const int nTotal = INT_MAX - nShort;
    const long long nUnitsEnd = static_cast<long long>(LIMIT_UNITS) * LIMIT_UNIT;
    m_strOperation = Format("a chain %lld bytes below the length limit", nShort);

    // The unit, one node of 1 MiB; it doubles by joining itself, and each power of two of it is
    // joined to the big chain: 1 + 2 + ... + 1024 units. Then the rest, up to nTotal.
    void* pBuf = nullptr;
    int nLen = LIMIT_UNIT;
    Handle hUnit = BUFNET_NewNoData(pBuf, nLen);
    BYTE* pUnit = static_cast<BYTE*>(pBuf);
    const SLimitBytes& bytes = LimitBytes();
    if (hUnit != 0 && pUnit != nullptr) {
        std::memcpy(pUnit, bytes.aUnit, LIMIT_UNIT);
    }
    Handle hBig = hUnit != 0 && pUnit != nullptr ? BUFNET_NewCopyFrom(hUnit) : 0;
    bool bBuilt = hBig != 0;
    // hUnit doubles first and is then added to hBig, which starts with one unit. After two rounds
    // hUnit has 4 units and hBig 1 + 2 + 4 = 7; after ten they have 1024 and 2047.
    for (int nDoubling = 0; bBuilt && nDoubling < 10; ++nDoubling) {
        bBuilt = BUFNET_Appending(hUnit, hUnit) && BUFNET_Appending(hBig, hUnit);
    }
    pBuf = nullptr;
    // Gives 1048575 when nShort is 0 and 1048573 when it is 2.
    nLen = static_cast<int>(nTotal - nUnitsEnd);
    Handle hRest = bBuilt ? BUFNET_NewNoData(pBuf, nLen) : 0;
    bBuilt = hRest != 0 && pBuf != nullptr;
    if (bBuilt) {
        std::memcpy(pBuf, bytes.aRest, static_cast<size_t>(nLen));
    }
    bBuilt = bBuilt && BUFNET_Appending(hBig, hRest);
    // A chain one byte longer than the room left, and one that fills it exactly.
    const std::string strOver(static_cast<size_t>(nShort) + 1, 'o');
    const std::string strFit(static_cast<size_t>(nShort), 'f');
    Handle hOver = BUFNET_New(strOver.data(), nShort + 1, 0);
    // A length of 0 makes no chain, so hFit stays 0 when there is no room to fill.
    Handle hFit = nShort > 0 ? BUFNET_New(strFit.data(), nShort, 0) : 0;
    if (!bBuilt || hOver == 0 || (nShort > 0 && hFit == 0) || BUFNET_GetLength(hBig) != nTotal) {
        Fail(Format("the chain of %lld bytes was not built", nTotal));
    }

    // The length hBig should have at the moment. The lambdas below capture it by reference, so
    // that the same checks run again after the room has been filled and this has become INT_MAX.
    int nLength = nTotal;
    // What the big chain holds at nPos.
    auto fnExpected = [&](long long nPos) {
        return nPos < nUnitsEnd ? UnitByte(nPos % LIMIT_UNIT)
               : nPos < nTotal  ? RestByte(nPos - nUnitsEnd)
                                : static_cast<BYTE>('f');
    };
    // Every way past the limit is refused and changes nothing; the step's failing allocation, if
    // any, may meet a join first (a join shares the source's places before it compares lengths).
    auto fnRefusals = [&] {
        const Handle hTarget = hBig;
        // The std::function objects are built here, before CallWithFailure arms the failure, so
        // their own allocations cannot be the ones refused. The appended length, INT_MAX - nLength
        // + 1, is nShort + 1 before the room is filled and 1 after it; strOver has enough bytes
        // for both.
        const struct {
            const char* pszName;
            std::function<bool()> fnCall;
        } aRefusals[] = {
            {"a join with itself", [&] { return BUFNET_Appending(hTarget, hTarget); }},
            {"a join behind", [&] { return BUFNET_Appending(hTarget, hOver); }},
            {"a join in front", [&] { return BUFNET_Prepend(hTarget, hOver); }},
            {"an append of one byte more than the room",
             [&] { return BUFNET_Appending(hTarget, strOver.data(), INT_MAX - nLength + 1, 0); }},
            {"an append with a reserve",
             [&] { return BUFNET_Appending(hTarget, strOver.data(), INT_MAX - nLength + 1, 64); }},
            {"a prepend of one byte more than the room",
             [&] { return BUFNET_Prepend(hTarget, strOver.data(), INT_MAX - nLength + 1); }},
        };
        for (const auto& refusal : aRefusals) {
            if (!m_strFailure.empty()) {
                return;
            }
            bool bResult = true;
            if (!CallWithFailure([&] { bResult = refusal.fnCall(); }, [&] { return !bResult; })) {
                if (bResult) {
                    Fail(Format("taken past the limit at %lld bytes: ", nLength) + refusal.pszName);
                } else {
                    // Counts refusals made without a failing allocation. With one, the false
                    // result could come from the allocation and proves nothing about the limit,
                    // though the length must be unchanged in both cases.
                    ++m_reached.nLimitRefusals;
                }
            }
            if (BUFNET_GetLength(hTarget) != nLength) {
                Fail(std::string("the length changed after ") + refusal.pszName);
            }
        }
    };
    // Reads from anywhere: the first 64 MiB, beyond them, the seams of the units, the end.
    auto fnReads = [&] {
        for (int nRead = 0; nRead < 4 && m_strFailure.empty(); ++nRead) {
            long long nOffset = 0;
            switch (m_source.Below(4)) {
                case 0:
                    nOffset = m_source.Below(64u << 20);
                    break;
                case 1:
                    nOffset = (64LL << 20) +
                              m_source.Below(static_cast<std::uint32_t>(nLength - (64LL << 20)));
                    break;
                case 2:
                    // Starts up to 63 bytes before a seam, so that a longer read crosses it: seam
                    // 1 less 10 bytes is offset 1048566. Seam 2047 is where the units end and the
                    // rest begins.
                    nOffset = static_cast<long long>(1 + m_source.Below(LIMIT_UNITS)) * LIMIT_UNIT -
                              m_source.Below(64);
                    break;
                default:
                    nOffset = nLength - 1 - static_cast<long long>(m_source.Below(5000));
                    break;
            }
            const int nDstLen = 1 + static_cast<int>(m_source.Below(4096));
            std::vector<BYTE> vecDst(static_cast<size_t>(nDstLen) + 1, GUARD);
            int nCopied = 0;
            const int nAt = static_cast<int>(nOffset);
            BYTE* pDst = vecDst.data();
            CallAllocatingNothing([&] { nCopied = BUFNET_Memcpy(hBig, nAt, pDst, nDstLen); });
            const long long nExpected = std::min<long long>(nDstLen, nLength - nOffset);
            // The comparison of the counts comes first and guards the index: nExpected is at most
            // nDstLen, and the buffer has one byte more than that for the guard.
            bool bRight = nCopied == nExpected && vecDst[static_cast<size_t>(nCopied)] == GUARD;
            for (int i = 0; bRight && i < nCopied; ++i) {
                bRight = vecDst[static_cast<size_t>(i)] == fnExpected(nOffset + i);
            }
            if (!bRight) {
                Fail(Format("a copy of %lld bytes from offset %lld gave %lld bytes or wrong ones",
                            nDstLen, nOffset, nCopied));
            }
        }
        BYTE aDst[4] = {GUARD, GUARD, GUARD, GUARD};
        if (BUFNET_Memcpy(hBig, nLength, aDst, 4) != 0 ||
            BUFNET_Memcpy(hBig, INT_MAX, aDst, 4) != 0 || aDst[0] != GUARD) {
            Fail("a copy from the end gave bytes");
        }
    };

    if (m_strFailure.empty()) {
        fnRefusals();
        fnReads();
    }
    if (m_strFailure.empty() && nShort > 0) {
        // Fill the room exactly, by a join or an append: taken, and then nothing more fits.
        bool bJoin = m_source.Below(2) == 0;
        m_strOperation += bJoin ? ", filled by a join" : ", filled by an append";
        bool bResult = false;
        // When the armed allocation fails, nLength keeps its old value, and the refusals and reads
        // below then check that the chain is still as short as before.
        if (!CallWithFailure(
                [&] {
                    bResult = bJoin ? BUFNET_Appending(hBig, hFit)
                                    : BUFNET_Appending(hBig, strFit.data(), nShort, 0);
                },
                [&] { return !bResult; })) {
            if (!bResult) {
                Fail("what fits exactly was refused");
            }
            nLength = INT_MAX;
        }
        if (BUFNET_GetLength(hBig) != nLength) {
            Fail(Format("length %lld after filling the room", BUFNET_GetLength(hBig)));
        }
        fnRefusals();
        fnReads();
    }
    if (m_strFailure.empty() && m_source.Below(32) == 0) {
        // A copy of more than 64 MiB, which goes out by streaming stores. Into one destination
        // kept for the life of the process (from malloc, which the allocation counts leave out):
        // making and freeing 64 MiB on every such step would cost more than the copy.
        enum { STREAM_DST_MAX = (64 << 20) + LIMIT_UNIT };
        static BYTE* s_pStreamDst = static_cast<BYTE*>(std::malloc(STREAM_DST_MAX + 1));
        // At most 64 MiB, half a unit and 4095 bytes, which is below STREAM_DST_MAX; the guard
        // byte behind it fits as well.
        const int nDstLen = (64 << 20) + LIMIT_UNIT / 2 + static_cast<int>(m_source.Below(4096));
        BYTE* pDst = s_pStreamDst;
        if (pDst == nullptr) {
            Fail("no memory for a copy of 64 MiB");
        }
        int nCopied = 0;
        if (pDst != nullptr) {
            pDst[nDstLen] = GUARD;
            CallAllocatingNothing([&] { nCopied = BUFNET_Memcpy(hBig, pDst, nDstLen); });
        }
        bool bRight = pDst != nullptr && nCopied == nDstLen && pDst[nDstLen] == GUARD;
        // The copy starts at offset 0 and covers between 64 and 65 units, all holding the same
        // bytes, so each piece is compared with aUnit. The last piece is a little over half a
        // unit.
        for (int nAt = 0; bRight && nAt < nDstLen; nAt += LIMIT_UNIT) {
            bRight = std::memcmp(pDst + nAt, bytes.aUnit,
                                 static_cast<size_t>(std::min(LIMIT_UNIT, nDstLen - nAt))) == 0;
        }
        if (!bRight) {
            Fail(Format("a copy of %lld bytes gave %lld bytes or wrong ones", nDstLen, nCopied));
        }
    }
    // Some handles are 0 when building stopped early or there was no room to fill; BUFNET_Delete
    // is called with 0 for those, as OpZeroHandles does too.
    for (Handle hBlock : {hFit, hOver, hRest, hBig, hUnit}) {
        BUFNET_Delete(hBlock);
    }
}

// Compares the whole state with the model. CheckChain first collects into m_vecHolders one entry
// for each place a node has in a chain; CheckNodes then needs the complete list, so it runs after
// the last chain. The library is called directly here, with no failure armed.
void CChainModel::CheckAll() {
    m_vecHolders.clear();
    for (int nSlot = 0; nSlot < CHAINS; ++nSlot) {
        if (m_aChains[nSlot].nRefs > 0) {
            CheckChain(nSlot);
        }
    }
    CheckNodes();
    if (m_nReports != 0) {
        Fail("the host received a report");
    }
    // One copy from a random offset of a random chain, with its own decisions, so that a fuzz
    // input spends no bytes on checks.
    int aLive[CHAINS];
    int nLive = 0;
    for (int i = 0; i < CHAINS; ++i) {
        if (m_aChains[i].nRefs > 0) {
            aLive[nLive++] = i;
        }
    }
    if (nLive == 0 || !m_strFailure.empty()) {
        return;
    }
    const SChain& chain = m_aChains[aLive[SplitMix(m_nCheckState) % nLive]];
    int nLen = static_cast<int>(chain.strBytes.size());
    // The offset may equal the length, and the copy may ask for one byte more than is left. With
    // 10 bytes and offset 7, nDstLen lies between 0 and 4 and at most 3 bytes may come back.
    int nOffset = static_cast<int>(SplitMix(m_nCheckState) % (nLen + 1));
    int nDstLen = static_cast<int>(SplitMix(m_nCheckState) % (nLen - nOffset + 2));
    std::vector<BYTE> vecDst(static_cast<size_t>(nDstLen) + 1, GUARD);
    int nCopied = BUFNET_Memcpy(chain.hBlock, nOffset, vecDst.data(), nDstLen);
    int nExpected = std::min(nDstLen, nLen - nOffset);
    if (nCopied != nExpected ||
        chain.strBytes.compare(static_cast<size_t>(nOffset), static_cast<size_t>(nExpected),
                               reinterpret_cast<const char*>(vecDst.data()),
                               static_cast<size_t>(nExpected)) != 0 ||
        vecDst[static_cast<size_t>(nExpected)] != GUARD) {
        Fail(Format("check: a copy of %lld bytes from offset %lld gave %lld bytes or wrong ones",
                    nDstLen, nOffset, nCopied));
    }
}

// Checks one chain from the outside in: its length, its bytes through Memcpy, then its segments
// against the nodes inside the library. It stops at the first difference, because the later steps
// use sizes that the earlier ones have confirmed.
void CChainModel::CheckChain(int nSlot) {
    SChain& chain = m_aChains[nSlot];
    const std::string strChain = "check of chain " + std::to_string(nSlot) + ": ";
    int nLen = static_cast<int>(chain.strBytes.size());
    int nReported = BUFNET_GetLength(chain.hBlock);
    if (nReported != nLen) {
        Fail(strChain + Format("length %lld, expected %lld", nReported, nLen));
        return;
    }
    std::vector<BYTE> vecDst(static_cast<size_t>(nLen) + 1, GUARD);
    // One byte more than the model holds is asked for, so that a chain with too many bytes would
    // give nLen + 1 and be noticed.
    int nCopied = BUFNET_Memcpy(chain.hBlock, vecDst.data(), nLen + 1);
    if (nCopied != nLen ||
        std::memcmp(vecDst.data(), chain.strBytes.data(), chain.strBytes.size())) {
        Fail(strChain + "its bytes differ from the model");
        return;
    }

    CChildPairContainer<BYTE*, int> listContent;
    // The result is not looked at here: a list that stayed empty or incomplete fails the
    // comparison with the number of nodes below.
    BUFNET_GetContent(chain.hBlock, listContent);
    CMemBlock::MemNodeList listNodes;
    CBufnetManager::BlockOfHandle(chain.hBlock)->CopyNodeList(listNodes);
    if (static_cast<size_t>(listContent.GetCount()) != listNodes.size()) {
        Fail(strChain + "one segment per node expected");
        return;
    }
    // Kept for the next steps, where OpIntake and OpJoin compare it with MAX_SEGMENTS.
    chain.nSegments = listContent.GetCount();
    long nSum = 0;
    CMemBlock::MemNodeList::const_iterator itNode = listNodes.begin();
    for (const auto& entry : listContent) {
        CMemNode* pNode = *itNode++;
        // One entry per place, so a node that stands twice in a chain after a join with itself is
        // listed twice and must have a count of at least two.
        m_vecHolders.push_back(pNode);
        if (entry.first != pNode->GetBuf() || entry.second != pNode->GetDataLen()) {
            Fail(strChain + "a segment is not its node's view");
            return;
        }
        if (entry.second <= 0) {
            Fail(strChain + "an empty segment");
            return;
        }
        // Done before the bytes are read below, so that a segment pointing into freed memory is
        // reported rather than read.
        if (!allocfail::InsideLiveBlock(entry.first, entry.second)) {
            Fail(strChain + "a segment lies outside every live heap block");
            return;
        }
        if (chain.strBytes.compare(static_cast<size_t>(nSum), static_cast<size_t>(entry.second),
                                   reinterpret_cast<const char*>(entry.first),
                                   static_cast<size_t>(entry.second)) != 0) {
            Fail(strChain + Format("the segment at offset %lld holds the wrong bytes", nSum));
            return;
        }
        nSum += entry.second;
    }
    if (nSum != nLen) {
        Fail(strChain + Format("the segments add up to %lld bytes, expected %lld", nSum, nLen));
    }
}

// Works out how many holders each node has and compares that with its reference count. Say a data
// node has one place in a chain and two slices view it, each with one place: the list then holds
// the data node three times and each slice once, and those must be the counts.
void CChainModel::CheckNodes() {
    if (!m_strFailure.empty()) {
        return;
    }
    // Every node reached from a chain, and every level below a slice, must count exactly its
    // holders: its places in chains (collected by CheckChain) and the slices bound to it. The
    // levels are walked breadth first, each distinct node once.
    m_vecLevel.assign(m_vecHolders.begin(), m_vecHolders.end());
    // Sorted and without duplicates, as set_difference and merge below require of their inputs. A
    // node with several places is thereby walked once, and a slice adds a single holder to its
    // source.
    std::sort(m_vecLevel.begin(), m_vecLevel.end());
    m_vecLevel.erase(std::unique(m_vecLevel.begin(), m_vecLevel.end()), m_vecLevel.end());
    m_vecSeen = m_vecLevel;
    while (!m_vecLevel.empty()) {
        m_vecNext.clear();
        for (CMemNode* pNode : m_vecLevel) {
            CRefMemNode* pSlice = dynamic_cast<CRefMemNode*>(pNode);
            // A node that is not a slice ends the walk downwards: it has to own its buffer and
            // hold at least one byte.
            if (pSlice == nullptr) {
                if (!pNode->HasBuffer() || pNode->GetBuf() == nullptr || pNode->GetDataLen() <= 0) {
                    Fail("check: a data node without bytes");
                    return;
                }
                continue;
            }
            CMemNode* pSource = pSlice->GetRefNode();
            if (pSource == nullptr) {
                Fail("check: a slice in use without a source");
                return;
            }
            const BYTE* pFirst = pSource->GetBuf();
            const BYTE* pEnd = pFirst + pSource->GetDataLen();
            // A slice must lie within its source's valid bytes and be shorter than them; a view of
            // the whole source counts as a fault here.
            if (pSlice->GetBuf() < pFirst || pSlice->GetBuf() + pSlice->GetDataLen() > pEnd ||
                pSlice->GetDataLen() <= 0 || pSlice->GetDataLen() >= pSource->GetDataLen()) {
                Fail("check: a slice views more than part of its source's valid bytes");
                return;
            }
            // Recorded even if the source was already seen on an earlier level, since this slice
            // holds it all the same. The set_difference below keeps such a source from being
            // walked again.
            m_vecHolders.push_back(pSource);
            m_vecNext.push_back(pSource);
        }
        std::sort(m_vecNext.begin(), m_vecNext.end());
        m_vecNext.erase(std::unique(m_vecNext.begin(), m_vecNext.end()), m_vecNext.end());
        m_vecLevel.clear();
        std::set_difference(m_vecNext.begin(), m_vecNext.end(), m_vecSeen.begin(), m_vecSeen.end(),
                            std::back_inserter(m_vecLevel));
        m_vecMerged.clear();
        // merge must not write into its own inputs, so the union goes into a separate vector that
        // is then swapped in. m_vecSeen stays sorted for the next level.
        std::merge(m_vecSeen.begin(), m_vecSeen.end(), m_vecLevel.begin(), m_vecLevel.end(),
                   std::back_inserter(m_vecMerged));
        m_vecSeen.swap(m_vecMerged);
    }
    // Sorting brings equal pointers together, so the length of each run is the number of holders
    // of that node.
    std::sort(m_vecHolders.begin(), m_vecHolders.end());
    for (size_t i = 0; i < m_vecHolders.size();) {
        size_t j = i;
        while (j < m_vecHolders.size() && m_vecHolders[j] == m_vecHolders[i]) {
            ++j;
        }
        long nHolders = static_cast<long>(j - i);
        if (m_vecHolders[i]->GetReference() != nHolders) {
            Fail(Format("check: a node has count %lld but %lld holders",
                        m_vecHolders[i]->GetReference(), nHolders));
            return;
        }
        i = j;
    }
}

// Runs the model until the input is used up or a step fails, then releases everything and checks
// that no allocation stayed live. Gives true when nothing went wrong; otherwise strFailure says
// what did. pReached may be null; when given, it is filled after a failed run too.
bool RunModelOnInput(const std::uint8_t* pData, std::size_t nSize, std::string& strFailure,
                     CChainModel::SReached* pReached) {
    BUFNET_Quit();  // the manager lives for the whole process and is not counted
    long nLeaked = 0;
    {
        allocfail::CScope scope;
        {
            CInputChoices choices(pData, nSize);
            CChainModel model(choices);
            while (!choices.Exhausted() && model.Step()) {
            }
            // ReleaseAll checks the counts as it goes, which makes sense while model and library
            // agree. After a failure it is left out, and the destructor gives the references back
            // unchecked.
            if (model.Failure().empty()) {
                model.ReleaseAll();
            }
            strFailure = model.Failure();
            if (pReached != nullptr) {
                *pReached = model.Reached();
            }
        }
        // Comes before the leak count is read: the failure text was made inside the scope and
        // outlives the model, so its own memory could be taken for a leak.
        if (!strFailure.empty()) {
            return false;
        }
        // Read after the inner block has ended, when the model's strings and vectors are gone.
        // Read any earlier, they would count as live allocations.
        nLeaked = scope.Leaked();
    }
    if (nLeaked != 0) {
        strFailure = "after every chain was released, " + std::to_string(nLeaked) +
                     " allocations were still live";
        return false;
    }
    return true;
}

// CChainModel: drives every export over a handful of chains and checks each chain against a
// simple model, a std::string of its bytes and the number of references held on it.
//
// The decisions (which operation, which chain, which lengths) come from a CChoiceSource: a seeded
// generator for randomized tests, or the bytes of a fuzz input. The same decisions always give the
// same run, so a failure is replayed from its seed, or from its input, and its step number.
//
// After every step every live chain is checked: its length, its bytes read in one copy and from a
// random offset, and its segments (their lengths add up to the length, none is empty, their bytes
// are the chain's bytes, and each lies inside a block of the heap that is still allocated). The
// model also looks inside the library: each segment is the view of a node of the chain's list, a
// slice views only valid bytes of the data node at the bottom of its stack, and every node's count
// equals the number of places and slices that hold it. No host report may appear but that of a
// failed allocation, and the host sink is the model's while it lives.
//
// Allocation failure. Before each step the decisions may pick one allocation of the step's library
// call to fail (through support/allocfail.h, as the allocation-failure tests do). The call must
// then fail as the library promises: with its failure result (false, 0) and at most one report of
// the failed allocation, or with std::bad_alloc and no report; and it must change nothing, so the
// model is left as it was and every chain is checked against it as after any step. A call that
// allocates nothing (the reads, the counts) must not reach the chosen allocation at all.
//
// The length limit. Once per run, one step builds a chain of nearly 2147483647 bytes from shared
// nodes of 1 MiB (a few MiB of memory) and checks it at the limit: an intake or a join that would
// pass the limit is refused and changes nothing, one that fits exactly is taken, and reads from
// any offset (64 MiB and beyond, the last bytes) give the right bytes.
//
// The model needs the binary to link support/allocfail.cpp (for the block check) and the
// library's objects (BufnetInternal). It runs on one thread and throws nothing; a mismatch stops
// the run and is described by Failure().
#ifndef TESTS_SUPPORT_CHAINMODEL_H
#define TESTS_SUPPORT_CHAINMODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"

class CMemNode;
struct STolvaRecord;

// Where the decisions of a run come from.
class CChoiceSource {
public:
    virtual ~CChoiceSource() = default;
    // A number in [0, nBound); 0 when nBound is 0 or 1, and once the source has run out.
    virtual std::uint32_t Below(std::uint32_t nBound) = 0;
    // True once a finite source has no decisions left.
    virtual bool Exhausted() const = 0;
};

// Decisions from a seeded generator (splitmix64); never runs out.
class CSeededChoices : public CChoiceSource {
public:
    explicit CSeededChoices(std::uint64_t nSeed) : m_nState(nSeed) {}
    std::uint32_t Below(std::uint32_t nBound) override;
    bool Exhausted() const override { return false; }

private:
    std::uint64_t m_nState;
};

// Decisions read from bytes, as few per decision as its bound needs; runs out at the end.
class CInputChoices : public CChoiceSource {
public:
    CInputChoices(const std::uint8_t* pData, std::size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    std::uint32_t Below(std::uint32_t nBound) override;
    bool Exhausted() const override { return m_nPos >= m_nSize; }

private:
    const std::uint8_t* m_pData;
    std::size_t m_nSize;
    std::size_t m_nPos = 0;
};

class CChainModel {
public:
    // The model keeps chains small, so that checking every chain after every step stays cheap:
    // an operation that would pass these limits cuts the chain instead.
    enum { CHAINS = 8, MAX_CHAIN_LEN = 2048, MAX_SEGMENTS = 48 };

    // What the refused allocation of a failed call was for, told by the call's report (a data
    // node, its buffer) or else by the size that the allocation asked for (the manager is made
    // before a run and never fails in one). FAILED_NOT_TOLD: a size that is none of these, or
    // that two of them share.
    enum EFailedKind {
        FAILED_CHAIN,
        FAILED_NODE,
        FAILED_BUFFER,
        FAILED_SLICE,
        FAILED_PLACE,
        FAILED_ENTRY,
        FAILED_NOT_TOLD,
        FAILED_KINDS
    };
    static const char* FailedKindName(int nKind);

    // What a run has reached, for the tests that keep a corpus honest.
    struct SReached {
        long nFailedCalls = 0;                   // calls whose chosen allocation failed
        long nLimitRefusals = 0;                 // intakes and joins refused at the length limit
        long anFailedByKind[FAILED_KINDS] = {};  // the failed calls, by what failed
        void Add(const SReached& other);
    };

    explicit CChainModel(CChoiceSource& source);
    // Gives back every reference still held, without checking; removes the host sink.
    ~CChainModel();
    CChainModel(const CChainModel&) = delete;
    CChainModel& operator=(const CChainModel&) = delete;

    // Runs one operation and checks every chain. False on the first mismatch (see Failure()).
    bool Step();

    // Gives back every reference still held, checking each count the library reports.
    bool ReleaseAll();

    // Checks every chain without running an operation.
    bool CheckNow();

    // The handle of some live chain, or 0 when none is live.
    Handle AnyLiveChain() const;

    // What went wrong, with the step and the operation; empty while all is well.
    const std::string& Failure() const { return m_strFailure; }
    long StepsDone() const { return m_nSteps; }
    const SReached& Reached() const { return m_reached; }

private:
    struct SChain {
        Handle hBlock = 0;
        int nRefs = 0;      // references the model holds; the chain is live while it is above 0
        int nSegments = 0;  // as seen by the last check
        std::string strBytes;
    };

    void RunOperation();
    void OpCreate(int nSlot);
    void OpIntake(int nSlot, bool bPrepend);
    void OpJoin(int nSlot, bool bPrepend);
    void OpTruncate(int nSlot, bool bFront);
    void OpCopyOut(int nSlot, bool bWithOffset);
    void OpGetContent(int nSlot);
    void OpAddReference(int nSlot);
    void OpGiveBack(int nSlot);
    void OpZeroHandles(int nSlot);
    void OpLengthLimit();

    // Runs fnCall, one library call, with the allocation chosen for this step made to fail, and
    // checks how the call failed (fnGaveFailure(): it gave its failure result). True when the
    // chosen allocation was refused: the call then changed nothing, and the model stays as it is.
    template <typename TCall, typename TGaveFailure>
    bool CallWithFailure(TCall fnCall, TGaveFailure fnGaveFailure);
    // The same for a call that allocates nothing: it must not reach the chosen allocation.
    template <typename TCall>
    void CallAllocatingNothing(TCall fnCall);
    static void CountReports(const STolvaRecord& record, void* pContext);
    // What the refused allocation of a failed call was for (see EFailedKind).
    EFailedKind KindOfFailure(bool bThrew, long nReports) const;

    void CheckAll();
    void CheckChain(int nSlot);
    void CheckNodes();

    int LiveSlot();
    int IntakeLength();
    std::string FreshBytes(int nLen);
    void Fail(const std::string& strWhat);

    CChoiceSource& m_source;
    SChain m_aChains[CHAINS];
    std::uint64_t m_nCheckState;
    std::uint32_t m_nNextByte = 1;
    long m_nSteps = 0;
    std::string m_strOperation;
    std::string m_strFailure;
    long m_nReports = 0;
    // The text of the last report, kept without allocating.
    char m_szLastReport[160] = {};
    // The allocation of this step's library call to fail (1: its first), 0 for none.
    long m_nFailAt = 0;
    bool m_bLimitDone = false;
    SReached m_reached;
    // Scratch for the node checks, kept to avoid allocating on every step: one entry per holder
    // of a node (a place or a slice), and the nodes of the level being walked.
    std::vector<CMemNode*> m_vecHolders;
    std::vector<CMemNode*> m_vecLevel;
    std::vector<CMemNode*> m_vecNext;
    std::vector<CMemNode*> m_vecSeen;
    std::vector<CMemNode*> m_vecMerged;
};

// Runs the model on one fuzz input: steps until the input runs out, then gives back every
// reference and checks that nothing the run allocated is left. False, with strFailure set, on the
// first mismatch or leak.
// pReached, when given, receives what the run reached.
bool RunModelOnInput(const std::uint8_t* pData, std::size_t nSize, std::string& strFailure,
                     CChainModel::SReached* pReached = nullptr);

#endif  // TESTS_SUPPORT_CHAINMODEL_H

// Joins of two chains: one made with neither chain's lock held, which must compile, and, with
// BUFNET_JOIN_HOLDING_SOURCE or BUFNET_JOIN_HOLDING_DESTINATION defined, one entered while the
// caller holds the source's or the destination's lock, which the analysis must refuse: no chain
// operation may be entered under a chain's lock, since the join takes both locks in turn and two
// such holds in opposite order would deadlock. Compiled by tests/check_thread_safety.cmake with the
// flags of the thread-safety build.
#include "bufnet/memnode/memblock.h"

// CMemBlock names this class its friend, so that these joins can hold a chain's lock.
class CChainLockTestAccess {
public:
    static bool JoinWithNoLockHeld(CMemBlock& dst, CMemBlock& src) {
        {
            CAutoLock hold(src.m_csLock);  // held and given back before the join
        }
        return dst.AppendBlock(&src);
    }

#ifdef BUFNET_JOIN_HOLDING_SOURCE
    // The deliberate violation: the source's lock is held across the join.
    static bool JoinHoldingTheSource(CMemBlock& dst, CMemBlock& src) {
        CAutoLock hold(src.m_csLock);
        return dst.AppendBlock(&src);
    }
#endif

#ifdef BUFNET_JOIN_HOLDING_DESTINATION
    // The deliberate violation: the destination's lock is held across the join.
    static bool JoinHoldingTheDestination(CMemBlock& dst, CMemBlock& src) {
        CAutoLock hold(dst.m_csLock);
        return dst.PrependBlock(&src);
    }
#endif
};

bool BufnetJoinWithNoLockHeld(CMemBlock& dst, CMemBlock& src) {
    return CChainLockTestAccess::JoinWithNoLockHeld(dst, src);
}

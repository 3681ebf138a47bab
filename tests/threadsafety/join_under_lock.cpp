// Joins of two chains: one made with neither chain's lock held, which must compile, and, with
// BUFNET_JOIN and BUFNET_JOIN_HELD defined, one entered while the caller holds a lock, which the
// analysis must refuse: BUFNET_JOIN is the join (AppendBlock or PrependBlock) and BUFNET_JOIN_HELD
// the chain whose lock is held across it (src or dst). No chain operation may be entered under a
// chain's lock, since the join takes both locks in turn and two such holds in opposite order would
// deadlock. Compiled by tests/checks/check_thread_safety.cmake with the flags of the thread-safety
// build, once for each join and each chain.
#include "bufnet/memnode/memblock.h"

// CMemBlock names this class its friend, so that these joins can hold a chain's lock.
class CChainLockTestAccess {
public:
    static bool JoinWithNoLockHeld(CMemBlock& dst, CMemBlock& src) {
        {
            CAutoLock hold(src.m_csLock);  // held and given back before the join
        }
        return dst.AppendBlock(&src) && dst.PrependBlock(&src);
    }

#if defined(BUFNET_JOIN) && defined(BUFNET_JOIN_HELD)
    // The deliberate violation: one chain's lock is held across the join.
    static bool JoinHoldingALock(CMemBlock& dst, CMemBlock& src) {
        CAutoLock hold(BUFNET_JOIN_HELD.m_csLock);
        return dst.BUFNET_JOIN(&src);
    }
#endif
};

bool BufnetJoinWithNoLockHeld(CMemBlock& dst, CMemBlock& src) {
    return CChainLockTestAccess::JoinWithNoLockHeld(dst, src);
}

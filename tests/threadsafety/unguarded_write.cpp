// A member that a lock guards, written under the lock and, with BUFNET_UNGUARDED_WRITE defined,
// once without it. Compiled by tests/checks/check_thread_safety.cmake with the flags of the
// thread-safety build: without the macro it must compile, with it the analysis must refuse it.
#include "common/lock.h"

class CGuardedCount {
public:
    void AddLocked(int nStep) {
        CAutoLock hold(m_lock);
        m_nCount += nStep;
    }

#ifdef BUFNET_UNGUARDED_WRITE
    // The deliberate violation.
    void AddUnlocked(int nStep) {
        m_nCount += nStep;
    }
#endif

private:
    CLock m_lock;
    int m_nCount BASIC_GUARDED_BY(m_lock) = 0;
};

void BufnetUseGuardedCount(CGuardedCount& count) {
    count.AddLocked(1);
}

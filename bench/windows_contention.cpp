// The contention benchmark on Windows (bufnet_windows_contention.exe): built by the MinGW cross
// build against Bufnet.dll and run under Wine by scripts/bench.sh --windows --contention. The work
// of contention.h on one shared chain and on a chain per thread, beside one std::string behind a
// std::mutex, behind a critical section (the lock every chain holds here), and behind a critical
// section with a spin count of 4000, to show what spinning before the wait gives on this system.
//
// Usage: bufnet_windows_contention [--smoke] [--repetitions=N] [--millis=N] [--csv=PATH]
#include <windows.h>

#include "contention.h"

namespace {

// A critical section; kSpin 0 is InitializeCriticalSection, any other a spin count.
template <DWORD kSpin>
class CCriticalSection {
public:
    CCriticalSection() {
        if (kSpin == 0) {
            InitializeCriticalSection(&m_cs);
        } else {
            InitializeCriticalSectionAndSpinCount(&m_cs, kSpin);
        }
    }
    ~CCriticalSection() { DeleteCriticalSection(&m_cs); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<SContentionColumn> vecColumns = CommonContentionColumns();
    vecColumns.push_back(ContentionColumn<CLockedString<CCriticalSection<0>>>(
        "critical section + string", "critical_section", false));
    vecColumns.push_back(ContentionColumn<CLockedString<CCriticalSection<4000>>>(
        "spin 4000 + string", "critical_section_spin", false));
    return RunContentionProgram(vecColumns, argc, argv, "Windows, under Wine");
}

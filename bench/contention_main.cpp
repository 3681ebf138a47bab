// The contention benchmark on Linux (bufnet_contention): the work of contention.h on one shared
// chain, on a chain per thread, and on one std::string behind a std::mutex and behind an
// absl::Mutex, as a caller would share a buffer. scripts/bench.sh --contention runs it on a fixed
// set of cores and draws build/bench-results/contention.png from its CSV.
//
// Usage: bufnet_contention [--smoke] [--repetitions=N] [--millis=N] [--csv=PATH]
//   (default 21 repetitions of 60 ms per cell; --smoke: one sample of 2 ms, results checked,
//   times meaningless)
#include <absl/synchronization/mutex.h>

#include "contention.h"

namespace {

class CAbslMutex {
public:
    void Lock() { m_mutex.Lock(); }
    void Unlock() { m_mutex.Unlock(); }

private:
    absl::Mutex m_mutex;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<SContentionColumn> vecColumns = CommonContentionColumns();
    vecColumns.push_back(
        ContentionColumn<CLockedString<CAbslMutex>>("absl::Mutex + string", "absl_mutex", false));
    return RunContentionProgram(vecColumns, argc, argv, "Linux");
}

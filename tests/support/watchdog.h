// CWatchdog: ends the process if the scope it guards does not finish in time, so that a deadlock
// fails the test run instead of hanging it, and says what hung when it is given a description.
// It runs one thread of its own, which the destructor stops and joins.
#ifndef TESTS_SUPPORT_WATCHDOG_H
#define TESTS_SUPPORT_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class CWatchdog {
public:
    explicit CWatchdog(int nSeconds, const char* pszWhat = "the threads")
        : m_pszWhat(pszWhat), m_thread([this, nSeconds] { Watch(nSeconds); }) {}
    ~CWatchdog() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_bDone = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

private:
    void Watch(int nSeconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(nSeconds), [this] { return m_bDone; })) {
            // What the test has printed so far says why: keep it.
            std::fflush(stdout);
            std::fprintf(stderr, "watchdog: %s did not finish in %d s\n", m_pszWhat, nSeconds);
            std::abort();
        }
    }

    const char* m_pszWhat;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
    std::thread m_thread;
};

#endif  // TESTS_SUPPORT_WATCHDOG_H

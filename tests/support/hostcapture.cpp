/*
 * Installs a static callback as the host's sink for the object's lifetime and turns each record it
 * receives into an SHostCall appended to a list. One mutex guards that list, and readers get
 * copies of it. The two filtered views start from such a copy and keep the order of arrival.
 */
#include "support/hostcapture.h"

CHostCapture::CHostCapture() {
    TOLVAHOST_SetSink(&CHostCapture::Sink, this);
}

CHostCapture::~CHostCapture() {
    TOLVAHOST_SetSink(nullptr, nullptr);
}

void CHostCapture::Sink(const STolvaRecord& record, void* pContext) {
    CHostCapture* pThis = static_cast<CHostCapture*>(pContext);
    // The texts are copied into strings before the lock is taken. A null text becomes "", since
    // std::string cannot be built from null.
    SHostCall call{record.nKind,
                   record.nLevel,
                   record.pszText != nullptr ? record.pszText : "",
                   record.pszFile != nullptr ? record.pszFile : "",
                   record.pszFunction != nullptr ? record.pszFunction : "",
                   record.nLine,
                   record.pInstance};
    std::lock_guard<std::mutex> guard(pThis->m_mutex);
    pThis->m_vecCalls.push_back(call);
}

std::vector<SHostCall> CHostCapture::Calls() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_vecCalls;
}

std::vector<SHostCall> CHostCapture::Calls(STolvaRecord::EKind nKind) const {
    std::vector<SHostCall> vecMatching;
    // Calls() locks the mutex itself, and std::mutex is not recursive, so this method must not
    // hold it here.
    for (const SHostCall& call : Calls()) {
        if (call.nKind == nKind) {
            vecMatching.push_back(call);
        }
    }
    return vecMatching;
}

std::vector<SHostCall> CHostCapture::Reports() const {
    std::vector<SHostCall> vecReports;
    for (const SHostCall& call : Calls()) {
        if (call.nKind != STolvaRecord::KIND_SINGLETON) {
            vecReports.push_back(call);
        }
    }
    return vecReports;
}

void CHostCapture::Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_vecCalls.clear();
}

// CHostCapture: records every call that reaches the stand-in host while it is alive.
#ifndef TESTS_SUPPORT_HOSTCAPTURE_H
#define TESTS_SUPPORT_HOSTCAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "tolvalib/tolvahost.h"

struct SHostCall {
    STolvaRecord::EKind nKind;
    int nLevel;
    std::string strText;
    std::string strFile;
    std::string strFunction;
    unsigned int nLine;
    void* pInstance;
};

class CHostCapture {
public:
    CHostCapture();
    ~CHostCapture();
    CHostCapture(const CHostCapture&) = delete;
    CHostCapture& operator=(const CHostCapture&) = delete;

    std::vector<SHostCall> Calls() const;
    std::vector<SHostCall> Calls(STolvaRecord::EKind nKind) const;
    // Every call but the manager's registration, which the first call of a process makes.
    std::vector<SHostCall> Reports() const;
    void Clear();

private:
    static void Sink(const STolvaRecord& record, void* pContext);

    mutable std::mutex m_mutex;
    std::vector<SHostCall> m_vecCalls;
};

#endif  // TESTS_SUPPORT_HOSTCAPTURE_H

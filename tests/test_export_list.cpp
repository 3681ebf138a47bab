// The list of the exports (bufnet/exports/bufnetexports.h) against the library: every export that
// takes a handle is called with handle 0, and arguments with which it would otherwise act, and must
// give the answer the list gives it, change none of its output arguments and report nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "bufnet/exports/bufnet.h"
#include "bufnet/exports/bufnetexports.h"
#include "support/hostcapture.h"

namespace {

const int kLen = 4;

// Arguments for a call with handle 0: every parameter type the exports have, with a value that
// would make the call act on a chain (a positive length, a non-zero cut, real buffers).
class CZeroCall {
public:
    CZeroCall() {
        std::memset(m_abSource, 0x5A, sizeof(m_abSource));
        std::memset(m_abDst, 0xA5, sizeof(m_abDst));
    }

    Handle Get(Handle*) { return 0; }
    int Get(int*) { return kLen; }
    unsigned int Get(unsigned int*) { return kLen; }
    const void* Get(const void**) { return m_abSource; }
    BYTE* Get(BYTE**) { return m_abDst; }
    CChildPairContainer<BYTE*, int>& Get(CChildPairContainer<BYTE*, int>*) { return m_listContent; }

    // The outputs the call was given, as they were before it.
    bool OutputsUnchanged() const {
        for (BYTE b : m_abDst) {
            if (b != 0xA5) {
                return false;
            }
        }
        return m_listContent.GetCount() == 0;
    }

    template <typename TResult, typename... TParams>
    TResult Call(TResult (*pfnExport)(TParams...)) {
        return pfnExport(Get(static_cast<typename std::decay<TParams>::type*>(nullptr))...);
    }

private:
    BYTE m_abSource[2 * kLen];
    BYTE m_abDst[2 * kLen];
    CChildPairContainer<BYTE*, int> m_listContent;
};

struct SZeroCase {
    const char* pszId;
    bool bTakesHandle;
    // Calls the export with handle 0; empty when it gave the listed answer, else what it gave.
    std::string (*pfnCheck)(CZeroCall& call);
};

template <typename TId>
std::string CheckZero(CZeroCall& call) {
    typedef SBufnetExport<TId> SExport;
    if constexpr (SExport::bTakesHandle) {
        if constexpr (std::is_void<typename SExport::Result>::value) {
            call.Call(SExport::Address());
            return std::string();
        } else {
            const typename SExport::Result answer = call.Call(SExport::Address());
            if (answer == SExport::ZeroAnswer()) {
                return std::string();
            }
            return "gave " + std::to_string(answer) + ", the list says " +
                   std::to_string(SExport::ZeroAnswer());
        }
    } else {
        (void)call;
        return std::string();
    }
}

#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero) \
    {#Id, SBufnetExport<BufnetExportId::Id>::bTakesHandle, &CheckZero<BufnetExportId::Id>},
const SZeroCase kZeroCases[] = {
#include "bufnet/exports/bufnetexports.inc"
};

TEST(ExportList, EveryExportGivesTheListedAnswerForHandleZero) {
    // The first call of the process registers the manager: made before the capture.
    BUFNET_Quit();
    std::vector<std::string> vecWithoutHandle;
    for (const SZeroCase& zeroCase : kZeroCases) {
        SCOPED_TRACE(zeroCase.pszId);
        CHostCapture capture;
        CZeroCall call;
        EXPECT_EQ(zeroCase.pfnCheck(call), "");
        EXPECT_TRUE(call.OutputsUnchanged());
        EXPECT_TRUE(capture.Reports().empty());
        if (!zeroCase.bTakesHandle) {
            vecWithoutHandle.push_back(zeroCase.pszId);
        }
    }
    // Only the exports that take no handle are left out.
    EXPECT_EQ(vecWithoutHandle, (std::vector<std::string>{"Initial", "Quit", "New", "NewNoData"}));
}

// The answers of the list are the ones a non-zero answer would tell apart: a live chain gives
// another answer to the same calls, so the zero test above cannot pass for an export that ignores
// its handle.
TEST(ExportList, ALiveChainAnswersOtherwise) {
    const BYTE abBytes[2 * kLen] = {1, 2, 3, 4, 5, 6, 7, 8};
    Handle hBlock = BUFNET_New(abBytes, sizeof(abBytes), 0);
    ASSERT_NE(hBlock, 0u);
    BYTE abDst[2 * kLen] = {};
    CChildPairContainer<BYTE*, int> listContent;
    EXPECT_NE(BUFNET_GetLength(hBlock), SBufnetExport<BufnetExportId::GetLength>::ZeroAnswer());
    EXPECT_NE(BUFNET_Memcpy(hBlock, abDst, kLen),
              SBufnetExport<BufnetExportId::Memcpy>::ZeroAnswer());
    EXPECT_NE(BUFNET_Memcpy(hBlock, kLen, abDst, kLen),
              SBufnetExport<BufnetExportId::MemcpyAt>::ZeroAnswer());
    EXPECT_NE(BUFNET_GetContent(hBlock, listContent),
              SBufnetExport<BufnetExportId::GetContent>::ZeroAnswer());
    EXPECT_NE(BUFNET_AddReference(hBlock, 0),
              SBufnetExport<BufnetExportId::AddReference>::ZeroAnswer());
    EXPECT_NE(BUFNET_DecReference(hBlock, 0),
              SBufnetExport<BufnetExportId::DecReference>::ZeroAnswer());
    EXPECT_NE(BUFNET_Prepend(hBlock, abBytes, kLen),
              SBufnetExport<BufnetExportId::PrependBytes>::ZeroAnswer());
    EXPECT_NE(BUFNET_Appending(hBlock, abBytes, kLen, kLen),
              SBufnetExport<BufnetExportId::AppendingBytes>::ZeroAnswer());
    EXPECT_NE(BUFNET_Prepend(hBlock, hBlock),
              SBufnetExport<BufnetExportId::PrependChain>::ZeroAnswer());
    EXPECT_NE(BUFNET_Appending(hBlock, hBlock),
              SBufnetExport<BufnetExportId::AppendingChain>::ZeroAnswer());
    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    EXPECT_NE(hCopy, SBufnetExport<BufnetExportId::NewCopyFrom>::ZeroAnswer());
    BUFNET_Delete(hCopy);
    EXPECT_NE(BUFNET_TruncateFront(hBlock, kLen),
              SBufnetExport<BufnetExportId::TruncateFront>::ZeroAnswer());
    EXPECT_NE(BUFNET_TruncateBack(hBlock, kLen),
              SBufnetExport<BufnetExportId::TruncateBack>::ZeroAnswer());
    BUFNET_Delete(hBlock);
}

}  // namespace

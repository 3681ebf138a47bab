// The list of the exports (bufnet/exports/bufnetexports.h) against the library: every export that
// takes a handle is called with handle 0, and arguments with which it would otherwise act, and must
// give the answer the list gives it, change none of its output arguments and report nothing.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "bufnet/exports/bufnet.h"
#include "bufnet/exports/bufnetexports.h"
#include "support/chainutil.h"
#include "support/exportcall.h"
#include "support/hostcapture.h"

namespace {

// The exports that make a chain (the list's Kind MAKER): a handle they give is a new chain.
#define BUFNET_TEST_MAKES_CALL false
#define BUFNET_TEST_MAKES_MAKER true

struct SListCase {
    const char* pszId;
    bool bTakesHandle;
    // Calls the export with handle 0; empty when it gave the listed answer, else what it gave.
    std::string (*pfnCheckZero)(CExportArguments& arguments);
    // Calls the export on hBlock, a live chain, in every handle parameter; true when it gave its
    // answer for handle 0 all the same. An export without a result, or without a handle, gives
    // false.
    bool (*pfnLiveGivesZeroAnswer)(CExportArguments& arguments, Handle hBlock);
};

template <typename TId>
std::string CheckZero(CExportArguments& arguments) {
    typedef SBufnetExport<TId> SExport;
    if constexpr (SExport::bTakesHandle) {
        if constexpr (std::is_void<typename SExport::Result>::value) {
            arguments.Call(SExport::Address(), 0, 0);
            return std::string();
        } else {
            const typename SExport::Result answer = arguments.Call(SExport::Address(), 0, 0);
            if (answer == SExport::ZeroAnswer()) {
                return std::string();
            }
            return "gave " + std::to_string(answer) + ", the list says " +
                   std::to_string(SExport::ZeroAnswer());
        }
    } else {
        (void)arguments;
        return std::string();
    }
}

template <typename TId, bool bMakes>
bool LiveGivesZeroAnswer(CExportArguments& arguments, Handle hBlock) {
    typedef SBufnetExport<TId> SExport;
    if constexpr (SExport::bTakesHandle && !std::is_void<typename SExport::Result>::value) {
        const typename SExport::Result answer = arguments.Call(SExport::Address(), hBlock, hBlock);
        if constexpr (bMakes) {
            if (answer != 0) {
                BUFNET_Delete(static_cast<Handle>(answer));
            }
        }
        return answer == SExport::ZeroAnswer();
    } else {
        (void)arguments;
        (void)hBlock;
        return false;
    }
}

#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero)                 \
    {#Id, SBufnetExport<BufnetExportId::Id>::bTakesHandle, &CheckZero<BufnetExportId::Id>, \
     &LiveGivesZeroAnswer<BufnetExportId::Id, BUFNET_TEST_MAKES_##Kind>},
const SListCase kListCases[] = {
#include "bufnet/exports/bufnetexports.inc"
};

TEST(ExportList, EveryExportGivesTheListedAnswerForHandleZero) {
    // The first call of the process registers the manager: made before the capture.
    BUFNET_Quit();
    std::vector<std::string> vecWithoutHandle;
    for (const SListCase& listCase : kListCases) {
        SCOPED_TRACE(listCase.pszId);
        CHostCapture capture;
        CExportArguments arguments;
        EXPECT_EQ(listCase.pfnCheckZero(arguments), "");
        EXPECT_FALSE(arguments.OutputsChanged());
        EXPECT_TRUE(capture.Reports().empty());
        if (!listCase.bTakesHandle) {
            vecWithoutHandle.push_back(listCase.pszId);
        }
    }
    // Only the exports that take no handle are left out.
    EXPECT_EQ(vecWithoutHandle, (std::vector<std::string>{"Initial", "Quit", "New", "NewNoData"}));
}

// The answers of the list are the ones a non-zero answer would tell apart: a live chain gives
// another answer to the same calls, so the zero test above cannot pass for an export that ignores
// its handle. Each export is called on a chain of its own, of 2 * LEN bytes and two references
// (so that a give-back leaves it live), in every handle parameter. SetDataLen alone answers alike,
// as it never looks at its handle.
TEST(ExportList, ALiveChainAnswersOtherwise) {
    std::vector<std::string> vecSameAnswer;
    for (const SListCase& listCase : kListCases) {
        SCOPED_TRACE(listCase.pszId);
        const std::string strBytes(2 * CExportArguments::LEN, 'b');
        Handle hBlock = NewChain(strBytes);
        ASSERT_NE(hBlock, 0u);
        ASSERT_EQ(BUFNET_AddReference(hBlock, 0), 2);
        CExportArguments arguments;
        if (listCase.pfnLiveGivesZeroAnswer(arguments, hBlock)) {
            vecSameAnswer.push_back(listCase.pszId);
        }
        while (BUFNET_DecReference(hBlock, 0) > 0) {
        }
    }
    EXPECT_EQ(vecSameAnswer, (std::vector<std::string>{"SetDataLen"}));
}

}  // namespace

// Uses an installed Bufnet through its public headers alone: the exports, the ownership layer and
// the host stand-in's control header. Exits with 1 and says what went wrong if any result differs.
// It takes and frees the segment entries of BUFNET_GetContent and of GetSegments many times: on
// Windows each entry Bufnet.dll appends must go back to the heap it came from (the Windows test
// runs this program with Wine's heap warnings on and counts them).
#include <cstdio>
#include <cstring>
#include <string>

#include "bufnet/exports/bufnet.h"
#include "bufnet/exports/bufnetchain.h"
#include "tolvalib/tolvahost.h"

namespace {

int g_nFailures = 0;

void Check(bool bOk, const char* pszWhat) {
    if (!bOk) {
        std::fprintf(stderr, "consumer: %s\n", pszWhat);
        ++g_nFailures;
    }
}

}  // namespace

int main() {
    TOLVAHOST_SetLogLevel(CLogWrapper::LOG_LEVEL_WARN);
    Check(BUFNET_Initial(0), "BUFNET_Initial gives false");

    Handle hBlock = BUFNET_New("world", 5, 64);
    Check(hBlock != 0, "BUFNET_New gives 0");
    Check(BUFNET_Prepend(hBlock, "hello ", 6), "BUFNET_Prepend fails");
    BYTE szBuf[16] = {};
    Check(BUFNET_Memcpy(hBlock, szBuf, sizeof(szBuf)) == 11, "BUFNET_Memcpy count");
    Check(std::memcmp(szBuf, "hello world", 11) == 0, "BUFNET_Memcpy bytes");

    CBufnetChain chain = CBufnetChain::Adopt(hBlock);
    CBufnetChain head = chain.Split(6);
    Check(head.ToString() == "hello " && chain.ToString() == "world", "Split");
    Check(chain.Append(head) && chain.ToString() == "worldhello ", "Append of a chain");
    const int kRounds = 1000;
    bool bContentOk = true;
    bool bSegmentsOk = true;
    for (int i = 0; i < kRounds; ++i) {
        CChildPairContainer<BYTE*, int> listContent;
        bContentOk = bContentOk && BUFNET_GetContent(chain.GetHandle(), listContent) &&
                     listContent.GetCount() == 2;
        CBufnetChain::SegmentList vecSegments;
        bSegmentsOk = bSegmentsOk && chain.GetSegments(vecSegments) && vecSegments.size() == 2;
    }
    Check(bContentOk, "BUFNET_GetContent");
    Check(bSegmentsOk, "GetSegments");

    if (g_nFailures == 0) {
        std::printf("consumer: ok\n");
    }
    return g_nFailures == 0 ? 0 : 1;
}

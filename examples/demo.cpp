// Walks a chain through its typical life and prints, after each step, its length and segments, so
// that a reader can see where the bytes went and that none was copied after intake.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"

namespace {

// Builds one chain from a 400-byte body and takes it through append, prepend, sharing, truncation
// and copy-out. Show lists the segments after each step and marks those that lie in the first data
// node's buffer, whose address main records before the first call to Show. All handles are deleted
// before BUFNET_Quit.
const BYTE* g_pDataNode = nullptr;  // the buffer of the first data node, as a landmark

void Show(const char* pszStep, Handle hBlock) {
    CChildPairContainer<BYTE*, int> listContent;
    BUFNET_GetContent(hBlock, listContent);
    std::printf("%s\n  length %d, %d segment(s)\n", pszStep, BUFNET_GetLength(hBlock),
                listContent.GetCount());
    int nIndex = 0;
    for (const auto& entry : listContent) {
        std::printf("  [%d] %p  %4d bytes", nIndex++, static_cast<void*>(entry.first),
                    entry.second);
        // 1024 is the reserve given to BUFNET_New in main; the two must agree for the offsets to
        // be shown over the whole buffer.
        if (g_pDataNode != nullptr && entry.first >= g_pDataNode &&
            entry.first < g_pDataNode + 1024) {
            std::printf("  (data node buffer + %td)", entry.first - g_pDataNode);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool bHelp = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs(
            "usage: bufnet_demo\n"
            "Walks one chain through its life and prints its length and segments after "
            "each step.\n",
            bHelp ? stdout : stderr);
        // Status 0 needs the help option as the sole argument; anything else on the command line
        // gives 2.
        return bHelp && argc == 2 ? 0 : 2;
    }
    BUFNET_Initial(0);

    std::vector<BYTE> vecBody(400);
    for (size_t i = 0; i < vecBody.size(); ++i) {
        vecBody[i] = static_cast<BYTE>('a' + i % 26);
    }
    // The array has 17 bytes with its terminator; the prepend passes 16 to leave that out.
    const char szHeader[] = "HEADER-16-BYTES:";

    Handle hBlock = BUFNET_New(vecBody.data(), 100, 1024);
    CChildPairContainer<BYTE*, int> listFirst;
    BUFNET_GetContent(hBlock, listFirst);
    g_pDataNode = listFirst.begin()->first;
    Show("BUFNET_New: 100 bytes with a reserve of 1024", hBlock);

    // 100 + 300 = 400 bytes, well within the 1024 reserved.
    BUFNET_Appending(hBlock, vecBody.data() + 100, 300, 1024);
    Show("BUFNET_Appending: 300 more bytes go into the spare room of the same node", hBlock);

    BUFNET_Prepend(hBlock, szHeader, 16);
    Show("BUFNET_Prepend: 16 bytes make a new first node", hBlock);

    Handle hCopy = BUFNET_NewCopyFrom(hBlock);
    Show("BUFNET_NewCopyFrom: the copy shares both nodes (same pointers)", hCopy);

    Handle hFramed = BUFNET_New("<<", 2, 0);
    // The frame's length is now 2 + 416, and the closing mark makes it 420.
    BUFNET_Appending(hFramed, hCopy);
    BUFNET_Appending(hFramed, ">>", 2, 0);
    Show("BUFNET_Appending(chain): another chain joins the copy's nodes, shared", hFramed);
    BUFNET_Delete(hCopy);
    BUFNET_Delete(hFramed);

    // 116 is the 16-byte header plus the first 100 body bytes, which leaves 416 - 116 = 300.
    BUFNET_TruncateFront(hBlock, 116);
    Show("BUFNET_TruncateFront by 116: the first node goes, a slice views the last 300 bytes",
         hBlock);

    // Sized from the chain, so the copy fits exactly. The text starts at body index 100, and 100 %
    // 26 = 22, so its first letter is 'w'.
    std::string strBytes(static_cast<size_t>(BUFNET_GetLength(hBlock)), '\0');
    int nCopied = BUFNET_Memcpy(hBlock, reinterpret_cast<BYTE*>(&strBytes[0]),
                                static_cast<int>(strBytes.size()));
    std::printf("BUFNET_Memcpy: %d bytes, starting \"%.26s\"\n", nCopied, strBytes.c_str());

    BUFNET_Delete(hBlock);
    std::printf("BUFNET_Delete: the slice, the data node and its buffer are released\n");
    BUFNET_Quit();
    return 0;
}

// The Microsoft-ABI caller's checks of the first call, the host, and a chain's life: making,
// counting references and giving back (see caller.h).
#define MSVCABI_TEXT_NO_MEMORY_FUNCTIONS  // defined once, in caller.cpp
#include "caller.h"

void CheckStartAndHost() {
    // The very first call of any export makes the manager and registers it once.
    Check(HostRecord()[0] == '\0', "the host has no record before the first call");
    BUFNET_Quit();
    const char* pszRecord = HostRecord();
    Check(CountLines(pszRecord, "singleton|") == 1, "the first call registers one singleton");
    // A match at the very start of the record shows that the registration is the first thing
    // written.
    Check(TextFind(pszRecord, "singleton|class CBufnetManager|0x") == pszRecord,
          "the singleton is registered as \"class CBufnetManager\"");
    Check(TextFind(pszRecord, "|0x0000000000000000") == nullptr,
          "the registered instance is not null");
    // The empty prefix matches every line, so this counts the whole record.
    Check(CountLines(pszRecord, "") == 1 && CountLines(pszRecord, "log|") == 0,
          "BUFNET_Quit makes no other host call");

    ClearHostRecord();
    Check(BUFNET_Initial(0), "BUFNET_Initial gives true");
    pszRecord = HostRecord();
    Check(CountLines(pszRecord, "log|") == 1 && CountLines(pszRecord, "singleton|") == 0,
          "BUFNET_Initial logs one line and registers nothing more");
    Check(TextFind(pszRecord, "log|20000|CBufnetManager::Initial|") == pszRecord,
          "the log line has level 20000 and the text \"CBufnetManager::Initial\"");
    Check(TextFind(pszRecord, "bufnetmanager.cpp|") != nullptr,
          "the log line names the manager's source file");
    Check(TextFind(pszRecord, "|bool __cdecl CBufnetManager::Initial(unsigned int)|") != nullptr,
          "the log line gives the function's signature as Microsoft's compiler writes it");
    // The first line end found is also the record's last character, so none can sit inside the
    // logged text.
    Check(TextFind(pszRecord, "\n") == pszRecord + TextLength(pszRecord) - 1,
          "the logged text has no end-of-line of its own");

    // A level above 20000, as the host's GetLevel gives it to Bufnet: nothing is logged.
    ClearHostRecord();
    SetEnvironmentVariableA("TOLVALIB_LOG_LEVEL", "20001");
    Check(BUFNET_Initial(7), "BUFNET_Initial gives true above level 20000");
    Check(HostRecord()[0] == '\0', "nothing is logged above level 20000");
    // A null value removes the variable, so that later calls are not silenced by the raised level.
    SetEnvironmentVariableA("TOLVALIB_LOG_LEVEL", nullptr);
}

void CheckLifecycle() {
    BYTE abBytes[64];
    Fill(abBytes, 64, 0);

    Check(BUFNET_New(abBytes, 0, 100) == 0, "BUFNET_New with no bytes gives 0");
    Handle hBlock = BUFNET_New(abBytes, 5, 0);
    Check(hBlock != 0, "BUFNET_New gives a handle");
    Check(Holds(hBlock, 5, 0), "the new chain holds its five bytes");
    // A new chain starts with one reference, so the count goes 1, 2, 1 and, at the last release
    // below, 0. The handle is not used after that.
    Check(BUFNET_AddReference(hBlock, 0) == 2, "BUFNET_AddReference gives 2");
    Check(BUFNET_DecReference(hBlock, -5) == 1, "BUFNET_DecReference gives 1");
    Check(!BUFNET_SetDataLen(hBlock, 3), "BUFNET_SetDataLen gives false");
    Check(!BUFNET_SetDataLen(0, 0), "BUFNET_SetDataLen gives false for handle 0");
    Check(Holds(hBlock, 5, 0), "BUFNET_SetDataLen leaves the chain as it was");
    Check(BUFNET_DecReference(hBlock, 0) == 0, "the last BUFNET_DecReference gives 0");
    Check(BUFNET_DecReference(0, 0) == 0, "BUFNET_DecReference of handle 0 gives 0");
    BUFNET_Delete(0);

    // void*& and int&: the buffer comes back through the reference, the length stays.
    void* pBuf = nullptr;
    int nLen = 16;
    hBlock = BUFNET_NewNoData(pBuf, nLen);
    Check(hBlock != 0 && pBuf != nullptr && nLen == 16,
          "BUFNET_NewNoData gives a handle and writes the buffer to its void*&");
    // The buffer is read and written directly here, so a null pointer has to be kept out.
    if (hBlock != 0 && pBuf != nullptr) {
        BYTE* pbBuf = static_cast<BYTE*>(pBuf);
        bool bZero = true;
        for (int i = 0; i < 16; ++i) {
            bZero = bZero && pbBuf[i] == 0;
        }
        Check(bZero && BUFNET_GetLength(hBlock) == 16, "the buffer holds 16 zero bytes");
        // Writes 40 to 55 through the pointer and reads them back through the handle, which shows
        // that both reach the same memory.
        Fill(pbBuf, 16, 40);
        Check(Holds(hBlock, 16, 40), "bytes written through the buffer are the chain's");
        BUFNET_Delete(hBlock);
    }
    ClearHostRecord();
    // Starts from a known address, so that any write through the reference, even of null, would
    // show.
    void* pUntouched = abBytes;
    int nZero = 0;
    Check(BUFNET_NewNoData(pUntouched, nZero) == 0 && pUntouched == abBytes && nZero == 0,
          "BUFNET_NewNoData with length 0 gives 0 and leaves the void*& alone");
    Check(CountLines(HostRecord(), "abnormal|ASSERT|") == 1,
          "BUFNET_NewNoData with length 0 reports one ASSERT");
    ClearHostRecord();
}

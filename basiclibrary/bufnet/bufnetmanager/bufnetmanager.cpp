#include "bufnet/bufnetmanager/bufnetmanager.h"

#include <new>
#include <sstream>
#include <string>
#include <typeinfo>

#include "bufnet/memnode/memblock.h"
#include "bufnet/memnode/refmemnode.h"
#include "common/allocationcheck.h"
#include "common/diagnostics.h"
#include "common/platform.h"
#include "common/tolvalib.h"

std::atomic<CBufnetManager*> CBufnetManager::s_pInstance{nullptr};

CBufnetManager* CBufnetManager::CreateInstance() {
    // The name is made first, so that a failed allocation leaves nothing behind.
    std::string strTypeName = BasicReadableTypeName(typeid(CBufnetManager));
    BASIC_ALLOCATION_POINT("the manager");
    CBufnetManager* pManager = new CBufnetManager();
    TOLVASDK_CreateSingleton(pManager, strTypeName.c_str());
    CHandlePolicy::Start();
    return pManager;
}

CBufnetManager* CBufnetManager::GetInstanceFirst() {
    // The checked build's allocation failure on request starts counting here, once, so that the
    // manager is the first allocation it counts.
    BASIC_ALLOCATION_START();
    // A function-local static is initialised exactly once, even under concurrent first calls;
    // if CreateInstance throws, it stays uninitialised and the next call tries again.
    static CBufnetManager* const s_pManager = CreateInstance();
    s_pInstance.store(s_pManager, std::memory_order_release);
    return s_pManager;
}

bool CBufnetManager::Initial(unsigned int /*nReserved*/) {
    // The log line carries the function's signature as the compiler that builds an MSVC library
    // writes it on Windows (__FUNCSIG__), so that the host sees what such a library passes; where
    // the compiler has no such text it is written out, and checked against the compiler's own
    // (common/platform.h), so that a changed signature cannot leave it stale.
    BASIC_MSVC_SIGNATURE(kSignature, "bool", "CBufnetManager::Initial(unsigned int)");
    if (static_cast<int>(CLogWrapper::GetLevel()) > CLogWrapper::LOG_LEVEL_INFO) {
        return true;
    }
    static const char kText[] = "CBufnetManager::Initial";
    std::string strText;
    try {
        std::ostringstream stream;
        stream << kText << '\0';
        if (stream.good()) {
            strText = stream.str();
        }
    } catch (const std::bad_alloc&) {
        strText.clear();
    }
    // Without memory for the stream the same fixed text is logged from static storage.
    const char* pszText = strText.empty() ? kText : strText.c_str();
    CLogWrapper::Log(CLogWrapper::LOG_LEVEL_INFO, pszText, __FILE__, kSignature, __LINE__);
    return true;
}

void CBufnetManager::Quit() {}

template <typename TFill>
Handle CBufnetManager::FillAndEnter(CHandlePolicy::CNewHandle& newHandle, CMemBlock* pBlock,
                                    TFill fnFill) {
    bool bFilled = false;
    try {
        bFilled = fnFill(pBlock);
    } catch (...) {
        DestroyBlock(pBlock);  // the filling is all-or-nothing: the chain holds no node
        throw;
    }
    if (!bFilled) {
        DestroyBlock(pBlock);
        return 0;
    }
    return newHandle.Enter(pBlock);
}

Handle CBufnetManager::New(const void* pDataBuf, int nDataLen, int nMemLen) {
    if (nDataLen <= 0) {
        return 0;
    }
    CMemNode::CheckSource(pDataBuf);
    CHandlePolicy::CNewHandle newHandle(CHandlePolicy::MAKER_NEW);
    if (newHandle.Failed()) {
        return 0;
    }
    // New alone answers a chain that cannot be allocated with 0, without a message.
    CMemBlock* pBlock = nullptr;
    try {
        BASIC_ALLOCATION_POINT("a chain");
        pBlock = new CMemBlock();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return FillAndEnter(newHandle, pBlock, [&](CMemBlock* pNew) {
        return pNew->AddData(pDataBuf, nDataLen, false, nMemLen);
    });
}

Handle CBufnetManager::NewNoData(void*& pBuf, int& nLen) {
    // A zero length is refused by the chain itself, which reports it; a negative one makes
    // nothing.
    if (nLen < 0) {
        return 0;
    }
    CHandlePolicy::CNewHandle newHandle(CHandlePolicy::MAKER_NEW_NO_DATA);
    if (newHandle.Failed()) {
        return 0;
    }
    // Unlike New, a chain that cannot be allocated lets std::bad_alloc pass.
    BASIC_ALLOCATION_POINT("a chain");
    CMemBlock* pBlock = new CMemBlock();
    return FillAndEnter(newHandle, pBlock,
                        [&](CMemBlock* pNew) { return pNew->NewNoData(pBuf, nLen); });
}

bool CBufnetManager::SetDataLen(Handle hBlock, unsigned int /*nDataLen*/) {
    // Looked up only so that the checked build reports a bad handle here too.
    BlockOf(hBlock, BUFNET_EXPORT_NAME(SetDataLen));
    return false;
}

template <bool (CMemBlock::*pfnJoin)(CMemBlock*)>
bool CBufnetManager::Join(Handle hBlock, Handle hSrcBlock, const char* pszExport) {
    CMemBlock* pBlock = BlockOf(hBlock, pszExport);
    // A join of a chain with itself looks its handle up once, and reports a bad one once.
    CMemBlock* pSrcBlock =
        hSrcBlock == hBlock ? pBlock : BlockOf(hSrcBlock, pszExport, "hSrcBlock");
    if (pBlock == nullptr || pSrcBlock == nullptr) {
        return false;
    }
    return (pBlock->*pfnJoin)(pSrcBlock);
}

bool CBufnetManager::Prepend(Handle hBlock, Handle hSrcBlock) {
    return Join<&CMemBlock::PrependBlock>(hBlock, hSrcBlock, BUFNET_EXPORT_NAME(PrependChain));
}

bool CBufnetManager::Appending(Handle hBlock, Handle hSrcBlock) {
    return Join<&CMemBlock::AppendBlock>(hBlock, hSrcBlock, BUFNET_EXPORT_NAME(AppendingChain));
}

Handle CBufnetManager::NewCopyFrom(Handle hSrcBlock) {
    CMemBlock* pSrcBlock = BlockOf(hSrcBlock, BUFNET_EXPORT_NAME(NewCopyFrom), "hSrcBlock");
    if (pSrcBlock == nullptr) {
        return 0;
    }
    CHandlePolicy::CNewHandle newHandle(CHandlePolicy::MAKER_NEW_COPY_FROM);
    if (newHandle.Failed()) {
        return 0;
    }
    // As NewNoData: a chain that cannot be allocated lets std::bad_alloc pass. The copy itself
    // cannot fail but by an exception, after which it has taken no reference.
    BASIC_ALLOCATION_POINT("a chain");
    CMemBlock* pBlock = new CMemBlock();
    return FillAndEnter(newHandle, pBlock, [&](CMemBlock* pNew) {
        pNew->CopyFrom(pSrcBlock);
        return true;
    });
}

void CBufnetManager::DestroyBlock(CMemBlock* pBlock) {
    pBlock->ReleaseAllNodes();
    delete pBlock;
}

CRefMemNode* CBufnetManager::NewRefMemNode() {
    BASIC_ALLOCATION_POINT("a slice");
    CRefMemNode* pRefMemNode = new CRefMemNode();
    pRefMemNode->AddReference();
    return pRefMemNode;
}

bool CBufnetManager::DeleteRefMemNode(CRefMemNode* pRefMemNode) {
    delete pRefMemNode;
    return true;
}

// Windows, MinGW builds with Microsoft's names: the functions that Bufnet.dll exports under the
// names Microsoft's compiler gives its 19 functions. The GCC-named exports stay as they are, for
// MinGW callers; a module built with Microsoft's compiler reaches the library through these.
//
// Each entry calls the GCC-named export with its arguments unchanged and gives its result back.
// When std::bad_alloc leaves the export, the entry catches it, leaves the catch block (GCC's
// exception is then freed and no object with a destructor lives in any library frame), and only
// then raises Microsoft's C++ exception of type std::bad_alloc, which the caller's catch clauses
// match. The unwinding that follows passes the entry's frame and no other frame of the library,
// and libgcc runs no cleanup for an exception that is not GCC's, so none is needed: every lock was
// released and every chain restored while GCC's exception unwound. Any other exception leaving
// the export is a fault of the library: the entry reports it through the host and ends the
// process, as a broken precondition does.
//
// The exception is raised as Microsoft's runtime raises it: code 0xE06D7363, four parameters
// (magic number, object, throw information, image base). The object has the layout of
// Microsoft's std::bad_alloc (vtable pointer, text, "free the text" flag), the vtable is preceded
// by its type information, and every table holds offsets from this DLL's image base, so the
// runtime of the caller finds them wherever the DLL is loaded. The object is one constant static
// object: nothing is allocated to raise it, any number of threads raise it at once, and it
// outlives every copy the caller's runtime makes of it (by value, std::exception_ptr).
#if defined(_WIN32)

#include <windows.h>

#include <cstdint>
#include <new>

#include "bufnet/exports/bufnet.h"
#include "common/diagnostics.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// ---- Microsoft's x64 C++ exception and run-time type information, in their binary layout.

const DWORD kMsvcExceptionCode = 0xE06D7363;
const ULONG_PTR kMsvcExceptionMagic = 0x19930520;

// A member pointer's displacement: this one means "the object itself".
struct SMsvcDisplacement {
    std::int32_t nMember;
    std::int32_t nVbTable;
    std::int32_t nVbOffset;
};

// type_info as the runtime reads it. The runtime writes nUndecorated (the readable name it makes
// for type_info::name()), so descriptors live in writable memory. No code calls type_info's
// virtual functions through a descriptor, so it has no vtable here.
struct SMsvcTypeDescriptor {
    const void* pVtable;
    void* pUndecorated;
    char szName[24];
};

struct SMsvcBaseClass {
    std::int32_t nType;
    std::uint32_t nContainedBases;
    SMsvcDisplacement where;
    std::uint32_t nAttributes;
    std::int32_t nHierarchy;
};

struct SMsvcHierarchy {
    std::uint32_t nSignature;
    std::uint32_t nAttributes;
    std::uint32_t nBaseClasses;
    std::int32_t nBaseClassArray;
};

struct SMsvcObjectLocator {
    std::uint32_t nSignature;  // 1: the offsets below are image-relative
    std::uint32_t nOffset;
    std::uint32_t nCdOffset;
    std::int32_t nType;
    std::int32_t nHierarchy;
    std::int32_t nSelf;
};

struct SMsvcCatchableType {
    std::uint32_t nProperties;
    std::int32_t nType;
    SMsvcDisplacement thisDisplacement;
    std::int32_t nSize;
    std::int32_t nCopyFunction;  // 0: the runtime copies the object's bytes
};

struct SMsvcThrowInfo {
    std::uint32_t nAttributes;
    std::int32_t nDestructor;
    std::int32_t nForwardCompat;
    std::int32_t nCatchableTypes;
};

struct SMsvcBadAlloc;

// What the caller's code calls through the object's vtable: the scalar deleting destructor and
// what(); both take the object in the first register, as a member function does.
struct SMsvcVtable {
    const SMsvcObjectLocator* pLocator;  // the vtable pointer points past this, at pfnDelete
    void* (*pfnDelete)(SMsvcBadAlloc* pThis, unsigned int nFlags);
    const char* (*pfnWhat)(const SMsvcBadAlloc* pThis);
};

struct SMsvcBadAlloc {
    const void* pVtable;
    const char* pszWhat;
    bool bFreeText;
};

static_assert(sizeof(SMsvcTypeDescriptor) == 40, "type descriptor layout");
static_assert(sizeof(SMsvcBaseClass) == 28, "base class descriptor layout");
static_assert(sizeof(SMsvcHierarchy) == 16, "class hierarchy descriptor layout");
static_assert(sizeof(SMsvcObjectLocator) == 24, "complete object locator layout");
static_assert(sizeof(SMsvcCatchableType) == 28, "catchable type layout");
static_assert(sizeof(SMsvcThrowInfo) == 16, "throw information layout");
static_assert(sizeof(SMsvcBadAlloc) == 24, "std::bad_alloc is a vtable, a text and a flag");

const char kBadAllocText[] = "std::bad_alloc";

// The type information of std::bad_alloc and its base std::exception, and the throw information
// of std::bad_alloc, with offsets from this DLL's image base. Filled in when the DLL is loaded,
// before any export can be called, and constant after that.
class CMsvcBadAllocTables {
public:
    CMsvcBadAllocTables();

    const SMsvcBadAlloc& GetObject() const { return m_object; }
    const SMsvcThrowInfo& GetThrowInfo() const { return m_throwInfo; }

private:
    static std::int32_t Rva(const void* p) {
        return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(p) -
                                         reinterpret_cast<std::uintptr_t>(&__ImageBase));
    }

    static void* DeletingDestructor(SMsvcBadAlloc* pThis, unsigned int nFlags);
    static const char* What(const SMsvcBadAlloc* pThis);
    static void Destructor(SMsvcBadAlloc* pThis);

    SMsvcTypeDescriptor m_typeBadAlloc;
    SMsvcTypeDescriptor m_typeException;
    SMsvcBaseClass m_baseBadAlloc;
    SMsvcBaseClass m_baseException;
    std::int32_t m_anBadAllocBases[2];
    std::int32_t m_anExceptionBases[1];
    SMsvcHierarchy m_hierarchyBadAlloc;
    SMsvcHierarchy m_hierarchyException;
    SMsvcObjectLocator m_locator;
    SMsvcVtable m_vtable;
    SMsvcCatchableType m_catchBadAlloc;
    SMsvcCatchableType m_catchException;
    struct {
        std::int32_t nCount;
        std::int32_t anTypes[2];
    } m_catchableTypes;
    SMsvcThrowInfo m_throwInfo;
    SMsvcBadAlloc m_object;
};

const std::uint32_t kBaseHasHierarchy = 0x40;
const SMsvcDisplacement kNoDisplacement = {0, -1, 0};

CMsvcBadAllocTables::CMsvcBadAllocTables()
    : m_typeBadAlloc{nullptr, nullptr, ".?AVbad_alloc@std@@"},
      m_typeException{nullptr, nullptr, ".?AVexception@std@@"} {
    m_baseBadAlloc = {Rva(&m_typeBadAlloc), 1, kNoDisplacement, kBaseHasHierarchy,
                      Rva(&m_hierarchyBadAlloc)};
    m_baseException = {Rva(&m_typeException), 0, kNoDisplacement, kBaseHasHierarchy,
                       Rva(&m_hierarchyException)};
    m_anBadAllocBases[0] = Rva(&m_baseBadAlloc);
    m_anBadAllocBases[1] = Rva(&m_baseException);
    m_anExceptionBases[0] = Rva(&m_baseException);
    m_hierarchyBadAlloc = {0, 0, 2, Rva(m_anBadAllocBases)};
    m_hierarchyException = {0, 0, 1, Rva(m_anExceptionBases)};
    m_locator = {1, 0, 0, Rva(&m_typeBadAlloc), Rva(&m_hierarchyBadAlloc), Rva(&m_locator)};
    m_vtable = {&m_locator, &DeletingDestructor, &What};

    const std::int32_t nSize = static_cast<std::int32_t>(sizeof(SMsvcBadAlloc));
    m_catchBadAlloc = {0, Rva(&m_typeBadAlloc), kNoDisplacement, nSize, 0};
    m_catchException = {0, Rva(&m_typeException), kNoDisplacement, nSize, 0};
    m_catchableTypes.nCount = 2;
    m_catchableTypes.anTypes[0] = Rva(&m_catchBadAlloc);
    m_catchableTypes.anTypes[1] = Rva(&m_catchException);
    m_throwInfo = {0, Rva(reinterpret_cast<const void*>(&Destructor)), 0, Rva(&m_catchableTypes)};
    m_object = {&m_vtable.pfnDelete, kBadAllocText, false};
}

CMsvcBadAllocTables g_tables;

// The object's text is static and it owns nothing: destroying it does nothing.
void CMsvcBadAllocTables::Destructor(SMsvcBadAlloc*) {}

// Called only on a copy that the caller's runtime made of the object's bytes and allocated with
// its operator new, which under Microsoft's runtime takes memory from the process heap.
void* CMsvcBadAllocTables::DeletingDestructor(SMsvcBadAlloc* pThis, unsigned int nFlags) {
    Destructor(pThis);
    if ((nFlags & 1) != 0 && pThis != &g_tables.GetObject()) {
        HeapFree(GetProcessHeap(), 0, pThis);
    }
    return pThis;
}

const char* CMsvcBadAllocTables::What(const SMsvcBadAlloc* pThis) {
    return pThis->pszWhat;
}

// Raises Microsoft's std::bad_alloc from the calling entry. Called only with no C++ exception in
// flight and no object with a destructor alive in a frame of the library.
[[noreturn]] void RaiseMsvcBadAlloc() {
    const ULONG_PTR anParameters[4] = {kMsvcExceptionMagic,
                                       reinterpret_cast<ULONG_PTR>(&g_tables.GetObject()),
                                       reinterpret_cast<ULONG_PTR>(&g_tables.GetThrowInfo()),
                                       reinterpret_cast<ULONG_PTR>(&__ImageBase)};
    RaiseException(kMsvcExceptionCode, EXCEPTION_NONCONTINUABLE, 4, anParameters);
    std::abort();  // a noncontinuable exception never comes back
}

// Runs one export. Its result comes back as it is; std::bad_alloc leaves as Microsoft's C++
// exception, raised after the catch block below is left; any other exception ends the process.
template <typename TCall>
auto CallThrough(const char* pszExport, TCall call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        // Falls through to the raise below, outside the catch block.
    } catch (...) {
        BASIC_FATAL("an exception other than std::bad_alloc left %s", pszExport);
    }
    RaiseMsvcBadAlloc();
}

}  // namespace

// The entries, one per export and with its signature, so that the name the module-definition file
// gives each Microsoft name is the export's GCC name inside this namespace (BufnetMsvcDefs.cmake
// derives it, and linking fails if an entry is missing or its parameters differ).
namespace BufnetMsvcEntry {

bool BUFNET_Initial(unsigned int nReserved) {
    return CallThrough("BUFNET_Initial", [&] { return ::BUFNET_Initial(nReserved); });
}

void BUFNET_Quit() {
    CallThrough("BUFNET_Quit", [&] { ::BUFNET_Quit(); });
}

Handle BUFNET_New(const void* pDataBuf, int nDataLen, int nMemLen) {
    return CallThrough("BUFNET_New", [&] { return ::BUFNET_New(pDataBuf, nDataLen, nMemLen); });
}

Handle BUFNET_NewNoData(void*& pBuf, int& nLen) {
    return CallThrough("BUFNET_NewNoData", [&] { return ::BUFNET_NewNoData(pBuf, nLen); });
}

bool BUFNET_SetDataLen(Handle hBlock, unsigned int nDataLen) {
    return CallThrough("BUFNET_SetDataLen", [&] { return ::BUFNET_SetDataLen(hBlock, nDataLen); });
}

Handle BUFNET_NewCopyFrom(Handle hSrcBlock) {
    return CallThrough("BUFNET_NewCopyFrom", [&] { return ::BUFNET_NewCopyFrom(hSrcBlock); });
}

void BUFNET_Delete(Handle hBlock) {
    CallThrough("BUFNET_Delete", [&] { ::BUFNET_Delete(hBlock); });
}

int BUFNET_AddReference(Handle hBlock, int nReserved) {
    return CallThrough("BUFNET_AddReference",
                       [&] { return ::BUFNET_AddReference(hBlock, nReserved); });
}

int BUFNET_DecReference(Handle hBlock, int nReserved) {
    return CallThrough("BUFNET_DecReference",
                       [&] { return ::BUFNET_DecReference(hBlock, nReserved); });
}

bool BUFNET_Prepend(Handle hBlock, const void* pDataBuf, int nDataLen) {
    return CallThrough("BUFNET_Prepend",
                       [&] { return ::BUFNET_Prepend(hBlock, pDataBuf, nDataLen); });
}

bool BUFNET_Appending(Handle hBlock, const void* pDataBuf, int nDataLen, int nMemLen) {
    return CallThrough("BUFNET_Appending",
                       [&] { return ::BUFNET_Appending(hBlock, pDataBuf, nDataLen, nMemLen); });
}

bool BUFNET_Prepend(Handle hBlock, Handle hSrcBlock) {
    return CallThrough("BUFNET_Prepend", [&] { return ::BUFNET_Prepend(hBlock, hSrcBlock); });
}

bool BUFNET_Appending(Handle hBlock, Handle hSrcBlock) {
    return CallThrough("BUFNET_Appending", [&] { return ::BUFNET_Appending(hBlock, hSrcBlock); });
}

bool BUFNET_GetContent(Handle hBlock, CChildPairContainer<BYTE*, int>& listContent) {
    return CallThrough("BUFNET_GetContent",
                       [&] { return ::BUFNET_GetContent(hBlock, listContent); });
}

int BUFNET_GetLength(Handle hBlock) {
    return CallThrough("BUFNET_GetLength", [&] { return ::BUFNET_GetLength(hBlock); });
}

int BUFNET_Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen) {
    return CallThrough("BUFNET_Memcpy", [&] { return ::BUFNET_Memcpy(hBlock, pDstBuf, nDstLen); });
}

int BUFNET_Memcpy(Handle hBlock, int nOffset, BYTE* pDstBuf, int nDstLen) {
    return CallThrough("BUFNET_Memcpy",
                       [&] { return ::BUFNET_Memcpy(hBlock, nOffset, pDstBuf, nDstLen); });
}

bool BUFNET_TruncateFront(Handle hBlock, unsigned int nTruncLen) {
    return CallThrough("BUFNET_TruncateFront",
                       [&] { return ::BUFNET_TruncateFront(hBlock, nTruncLen); });
}

bool BUFNET_TruncateBack(Handle hBlock, unsigned int nTruncLen) {
    return CallThrough("BUFNET_TruncateBack",
                       [&] { return ::BUFNET_TruncateBack(hBlock, nTruncLen); });
}

}  // namespace BufnetMsvcEntry

#endif  // _WIN32

// Microsoft's x64 C++ exception tables for std::bad_alloc, and their raise (see msvcexception.h).
#include "bufnet/exports/msvcexception.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>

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

}  // namespace

void BufnetRaiseMsvcBadAlloc() {
    const ULONG_PTR anParameters[4] = {kMsvcExceptionMagic,
                                       reinterpret_cast<ULONG_PTR>(&g_tables.GetObject()),
                                       reinterpret_cast<ULONG_PTR>(&g_tables.GetThrowInfo()),
                                       reinterpret_cast<ULONG_PTR>(&__ImageBase)};
    RaiseException(kMsvcExceptionCode, EXCEPTION_NONCONTINUABLE, 4, anParameters);
    std::abort();  // a noncontinuable exception never comes back
}

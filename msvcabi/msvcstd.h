// The few standard-library types the Microsoft-ABI caller needs to catch exceptions, declared by
// hand in the binary layout of Microsoft's C++ runtime, which has no headers here. The runtime's
// own functions come from Wine's vcruntime140.dll (exceptions, type information) and
// msvcp140.dll (std::exception_ptr), through import libraries made from vcruntime140.def and
// msvcp140.def.
//
// - std::exception: a vtable pointer, then the text and whether the object owns (frees) it;
//   copying and destroying go through the runtime so that an owned text is copied and freed
//   there. std::bad_alloc adds nothing to it. The catch clauses of the runtime match these
//   classes by their decorated names, .?AVexception@std@@ and .?AVbad_alloc@std@@, so the names
//   and the class keys matter, not which module defined them.
// - type_info: what typeid gives; name() asks the runtime for the readable name.
// - std::exception_ptr: two pointers, managed by the runtime.
//
// The runtime's type information refers to type_info's vtable, which vcruntime140.dll does not
// export: the program links it to an object of its own (/alternatename), since no code calls
// type_info's virtual functions.
#ifndef MSVCABI_MSVCSTD_H
#define MSVCABI_MSVCSTD_H

struct SStdExceptionData {
    const char* pszWhat;
    bool bFree;
};

struct SStdTypeInfoData {
    const char* pszUndecorated;
    const char szDecorated[1];
};

struct alignas(16) SStdListHeader {
    unsigned long long anHalves[2];
};

extern "C" {
__declspec(dllimport) void __cdecl __std_exception_copy(const SStdExceptionData* pFrom,
                                                        SStdExceptionData* pTo);
__declspec(dllimport) void __cdecl __std_exception_destroy(SStdExceptionData* pData);
__declspec(dllimport) const
    char* __cdecl __std_type_info_name(SStdTypeInfoData* pData, SStdListHeader* pRoot);
__declspec(dllimport) int __cdecl __std_type_info_compare(const SStdTypeInfoData* pLeft,
                                                          const SStdTypeInfoData* pRight);
}

// The readable names that type_info::name() makes, kept by the runtime until the program ends.
inline SStdListHeader g_typeInfoNames;

class type_info {
public:
    type_info(const type_info&) = delete;
    type_info& operator=(const type_info&) = delete;
    virtual ~type_info();

    const char* name() const { return __std_type_info_name(&m_data, &g_typeInfoNames); }
    const char* raw_name() const { return m_data.szDecorated; }
    bool operator==(const type_info& other) const {
        return __std_type_info_compare(&m_data, &other.m_data) == 0;
    }

private:
    mutable SStdTypeInfoData m_data;
};

__declspec(dllimport) void __ExceptionPtrCreate(void* pPtr);
__declspec(dllimport) void __ExceptionPtrDestroy(void* pPtr);
__declspec(dllimport) void __ExceptionPtrCopy(void* pTo, const void* pFrom);
__declspec(dllimport) void __ExceptionPtrAssign(void* pTo, const void* pFrom);
__declspec(dllimport) void __ExceptionPtrCurrentException(void* pPtr);
[[noreturn]] __declspec(dllimport) void __ExceptionPtrRethrow(const void* pPtr);
__declspec(dllimport) bool __ExceptionPtrToBool(const void* pPtr);

namespace std {

using ::type_info;

class exception {
public:
    exception() noexcept : m_data() {}
    exception(const exception& other) noexcept : m_data() {
        __std_exception_copy(&other.m_data, &m_data);
    }
    exception& operator=(const exception&) = delete;
    virtual ~exception() noexcept { __std_exception_destroy(&m_data); }
    virtual const char* what() const noexcept {
        return m_data.pszWhat != nullptr ? m_data.pszWhat : "Unknown exception";
    }

private:
    SStdExceptionData m_data;
};

class bad_alloc : public exception {
public:
    bad_alloc(const bad_alloc&) noexcept = default;
};

class exception_ptr {
public:
    exception_ptr() noexcept { __ExceptionPtrCreate(m_apData); }
    exception_ptr(const exception_ptr& other) noexcept {
        __ExceptionPtrCopy(m_apData, other.m_apData);
    }
    exception_ptr& operator=(const exception_ptr& other) noexcept {
        __ExceptionPtrAssign(m_apData, other.m_apData);
        return *this;
    }
    ~exception_ptr() noexcept { __ExceptionPtrDestroy(m_apData); }
    explicit operator bool() const noexcept { return __ExceptionPtrToBool(m_apData); }

    static exception_ptr Current() noexcept {
        exception_ptr ptr;
        __ExceptionPtrCurrentException(ptr.m_apData);
        return ptr;
    }
    [[noreturn]] void Rethrow() const { __ExceptionPtrRethrow(m_apData); }

private:
    void* m_apData[2];
};

inline exception_ptr current_exception() noexcept {
    return exception_ptr::Current();
}

[[noreturn]] inline void rethrow_exception(const exception_ptr& ptr) {
    ptr.Rethrow();
}

}  // namespace std

static_assert(sizeof(std::exception) == 24, "std::exception is a vtable, a text and a flag");
static_assert(sizeof(std::exception_ptr) == 16, "std::exception_ptr is two pointers");

#endif  // MSVCABI_MSVCSTD_H

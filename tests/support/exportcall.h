// CExportArguments: calls any export of the list (bufnet/exports/bufnetexports.h) with one
// argument per parameter type, so that a table made from the list calls every export alike.
//
// Each type has one value with which a call would act on a chain: a positive length or offset
// (LEN), a non-zero cut, LEN source bytes, a destination buffer and an empty container of
// segments. The handles are the caller's: the handle parameter numbered nAt (0 the first) gets
// hValue and every other handle parameter gets hOther. OutputsChanged() tells whether a call wrote
// the destination buffer or the container. An object makes its container when it is constructed,
// so a call allocates only what the export allocates.
//
// A table that calls an export with a parameter type not given here fails to compile: give the
// type its value here.
#ifndef TESTS_SUPPORT_EXPORTCALL_H
#define TESTS_SUPPORT_EXPORTCALL_H

#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bufnet/exports/bufnet.h"

// The number of handle parameters of a function type.
template <typename TFunction>
struct SHandleParameters;
template <typename TResult, typename... TParams>
struct SHandleParameters<TResult(TParams...)> {
    static constexpr int nCount =
        (0 + ... + (std::is_same<typename std::decay<TParams>::type, Handle>::value ? 1 : 0));
    // The place among all parameters of handle parameter nHandle (0 the first); -1 for none.
    static int IndexOf(int nHandle) {
        const bool abIsHandle[] = {
            std::is_same<typename std::decay<TParams>::type, Handle>::value..., false};
        for (int i = 0; i < static_cast<int>(sizeof...(TParams)); ++i) {
            if (abIsHandle[i] && nHandle-- == 0) {
                return i;
            }
        }
        return -1;
    }
};

// The parameter names of a parenthesised parameter list as the list of the exports writes it,
// "(Handle hBlock, CChildPairContainer<BYTE*, int>& listContent)": the last word of each
// parameter, in order.
inline std::vector<std::string> ParameterNames(const char* pszParameters) {
    std::vector<std::string> vecNames;
    std::string strLast;
    std::string strWord;
    int nDepth = 0;
    for (const char* p = pszParameters; *p != '\0'; ++p) {
        const char c = *p;
        const bool bWordChar =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (bWordChar) {
            strWord += c;
            continue;
        }
        if (!strWord.empty()) {
            strLast = strWord;
            strWord.clear();
        }
        if (c == '<') {
            ++nDepth;
        } else if (c == '>') {
            --nDepth;
        } else if ((c == ',' && nDepth == 0) || c == ')') {
            if (!strLast.empty()) {
                vecNames.push_back(strLast);
            }
            strLast.clear();
        }
    }
    return vecNames;
}

class CExportArguments {
public:
    enum { LEN = 4, BUF_LEN = 4 * LEN, SOURCE_BYTE = 0x5A, DST_BYTE = 0xA5 };

    CExportArguments() {
        std::memset(m_abSource, SOURCE_BYTE, sizeof(m_abSource));
        std::memset(m_abDst, DST_BYTE, sizeof(m_abDst));
    }
    CExportArguments(const CExportArguments&) = delete;
    CExportArguments& operator=(const CExportArguments&) = delete;

    // Calls pfnExport; see above for the handles.
    template <typename TResult, typename... TParams>
    TResult Call(TResult (*pfnExport)(TParams...), Handle hValue, Handle hOther, int nAt = 0) {
        m_hValue = hValue;
        m_hOther = hOther;
        m_nAt = nAt;
        m_nHandle = 0;
        // A braced list evaluates its elements in order, so the handles are numbered from the
        // first parameter on.
        std::tuple<TParams...> arguments{
            Get(static_cast<typename std::decay<TParams>::type*>(nullptr))...};
        return std::apply(pfnExport, std::move(arguments));
    }

    // Whether a call wrote the destination buffer or the container.
    bool OutputsChanged() const {
        for (BYTE b : m_abDst) {
            if (b != DST_BYTE) {
                return true;
            }
        }
        return m_listContent.GetCount() != 0;
    }

private:
    Handle Get(Handle*) { return m_nHandle++ == m_nAt ? m_hValue : m_hOther; }
    int Get(int*) { return LEN; }
    unsigned int Get(unsigned int*) { return LEN; }
    const void* Get(const void**) { return m_abSource; }
    BYTE* Get(BYTE**) { return m_abDst; }
    CChildPairContainer<BYTE*, int>& Get(CChildPairContainer<BYTE*, int>*) { return m_listContent; }

    BYTE m_abSource[BUF_LEN];
    BYTE m_abDst[BUF_LEN];
    CChildPairContainer<BYTE*, int> m_listContent;
    Handle m_hValue = 0;
    Handle m_hOther = 0;
    int m_nAt = 0;
    int m_nHandle = 0;
};

#endif  // TESTS_SUPPORT_EXPORTCALL_H

// CText: a fixed-size text buffer for the freestanding Microsoft-ABI programs, which have no C
// runtime. Appending past the end drops the rest (the text stays terminated); nothing allocates.
// Also the memory functions the compiler may call for block copies and clears, which a program
// without a C runtime must define itself: a program defines them in exactly one of its files, the
// one that includes this header without MSVCABI_TEXT_NO_MEMORY_FUNCTIONS defined.
#ifndef MSVCABI_TEXT_H
#define MSVCABI_TEXT_H

#include "win32.h"

#ifdef MSVCABI_TEXT_NO_MEMORY_FUNCTIONS
extern "C" void* memset(void* pDst, int nValue, SIZE_T nLen);
extern "C" void* memcpy(void* pDst, const void* pSrc, SIZE_T nLen);
#else
extern "C" void* memset(void* pDst, int nValue, SIZE_T nLen) {
    unsigned char* p = static_cast<unsigned char*>(pDst);
    for (SIZE_T i = 0; i < nLen; ++i) {
        p[i] = static_cast<unsigned char>(nValue);
    }
    return pDst;
}

extern "C" void* memcpy(void* pDst, const void* pSrc, SIZE_T nLen) {
    unsigned char* pTo = static_cast<unsigned char*>(pDst);
    const unsigned char* pFrom = static_cast<const unsigned char*>(pSrc);
    for (SIZE_T i = 0; i < nLen; ++i) {
        pTo[i] = pFrom[i];
    }
    return pDst;
}
#endif

inline int TextLength(const char* psz) {
    int n = 0;
    while (psz[n] != '\0') {
        ++n;
    }
    return n;
}

inline bool TextEqual(const char* pszA, const char* pszB) {
    int i = 0;
    for (; pszA[i] != '\0' && pszA[i] == pszB[i]; ++i) {
    }
    return pszA[i] == pszB[i];
}

// Where pszNeedle first occurs in pszHay, or null.
inline const char* TextFind(const char* pszHay, const char* pszNeedle) {
    int nNeedle = TextLength(pszNeedle);
    for (; *pszHay != '\0'; ++pszHay) {
        int i = 0;
        while (i < nNeedle && pszHay[i] == pszNeedle[i]) {
            ++i;
        }
        if (i == nNeedle) {
            return pszHay;
        }
    }
    return nNeedle == 0 ? pszHay : nullptr;
}

template <int N>
class CText {
public:
    CText() : m_nLen(0) { m_szText[0] = '\0'; }

    void Clear() {
        m_nLen = 0;
        m_szText[0] = '\0';
    }

    CText& Add(const char* psz) {
        if (psz == nullptr) {
            psz = "(null)";
        }
        for (; *psz != '\0' && m_nLen < N - 1; ++psz) {
            m_szText[m_nLen++] = *psz;
        }
        m_szText[m_nLen] = '\0';
        return *this;
    }

    CText& AddInt(long long nValue) {
        char szDigits[24];
        int nDigits = 0;
        unsigned long long nMagnitude =
            nValue < 0 ? 0ULL - static_cast<unsigned long long>(nValue) : nValue;
        do {
            szDigits[nDigits++] = static_cast<char>('0' + nMagnitude % 10);
            nMagnitude /= 10;
        } while (nMagnitude != 0);
        if (nValue < 0) {
            szDigits[nDigits++] = '-';
        }
        char szOut[24];
        for (int i = 0; i < nDigits; ++i) {
            szOut[i] = szDigits[nDigits - 1 - i];
        }
        szOut[nDigits] = '\0';
        return Add(szOut);
    }

    CText& AddHex(unsigned long long nValue) {
        char szOut[19] = {'0', 'x'};
        for (int i = 0; i < 16; ++i) {
            szOut[2 + i] = "0123456789abcdef"[(nValue >> (60 - 4 * i)) & 15];
        }
        szOut[18] = '\0';
        return Add(szOut);
    }

    const char* Get() const { return m_szText; }
    int GetLength() const { return m_nLen; }

    void WriteTo(DWORD nStdHandle) const {
        DWORD nWritten = 0;
        WriteFile(GetStdHandle(nStdHandle), m_szText, static_cast<DWORD>(m_nLen), &nWritten,
                  nullptr);
    }

private:
    char m_szText[N];
    int m_nLen;
};

// Ends a check program: "<pszProgram>: all checks passed (<nChecks> checks)" or "<pszProgram>:
// <nFailed> of <nChecks> checks failed" on standard output, and nFailed as the exit status.
[[noreturn]] inline void FinishChecks(const char* pszProgram, int nChecks, int nFailed) {
    CText<128> line;
    line.Add(pszProgram).Add(": ");
    if (nFailed == 0) {
        line.Add("all checks passed (").AddInt(nChecks).Add(" checks)\n");
    } else {
        line.AddInt(nFailed).Add(" of ").AddInt(nChecks).Add(" checks failed\n");
    }
    line.WriteTo(kStdOutputHandle);
    ExitProcess(static_cast<unsigned int>(nFailed));
}

#endif  // MSVCABI_TEXT_H

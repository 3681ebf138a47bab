// BasicShortCopy: copies a few bytes inline, by fixed-size moves, with no call.
//
// The chain's small intakes and reads copy a handful of bytes under a lock. A call of the C
// runtime's memcpy for them costs more than the copy, and on some runtimes (Windows' msvcrt.dll
// among them) more than the lock itself. BasicShortCopy takes 0 to BASIC_SHORT_COPY_MAX bytes as
// at most four possibly overlapping moves of one size (16, 8, 4 bytes, or up to three single
// bytes), BasicCopyUpTo16 and BasicCopy17To64 each part of that range. The ranges must not
// overlap, as for std::memcpy.
#ifndef BASICLIBRARY_COMMON_SHORTCOPY_H
#define BASICLIBRARY_COMMON_SHORTCOPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/platform.h"
#include "common/types.h"

enum { BASIC_SHORT_COPY_MAX = 64 };

// 1 to 16 bytes: two moves of 8 or 4 bytes, or three single bytes; 0 bytes: nothing.
BASIC_FORCE_INLINE void BasicCopyUpTo16(BYTE* pDst, const BYTE* pSrc, size_t n) {
    if (n >= 8) {
        std::uint64_t nHead, nTail;
        std::memcpy(&nHead, pSrc, 8);
        std::memcpy(&nTail, pSrc + n - 8, 8);
        std::memcpy(pDst, &nHead, 8);
        std::memcpy(pDst + n - 8, &nTail, 8);
    } else if (n >= 4) {
        std::uint32_t nHead, nTail;
        std::memcpy(&nHead, pSrc, 4);
        std::memcpy(&nTail, pSrc + n - 4, 4);
        std::memcpy(pDst, &nHead, 4);
        std::memcpy(pDst + n - 4, &nTail, 4);
    } else if (n != 0) {
        const BYTE nFirst = pSrc[0], nMiddle = pSrc[n / 2], nLast = pSrc[n - 1];
        pDst[0] = nFirst;
        pDst[n / 2] = nMiddle;
        pDst[n - 1] = nLast;
    }
}

// 17 to BASIC_SHORT_COPY_MAX bytes: two or four moves of 16.
BASIC_FORCE_INLINE void BasicCopy17To64(BYTE* pDst, const BYTE* pSrc, size_t n) {
    BYTE arrHead[16], arrTail[16];
    std::memcpy(arrHead, pSrc, 16);
    std::memcpy(arrTail, pSrc + n - 16, 16);
    if (n > 32) {
        BYTE arrHead2[16], arrTail2[16];
        std::memcpy(arrHead2, pSrc + 16, 16);
        std::memcpy(arrTail2, pSrc + n - 32, 16);
        std::memcpy(pDst + 16, arrHead2, 16);
        std::memcpy(pDst + n - 32, arrTail2, 16);
    }
    std::memcpy(pDst, arrHead, 16);
    std::memcpy(pDst + n - 16, arrTail, 16);
}

// 0 to BASIC_SHORT_COPY_MAX bytes, inline.
BASIC_FORCE_INLINE void BasicShortCopy(BYTE* pDst, const BYTE* pSrc, size_t n) {
    if (BASIC_LIKELY(n <= 16)) {
        BasicCopyUpTo16(pDst, pSrc, n);
    } else {
        BasicCopy17To64(pDst, pSrc, n);
    }
}

#endif  // BASICLIBRARY_COMMON_SHORTCOPY_H

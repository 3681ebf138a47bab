// Small helpers that make and inspect chains through the exports.
#ifndef TESTS_SUPPORT_CHAINUTIL_H
#define TESTS_SUPPORT_CHAINUTIL_H

#include <string>
#include <utility>
#include <vector>

#include "bufnet/exports/bufnet.h"

struct SSegment {
    const BYTE* pBuf;
    int nLen;
    bool operator==(const SSegment& other) const {
        return pBuf == other.pBuf && nLen == other.nLen;
    }
};

// Bytes 0, 1, 2, ... (mod 256) starting at nFirst: each byte tells where it came from.
inline std::string Pattern(int nLen, int nFirst = 0) {
    std::string strBytes(static_cast<size_t>(nLen), '\0');
    for (int i = 0; i < nLen; ++i) {
        strBytes[static_cast<size_t>(i)] = static_cast<char>((nFirst + i) & 0xff);
    }
    return strBytes;
}

inline Handle NewChain(const std::string& strBytes, int nMemLen = 0) {
    return BUFNET_New(strBytes.data(), static_cast<int>(strBytes.size()), nMemLen);
}

inline bool Append(Handle hBlock, const std::string& strBytes, int nMemLen = 0) {
    return BUFNET_Appending(hBlock, strBytes.data(), static_cast<int>(strBytes.size()), nMemLen);
}

inline bool Prepend(Handle hBlock, const std::string& strBytes) {
    return BUFNET_Prepend(hBlock, strBytes.data(), static_cast<int>(strBytes.size()));
}

// The chain's bytes, read with one copy from the start.
inline std::string Content(Handle hBlock) {
    std::string strBytes(static_cast<size_t>(BUFNET_GetLength(hBlock)), '\0');
    int nCopied = BUFNET_Memcpy(hBlock, reinterpret_cast<BYTE*>(&strBytes[0]),
                                static_cast<int>(strBytes.size()));
    strBytes.resize(static_cast<size_t>(nCopied < 0 ? 0 : nCopied));
    return strBytes;
}

inline std::vector<SSegment> Segments(Handle hBlock) {
    CChildPairContainer<BYTE*, int> listContent;
    BUFNET_GetContent(hBlock, listContent);
    std::vector<SSegment> vecSegments;
    for (const auto& entry : listContent) {
        vecSegments.push_back(SSegment{entry.first, entry.second});
    }
    return vecSegments;
}

inline std::vector<int> SegmentLengths(Handle hBlock) {
    std::vector<int> vecLengths;
    for (const SSegment& segment : Segments(hBlock)) {
        vecLengths.push_back(segment.nLen);
    }
    return vecLengths;
}

// A chain of nTarget bytes (at least 1 MiB) made of one 1 MiB node shared many times, so that only
// 1 MiB of bytes is allocated: self-joins double it and a cut copy tops it up. Byte i of the chain
// is Pattern's byte i % 2^20. The caller checks the length, where a failed step shows.
inline Handle ChainOfLength(int nTarget) {
    const int nNode = 1 << 20;
    Handle hBlock = NewChain(Pattern(nNode));
    while (BUFNET_GetLength(hBlock) <= nTarget / 2) {
        if (!BUFNET_Appending(hBlock, hBlock)) {
            return hBlock;
        }
    }
    int nMissing = nTarget - BUFNET_GetLength(hBlock);
    if (nMissing > 0) {
        Handle hTop = BUFNET_NewCopyFrom(hBlock);
        BUFNET_TruncateBack(hTop, static_cast<unsigned int>(BUFNET_GetLength(hTop) - nMissing));
        BUFNET_Appending(hBlock, hTop);
        BUFNET_Delete(hTop);
    }
    return hBlock;
}

// The bytes the segments describe, concatenated: must always equal Content().
inline std::string SegmentBytes(Handle hBlock) {
    std::string strBytes;
    for (const SSegment& segment : Segments(hBlock)) {
        strBytes.append(reinterpret_cast<const char*>(segment.pBuf),
                        static_cast<size_t>(segment.nLen));
    }
    return strBytes;
}

#endif  // TESTS_SUPPORT_CHAINUTIL_H

// The benchmarks' source pattern (see source_bytes.h): a splitmix64 sequence, 8 bytes at a time,
// and the source and destination buffers both programs share.
#include "source_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

BYTE* NewPatternBytes(std::size_t nLen) {
    BYTE* p = new BYTE[nLen];
    std::uint64_t nState = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < nLen; i += 8) {
        nState += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = nState;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        std::memcpy(p + i, &z, 8);
    }
    return p;
}

bool SameBytes(const BYTE* p, const BYTE* pExpected, std::size_t nLen) {
    return std::memcmp(p, pExpected, nLen) == 0;
}

const BYTE* Src() {
    static const BYTE* s_pSource = NewPatternBytes(kSourceLen);
    return s_pSource;
}

BYTE* Dst(std::size_t nLen) {
    // A fixed table rather than a map: finding or adding a buffer allocates nothing but the
    // buffer, so that the counted program's heap holds just what its rows make.
    struct SBuffer {
        std::size_t nLen;
        BYTE* p;
    };
    constexpr int kMaxBuffers = 16;
    static SBuffer s_arrBuffers[kMaxBuffers];
    static int s_nBuffers = 0;
    for (int i = 0; i < s_nBuffers; ++i) {
        if (s_arrBuffers[i].nLen == nLen) {
            return s_arrBuffers[i].p;
        }
    }
    if (s_nBuffers == kMaxBuffers) {
        std::fprintf(stderr, "more than %d destination lengths\n", kMaxBuffers);
        std::abort();
    }
    BYTE* p = new BYTE[nLen];
    std::memset(p, 0, nLen);
    s_arrBuffers[s_nBuffers++] = SBuffer{nLen, p};
    return p;
}

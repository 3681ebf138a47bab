// The benchmarks' source pattern (see source_bytes.h): a splitmix64 sequence, 8 bytes at a time.
#include "source_bytes.h"

#include <cstdint>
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

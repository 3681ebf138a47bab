// Source bytes for both benchmark programs: a pseudo-random pattern with no repeat within the
// lengths they use, so that a byte copied to the wrong place is noticed when results are compared.
//
// NewPatternBytes hands its buffer to the caller, who keeps it for the program's life (the
// programs make one each, on first use). The comparisons throw nothing and allocate nothing.
#pragma once

#include <cstddef>

#include "bufnet/exports/bufnet.h"

// A new buffer of nLen bytes (a multiple of 8) holding the pattern; the same bytes on every run.
BYTE* NewPatternBytes(std::size_t nLen);

// Whether the nLen bytes at p are those at pExpected.
bool SameBytes(const BYTE* p, const BYTE* pExpected, std::size_t nLen);

inline const char* Chars(const BYTE* p) {
    return reinterpret_cast<const char*>(p);
}

// Source bytes for both benchmark programs: a pseudo-random pattern with no repeat within the
// lengths they use, so that a byte copied to the wrong place is noticed when results are compared.
//
// NewPatternBytes hands its buffer to the caller. Src() is the one pattern both programs read,
// Dst() the zeroed buffers they write; both are made on first use and kept for the program's life,
// and are not thread-safe to make (each program makes them on its main thread before it measures;
// threads only read Src() afterwards). The comparisons throw nothing and allocate nothing.
#pragma once

#include <cstddef>

#include "bufnet/exports/bufnet.h"

// A new buffer of nLen bytes (a multiple of 8) holding the pattern; the same bytes on every run.
BYTE* NewPatternBytes(std::size_t nLen);

// The source bytes: the pattern over kSourceLen bytes (256 MiB and one), the same at every run.
constexpr std::size_t kSourceLen = 257u * 1024 * 1024;
const BYTE* Src();

// A reusable destination of nLen bytes, zeroed when it is made (one per length, at most 16
// lengths: a 17th ends the program with a message).
BYTE* Dst(std::size_t nLen);

// Whether the nLen bytes at p are those at pExpected.
bool SameBytes(const BYTE* p, const BYTE* pExpected, std::size_t nLen);

inline const char* Chars(const BYTE* p) {
    return reinterpret_cast<const char*>(p);
}

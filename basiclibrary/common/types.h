// The library's basic value types. All lengths, offsets and counts are 32-bit.
#ifndef BASICLIBRARY_COMMON_TYPES_H
#define BASICLIBRARY_COMMON_TYPES_H

typedef unsigned char BYTE;
typedef int tint32;

// A chain as callers see it: an opaque unsigned 64-bit value that the library gave out for it; 0
// means no chain. What the value holds is the handle policy's (handlepolicy.h): the chain's
// address in the default build, a slot and generation of the table of live chains in the checked
// build. `unsigned long long` keeps the exported signatures the same on every 64-bit platform.
typedef unsigned long long Handle;

static_assert(sizeof(BYTE) == 1, "BYTE must be one byte");
static_assert(sizeof(tint32) == 4, "tint32 must be 32 bits");
static_assert(sizeof(Handle) == 8, "Handle must be 64 bits");
static_assert(sizeof(void*) <= sizeof(Handle), "a Handle must hold an address");

#endif  // BASICLIBRARY_COMMON_TYPES_H

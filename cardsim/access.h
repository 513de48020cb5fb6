// One access to the bridge window as its observers see it (the protocol
// checker and the trace): its kind, the register offset and the value
// written or read.
#pragma once

#include <stdint.h>

enum AccessKind : uint8_t { ACCESS_R32, ACCESS_W32, ACCESS_R16, ACCESS_W16 };

// The kind as the trace and the violation texts print it.
static inline const char* access_name(AccessKind kind)
{
    static const char* const NAMES[] = {"R32", "W32", "R16", "W16"};
    return NAMES[kind];
}

// Hexadecimal digits of a value of the access's width.
static inline int access_digits(AccessKind kind)
{
    return kind == ACCESS_R32 || kind == ACCESS_W32 ? 8 : 4;
}

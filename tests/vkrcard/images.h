// Images made in the tests, shaped like raw configuration images: padding,
// bus-width detection words, the sync word and a body of pseudo-random
// bytes.  None is taken from a real design.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "../common/raw_image.h"

typedef std::vector<uint8_t> Bytes;

// padding bytes of 0xFF, the bus-width words, the sync word, then body bytes.
inline Bytes raw_bytes(uint32_t padding, uint32_t body, uint32_t seed = 1)
{
    const std::string image = raw_image_padded(padding, padding + 16 + body, seed);
    return Bytes(image.begin(), image.end());
}

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Images shaped like raw configuration images: 0xFF padding, the bus-width
// detection words, the sync word and a pseudo-random body.  None is taken
// from a real design.
#pragma once

#include <stdint.h>

#include <string>

// padding bytes of 0xFF, the bus-width words, the sync word at offset
// padding + 12, then a body from seed; size bytes in all.
inline std::string raw_image_padded(uint32_t padding, uint32_t size, uint32_t seed = 1)
{
    std::string image(padding, '\xFF');
    image += std::string("\x00\x00\x00\xBB\x11\x22\x00\x44\xFF\xFF\xFF\xFF", 12) + "\xAA\x99\x55\x66";
    uint32_t x = seed * 2654435761u + 12345u;
    while (image.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image += (char)(x >> 24);
    }
    image.resize(size);
    return image;
}

// The offset of the sync word in raw_image_padded(padding, ...).
inline uint32_t raw_image_sync_offset(uint32_t padding) { return padding + 12; }

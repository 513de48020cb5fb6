// Images made in the tests, shaped like raw configuration images: padding,
// bus-width detection words, the sync word and a body of pseudo-random
// bytes.  None is taken from a real design.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// padding bytes of 0xFF, the bus-width words, the sync word, then body bytes.
inline Bytes raw_image(size_t padding, size_t body, uint32_t seed = 1)
{
    Bytes image(padding, 0xFF);
    const uint8_t bus_width[] = {0x00, 0x00, 0x00, 0xBB, 0x11, 0x22, 0x00, 0x44, 0xFF, 0xFF, 0xFF, 0xFF};
    image.insert(image.end(), bus_width, bus_width + sizeof(bus_width));
    const uint8_t sync[] = {0xAA, 0x99, 0x55, 0x66};
    image.insert(image.end(), sync, sync + sizeof(sync));
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < body; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image.push_back((uint8_t)x);
    }
    return image;
}

// Offset of the sync word in raw_image(padding, ...).
inline uint32_t raw_image_sync_offset(size_t padding) { return (uint32_t)padding + 12; }

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

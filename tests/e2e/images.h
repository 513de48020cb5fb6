// The bytes the end-to-end runs start from: the image files they write and
// what the card's flash held before the run.  Each byte is made from its
// offset, so that every run of a row meets the same bytes; none comes from
// a real design.
#pragma once

#include <stdint.h>

#include <string>

#include "../common/raw_image.h"

// The sync word with which a configuration image's data begins, and the
// first bytes of a region, where it must lie for the card to boot.
const std::string SYNC_WORD = "\xAA\x99\x55\x66";
const uint32_t SYNC_HEAD = 4096;

// A plain image: no run of equal bytes, and a pattern that shifts every
// 256 bytes, so that a byte written to the wrong place shows.
inline uint8_t image_byte(uint32_t i)
{
    return (uint8_t)(i * 13u + (i >> 8) * 7u + 1u);
}

inline std::string make_image(uint32_t size)
{
    std::string bytes(size, '\0');
    for (uint32_t i = 0; i < size; i++)
        bytes[i] = (char)image_byte(i);
    return bytes;
}

// A raw image as a real one begins, its sync word at offset 44.
inline std::string raw_image(uint32_t size, uint32_t seed = 1) { return raw_image_padded(32, size, seed); }

// What the flash of a card held before the run: anything but erased, and
// other in each 128 KiB block and on each card, so that a missed erase, a
// stray write or a read from the wrong place shows.
inline uint8_t old_byte(uint32_t i, uint32_t card = 0)
{
    return (uint8_t)((i * 29u) ^ (i >> 10) ^ ((i >> 17) * 7u) ^ (0x5Au + card * 0x11u));
}

inline std::string old_flash_bytes(uint32_t size, uint32_t card = 0)
{
    std::string bytes(size, '\0');
    for (uint32_t i = 0; i < size; i++)
        bytes[i] = (char)old_byte(i, card);
    return bytes;
}

// The device ID code that a raw configuration image carries: the image
// tells the FPGA which device it was made for by writing the ID code
// register, early after the sync word.
#pragma once

#include <stddef.h>
#include <stdint.h>

// True, with the ID code, when the 32-bit words that follow the sync word
// (at syncOffset) within the image's first BITSTREAM_HEAD_BYTES hold a
// write of one word to the ID code register, and that word.
bool bitstream_find_id_code(const uint8_t* data, size_t length, uint32_t syncOffset, uint32_t* pIdCode);

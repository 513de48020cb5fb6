// Finding the ID code register write among the configuration packets after
// the sync word: the packet words are big-endian and aligned on the sync
// word, and a type 1 write of one word to the ID code register has one
// fixed header.
#include "vkrcard/bitstream_id.h"

#include "vkrcard/bitstream.h"

#define PACKET_WRITE_ID_CODE 0x30018001u  // type 1, write, register 0x0C (ID code), one word
#define PACKET_WORD_BYTES    4u

static uint32_t word_at(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

bool bitstream_find_id_code(const uint8_t* data, size_t length, uint32_t syncOffset, uint32_t* pIdCode)
{
    const size_t end = length < BITSTREAM_HEAD_BYTES ? length : BITSTREAM_HEAD_BYTES;
    for (size_t at = (size_t)syncOffset + BITSTREAM_SYNC_BYTES; at + 2 * PACKET_WORD_BYTES <= end;
         at += PACKET_WORD_BYTES) {
        if (word_at(data + at) == PACKET_WRITE_ID_CODE) {
            *pIdCode = word_at(data + at + PACKET_WORD_BYTES);
            return true;
        }
    }
    return false;
}

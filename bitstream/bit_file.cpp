// The strict parser of a bitstream file's header.
#include "bitstream/bit_file.h"

#include <string.h>

static const uint8_t BIT_PREFIX[BIT_PREFIX_BYTES] = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F,
                                                     0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};

bool bit_is_file(const uint8_t* data, size_t length)
{
    return length >= BIT_PREFIX_BYTES && memcmp(data, BIT_PREFIX, BIT_PREFIX_BYTES) == 0;
}

static bool fail(BitHeader* pHeader, BitFault fault, char field, size_t offset)
{
    pHeader->fault = fault;
    pHeader->field = field;
    pHeader->fault_offset = (uint32_t)offset;
    return false;
}

static uint32_t big_endian(const uint8_t* data, size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; i++)
        value = (value << 8) | data[i];
    return value;
}

bool bit_parse(const uint8_t* data, size_t length, BitHeader* pHeader)
{
    *pHeader = BitHeader{};
    if (!bit_is_file(data, length))
        return fail(pHeader, BIT_WRONG_KEY, 'a', 0);
    size_t at = BIT_PREFIX_BYTES;
    for (unsigned i = 0; i < BIT_TEXT_FIELDS; i++) {
        const char key = (char)('a' + i);
        const size_t field = at;
        if (at >= length || data[at] != (uint8_t)key)
            return fail(pHeader, BIT_WRONG_KEY, key, field);
        if (length - at < 3)
            return fail(pHeader, BIT_LENGTH_CUT, key, field);
        const uint32_t textLength = big_endian(data + at + 1, 2);
        at += 3;
        if (textLength > length - at) {
            pHeader->declared = textLength;
            pHeader->available = (uint32_t)(length - at);
            return fail(pHeader, BIT_TEXT_OUTSIDE, key, field);
        }
        const uint8_t* text = data + at;
        if (textLength == 0 || text[textLength - 1] != 0 || memchr(text, 0, textLength - 1) != nullptr)
            return fail(pHeader, BIT_NOT_TERMINATED, key, field);
        pHeader->texts[i] = BitText{(uint32_t)at, textLength - 1};
        at += textLength;
    }
    const size_t field = at;
    if (at >= length || data[at] != (uint8_t)'e')
        return fail(pHeader, BIT_WRONG_KEY, 'e', field);
    if (length - at < 5)
        return fail(pHeader, BIT_LENGTH_CUT, 'e', field);
    const uint32_t payload = big_endian(data + at + 1, 4);
    at += 5;
    if (payload != length - at) {
        pHeader->declared = payload;
        pHeader->available = (uint32_t)(length - at);
        return fail(pHeader, BIT_PAYLOAD_LENGTH, 'e', field);
    }
    pHeader->payload_offset = (uint32_t)at;
    pHeader->payload_length = payload;
    return true;
}

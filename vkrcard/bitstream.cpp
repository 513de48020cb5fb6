// Sync word search, container header and text detection on image bytes.
#include "vkrcard/bitstream.h"

#include <string.h>

const uint8_t BITSTREAM_SYNC_WORD[BITSTREAM_SYNC_BYTES] = {0xAA, 0x99, 0x55, 0x66};

// The container starts with a field of nine bytes (a two-byte length of 9,
// then 0F F0 repeated and a zero) and the two-byte count of the field after
// it.  These thirteen bytes never begin a raw image, whose first bytes are
// padding or bus-width words.
static const uint8_t CONTAINER_HEADER[] = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F,
                                           0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};

static const uint8_t UTF8_BOM[] = {0xEF, 0xBB, 0xBF};

static size_t head_length(size_t length)
{
    return length < BITSTREAM_HEAD_BYTES ? length : BITSTREAM_HEAD_BYTES;
}

bool bitstream_find_sync_word(const uint8_t* data, size_t length, uint32_t* pOffset)
{
    const size_t head = head_length(length);
    for (size_t offset = 0; offset + BITSTREAM_SYNC_BYTES <= head; offset++) {
        if (memcmp(data + offset, BITSTREAM_SYNC_WORD, BITSTREAM_SYNC_BYTES) == 0) {
            *pOffset = (uint32_t)offset;
            return true;
        }
    }
    return false;
}

bool bitstream_is_container(const uint8_t* data, size_t length)
{
    return length >= sizeof(CONTAINER_HEADER) && memcmp(data, CONTAINER_HEADER, sizeof(CONTAINER_HEADER)) == 0;
}

// Printable ASCII and the white space of text lines.
static bool is_text_byte(uint8_t byte)
{
    return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r' ||
           byte == '\v' || byte == '\f';
}

// UTF-16 text after its byte-order mark: every character an ASCII text
// character, its other byte zero.  high_first is the big-endian order.
static bool is_utf16_text(const uint8_t* data, size_t length, bool high_first)
{
    if (length < 4 || length % 2 != 0) {
        return false;
    }
    for (size_t i = 2; i < length; i += 2) {
        const uint8_t high = high_first ? data[i] : data[i + 1];
        const uint8_t low = high_first ? data[i + 1] : data[i];
        if (high != 0 || !is_text_byte(low)) {
            return false;
        }
    }
    return true;
}

// The rule: the head (the first BITSTREAM_HEAD_BYTES bytes, or the whole of
// a shorter image) is text when, after an optional UTF-8 byte-order mark,
// every byte is printable ASCII or white space; or when it starts with a
// UTF-16 byte-order mark and every character after it is such a byte.  Every
// text encoding of a bitstream (hex records, hex dumps, base64) is ASCII.  A
// raw image cannot pass: its sync word (AA 99 55 66) and its padding (0xFF)
// lie outside ASCII, and its bus-width words hold zero bytes.  The head
// alone decides, so that a long file costs no more than 4 KiB to check.
bool bitstream_is_text(const uint8_t* data, size_t length)
{
    const size_t head = head_length(length);
    if (head >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        return is_utf16_text(data, head & ~(size_t)1, false);
    }
    if (head >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        return is_utf16_text(data, head & ~(size_t)1, true);
    }
    size_t start = 0;
    if (head >= sizeof(UTF8_BOM) && memcmp(data, UTF8_BOM, sizeof(UTF8_BOM)) == 0) {
        start = sizeof(UTF8_BOM);
    }
    if (start == head) {
        return false;  // nothing to judge: the empty image has its own check
    }
    for (size_t i = start; i < head; i++) {
        if (!is_text_byte(data[i])) {
            return false;
        }
    }
    return true;
}

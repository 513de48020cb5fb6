// The rule that tells a text encoding from a raw image.
#include "bitstream/sync.h"

#include <string.h>

static const uint8_t UTF8_BOM[] = {0xEF, 0xBB, 0xBF};

static size_t head_length(size_t length)
{
    return length < BITSTREAM_HEAD_BYTES ? length : BITSTREAM_HEAD_BYTES;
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

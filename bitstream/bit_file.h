// The header of a bitstream file: thirteen fixed bytes, the text fields
// 'a' (design name), 'b' (part), 'c' (date) and 'd' (time), each a key byte,
// a two-byte big-endian length and NUL-terminated text, then 'e', a key
// byte and a four-byte big-endian length followed by exactly that many
// bytes of raw bitstream.  The parser is strict: anything else is a fault
// that names the field and its offset, since a header that does not parse
// leaves no way to tell which bytes are the image.  Pure: no card, no
// console.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The thirteen bytes that begin every such file: a field of nine bytes
// (0F F0 repeated and a zero) and the length, one, of the key byte 'a'.
#define BIT_PREFIX_BYTES 13u

// True when the bytes start with the thirteen bytes of the header.  These
// never begin a raw image, whose first bytes are padding or bus-width words.
bool bit_is_file(const uint8_t* data, size_t length);

enum BitFault {
    BIT_OK,
    BIT_WRONG_KEY,       // the field's key byte is not the one due here (or the file ends before it)
    BIT_LENGTH_CUT,      // the file ends inside the field's length
    BIT_TEXT_OUTSIDE,    // the text's length runs past the end of the file
    BIT_NOT_TERMINATED,  // the text is empty, or not ended by its one NUL
    BIT_PAYLOAD_LENGTH,  // the 'e' length is not exactly the bytes after it
};

// A text field: its bytes, the NUL left out.
struct BitText {
    uint32_t offset;
    uint32_t length;
};

#define BIT_TEXT_FIELDS 4u   // 'a' to 'd'

struct BitHeader {
    BitFault fault;
    char field;                        // the field of the fault: 'a' to 'e'
    uint32_t fault_offset;             // the offset of that field's key byte
    uint32_t declared;                 // BIT_TEXT_OUTSIDE, BIT_PAYLOAD_LENGTH: the length the field gives
    uint32_t available;                // and the bytes the file has for it
    BitText texts[BIT_TEXT_FIELDS];    // design, part, date, time
    uint32_t payload_offset;           // the raw bitstream
    uint32_t payload_length;
};

// Parses the header of a file that bit_is_file accepted.  True with every
// field set when it is sound; false with the fault.
bool bit_parse(const uint8_t* data, size_t length, BitHeader* pHeader);

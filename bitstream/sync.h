// The configuration sync word of a raw FPGA image and the four byte forms
// in which an image can lie in a file or in the flash, the transforms
// between them, and the search for the sync word in an image's head.
// Pure: no card, no console.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The configuration logic of the FPGA starts reading at these four bytes;
// before them come padding (0xFF) and bus-width detection words.
#define BITSTREAM_SYNC_BYTES  4u

// The head in which the sync word must lie, whole, for the image to count as
// bootable; also the part of an image that the text check looks at.
#define BITSTREAM_HEAD_BYTES  4096u

// The byte forms of one bitstream.  Bit 0: the bits of each byte are
// reversed; bit 1: the two bytes of each 16-bit word are swapped.  The two
// transforms commute and each undoes itself, so the transform from one form
// to another is the exclusive or of the two.
enum BitstreamForm {
    FORM_AS_BUILT = 0,       // AA 99 55 66
    FORM_BITS_REVERSED = 1,  // 55 99 AA 66
    FORM_BYTES_SWAPPED = 2,  // 99 AA 66 55
    FORM_BOTH = 3,           // 99 55 66 AA
    FORM_COUNT = 4
};

#define FORM_BIT_REVERSE 1u
#define FORM_BYTE_SWAP   2u

// The sync word's bytes in the form.
const uint8_t* bitstream_sync_bytes(BitstreamForm form);

// The form's name in words ("bits reversed in each byte") and as a JSON
// value ("bits_reversed").
const wchar_t* bitstream_form_name(BitstreamForm form);
const char* bitstream_form_key(BitstreamForm form);

// What the transform from one form to the other does, in words ("reversed
// the bits of each byte"); empty for the same form.
const wchar_t* bitstream_transform_name(BitstreamForm from, BitstreamForm to);

// The image's length once converted from one form to another: an odd image
// that gets its bytes swapped gains the erased byte (0xFF) that the flash
// holds after its last byte.
uint32_t bitstream_converted_length(uint32_t length, BitstreamForm from, BitstreamForm to);

// Converts length bytes in place, the words counted from data[0]; data has
// room for bitstream_converted_length bytes.  Returns that length.
uint32_t bitstream_convert(uint8_t* data, uint32_t length, BitstreamForm from, BitstreamForm to);

// The big-endian word of the as-built image whose four bytes lie in the
// given form at raw (at an even offset of the image when the form swaps
// bytes).
uint32_t bitstream_word_as_built(const uint8_t raw[4], BitstreamForm form);

// The outcome of a search of the head.  A form that swaps bytes counts only
// at an even offset, where its words line up with the flash's 16-bit words;
// the others count at any byte offset, so that images for an 8-bit
// configuration bus are found too.
enum SyncSearch {
    SYNC_NONE,          // no form of the sync word lies whole in the head
    SYNC_FOUND,         // one form, first at offset
    SYNC_SEVERAL_FORMS  // more than one form: not a well-formed image
};
struct SyncFind {
    SyncSearch result;
    BitstreamForm form;               // with SYNC_FOUND
    uint32_t offset;                  // with SYNC_FOUND: the first byte of its first copy
    uint32_t forms_seen;              // bit (1 << form) for each form found
    uint32_t first[FORM_COUNT];       // the first offset of each form found
};

// Searches the first BITSTREAM_HEAD_BYTES bytes (or all of a shorter image).
void bitstream_find_sync(const uint8_t* data, size_t length, SyncFind* pFind);

// True, with the offset of its first byte, when exactly one form of the sync
// word lies whole within the head (bitstream_find_sync's SYNC_FOUND).
bool bitstream_find_sync_word(const uint8_t* data, size_t length, uint32_t* pOffset);

// True when the head is text: Intel-hex or S-record lines, a hex dump, any
// ASCII text, or UTF-16 text with its byte-order mark.  See text.cpp for
// the rule.
bool bitstream_is_text(const uint8_t* data, size_t length);

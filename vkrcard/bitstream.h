// Checks on the bytes of an image, in flash address order, that tell a raw
// FPGA configuration image from a file that only looks like one: where the
// configuration sync word lies, and whether the bytes are a bitstream
// container with a header, or a text encoding, instead of a raw image.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The configuration logic of the FPGA starts reading at these four bytes;
// before them come padding (0xFF) and bus-width detection words.
#define BITSTREAM_SYNC_BYTES  4u
extern const uint8_t BITSTREAM_SYNC_WORD[BITSTREAM_SYNC_BYTES];

// The head in which the sync word must lie, whole, for the image to count as
// bootable; also the part of an image that the text check looks at.
#define BITSTREAM_HEAD_BYTES  4096u

// True, with the offset of its first byte, when the sync word lies wholly
// within the first BITSTREAM_HEAD_BYTES bytes; at any byte offset, so that
// images for an 8-bit configuration bus are found too.
bool bitstream_find_sync_word(const uint8_t* data, size_t length, uint32_t* pOffset);

// True when the bytes start with the header of a bitstream container file
// (fields naming the design, part and date in front of the raw bitstream).
bool bitstream_is_container(const uint8_t* data, size_t length);

// True when the head is text: Intel-hex or S-record lines, a hex dump, any
// ASCII text, or UTF-16 text with its byte-order mark.  See bitstream.cpp
// for the rule.
bool bitstream_is_text(const uint8_t* data, size_t length);

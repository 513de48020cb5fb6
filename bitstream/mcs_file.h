// Intel-hex text of a flash image (lines ":LLAAAATT<data>CC"), parsed
// strictly into the image of one region; the addresses are flash byte
// addresses.  The record types are those common tools write:
//   00 data; 01 end of file;
//   02 extended segment address: the base is the value times 16;
//   04 extended linear address: the base is the value times 65536;
//   03 and 05 start address, which mean nothing for a flash image: checked
//      (four bytes at address 0000, at most one of them) and skipped.
// Before any 02 or 04 record the base is 0.  A data record's bytes lie at
// the base plus its address, one after another; one that runs over a
// 64 KiB boundary after a linear base (or with none) goes on into the next
// 64 KiB, as the common readers take it.  After a segment base, the readers
// disagree about a record that runs past the end of its 64 KiB segment (one
// wraps to the segment's start, another goes on), so such a record is
// refused.  The file may hold data for two regions; the image of the chosen
// one is built, the other's data only noted.  Memory stays bounded by the
// chosen region's size, whatever the addresses.  Pure: no card, no
// console.
#pragma once

#include <stddef.h>
#include <stdint.h>

// True when the bytes start as Intel-hex text does, with ':'.  Whether the
// rest parses is bit_parse's question.
bool mcs_is_file(const uint8_t* data, size_t length);

enum McsFault {
    MCS_OK,
    MCS_NOT_A_RECORD,    // not ':' and hex digit pairs of the length the record gives (a blank line too)
    MCS_CHECKSUM,        // the record's bytes do not sum to zero
    MCS_RECORD_TYPE,     // a type other than 00 to 05
    MCS_BAD_END,         // an end-of-file record with data
    MCS_BAD_UPPER,       // an upper-address record (04) not of two data bytes at address 0
    MCS_CROSSES_64K,     // a data record after a segment address (02) that runs past its segment's 64 KiB
    MCS_BAD_SEGMENT,     // a segment-address record (02) not of two data bytes at address 0
    MCS_BAD_START,       // a start-address record (03, 05) not of four data bytes at address 0
    MCS_SECOND_START,    // a second start-address record
    MCS_OUTSIDE,         // data outside both regions
    MCS_OVERLAP,         // data at an address that an earlier record gave
    MCS_AFTER_END,       // a line that is not blank after the end-of-file record
    MCS_NO_END,          // no end-of-file record (the line is the last one)
    MCS_NO_MEMORY,
};

// A region's place in the flash.
struct McsRegion {
    uint32_t first;
    uint32_t bytes;
};

#define MCS_REGIONS 2u

struct McsImage {
    McsFault fault;
    uint32_t line;                  // of the fault, from 1
    uint8_t* pBytes;                // the chosen region's image (free it), or nullptr without data for it
    uint32_t length;                // from the region's first byte to its last data byte; gaps 0xFF
    uint32_t capacity;              // bytes allocated at pBytes: at least length + 1
    bool has_data[MCS_REGIONS];     // some record gave data in the region
    uint32_t lines;
};

// Parses the text; the image is that of regions[chosen].  True when the
// whole text is sound (pBytes may still be nullptr: no data for the chosen
// region); false with the fault and its line, and nothing allocated.
bool mcs_parse(const uint8_t* text, size_t length, const McsRegion regions[MCS_REGIONS], unsigned chosen,
               McsImage* pImage);

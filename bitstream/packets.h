// The identity of a bitstream: a walk over the configuration packets after
// the sync word, in the as-built form, that finds the device's ID code,
// whether the image restarts the configuration (IPROG) and from where
// (WBSTAR), whether it is compressed or encrypted, the value its CRC
// register write carries, and where the configuration ends: the
// bitstream's length.
//
// A device built of several dies takes one stream: the first die's packets,
// then, after its DESYNC, more commands and writes to the die-stream
// register, each carrying the whole stream of the next die (its own sync
// word, packets and DESYNC) as its payload.  The walk follows the stream to
// its real end, through every die's part, and lists each die.
//
// The walk reads only the packet headers and the values it needs, through a
// callback, and skips frame data and other payloads by their counts, so the
// same code decodes a file in memory and a region on the card at a few
// dozen words' cost (plus a few words at the start of each die's payload).
// It stops at the first word that is no packet of this family; before the
// first DESYNC (or IPROG) the identity is then not recognised, which is no
// error: other families use other packets.  After it, such a word (the
// erased flash, the file's end) ends the stream.  Pure: no card, no console.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitstream/sync.h"

// Reads the as-built big-endian word at byte offset of the image (always
// inside it).  False when it cannot be read: the walk then stops.
typedef bool (*BitstreamReadWord)(void* pContext, uint32_t offset, uint32_t* pWord);

// The dies listed; a stream that carries more is not recognised.  Devices
// of stacked dies have a handful.
#define BITSTREAM_MAX_DIES 8u

// The words at the start of a die-stream payload in which its sync word is
// looked for, after padding and bus-width words; a payload without one is
// skipped as data and lists no die.
#define BITSTREAM_DIE_SYNC_SEARCH_WORDS 64u

// What one die's stream holds.  Die 0 is the stream that begins at the
// image's sync word; the others are the payloads it carries.
struct BitstreamDie {
    uint32_t sync_offset;        // the die's sync word, from the image's first byte
    uint32_t end;                // just after its first DESYNC (or IPROG) command word
    bool has_idcode;
    uint32_t idcode;             // its first one-word IDCODE write
    bool has_crc_register;
    uint32_t crc_register;       // its last one-word write to the CRC register
    bool compressed;             // a multiple-frame write: the MFW command or an MFWR write
    bool decryption;             // a CTL0 write that sets the decryption bit (under MASK)
    bool has_iv;                 // a write to the CBC register, which carries the IV
};

struct BitstreamIdentity {
    bool recognised;        // the walk reached DESYNC or IPROG
    bool has_idcode;        // die 0's: the one the ID-code check compares
    uint32_t idcode;
    bool has_iprog;         // die 0's stream restarts the configuration
    uint32_t iprog_offset;  // the IPROG command word
    bool has_wbstar;
    uint32_t wbstar;
    bool has_crc_register;  // die 0's CRC register value: a fingerprint of the design from one word
    uint32_t crc_register;
    bool compressed;        // any die's
    bool encrypted;         // any die's decryption bit or IV write
    uint32_t die_count;     // recognised: the dies listed, at least 1
    BitstreamDie dies[BITSTREAM_MAX_DIES];
    uint32_t length;        // recognised: the offset just after the stream's last ending command or die payload
    uint32_t stopped_at;    // not recognised: the offset of the word that stopped the walk
    uint32_t words_read;
};

// Walks the packets from just after the sync word at sync_offset to the
// end of an image of image_length bytes; never asks for a word that does not
// lie wholly inside it.
void bitstream_decode(uint32_t sync_offset, uint32_t image_length, BitstreamReadWord read, void* pContext,
                      BitstreamIdentity* pIdentity);

// An image in memory, in its form, for bitstream_read_memory.
struct BitstreamBytes {
    const uint8_t* data;
    uint32_t length;
    BitstreamForm form;
};

// The read callback over a BitstreamBytes.
bool bitstream_read_memory(void* pContext, uint32_t offset, uint32_t* pWord);

// bitstream_decode of an image in memory whose sync word was found.
void bitstream_decode_memory(const uint8_t* data, uint32_t length, const SyncFind* pSync,
                             BitstreamIdentity* pIdentity);

// Reads count raw bytes of the image from offset into data (always inside
// it).
typedef void (*BitstreamReadBytes)(void* pContext, uint32_t offset, uint8_t* data, uint32_t count);

// The CRC-32 (zlib's) of the image's first length bytes taken in the
// as-built form, so that one design shows one CRC in every form; apart from
// the walk, which never needs it.  length lies within the image, and a form
// that swaps bytes has it even (its sync word is at an even offset).
uint32_t bitstream_crc32(uint32_t length, BitstreamForm form, BitstreamReadBytes read, void* pContext);

// bitstream_crc32 of an image in memory.
uint32_t bitstream_crc32_memory(const uint8_t* data, uint32_t length, BitstreamForm form);

// The identity of a bitstream: a walk over the configuration packets after
// the sync word, in the as-built form, that finds the device's ID code,
// whether the image restarts the configuration (IPROG) and from where
// (WBSTAR), and where the configuration ends (just after its DESYNC, or its
// IPROG, command): the bitstream's length.  The walk reads only the packet
// headers and the values it needs, through a callback, and skips frame
// data by its count, so the same code decodes a file in memory and a
// region on the card at a few words' cost.  It stops at the first word
// that is no packet of this family; the identity is then not recognised,
// which is no error: other families use other packets.  Pure: no card, no
// console.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitstream/sync.h"

// Reads the as-built big-endian word at byte offset of the image (always
// inside it).  False when it cannot be read: the walk then stops.
typedef bool (*BitstreamReadWord)(void* pContext, uint32_t offset, uint32_t* pWord);

struct BitstreamIdentity {
    bool recognised;        // the walk reached DESYNC or IPROG
    bool has_idcode;
    uint32_t idcode;
    bool has_iprog;
    uint32_t iprog_offset;  // the IPROG command word
    bool has_wbstar;
    uint32_t wbstar;
    uint32_t length;        // recognised: the offset just after the ending command word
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

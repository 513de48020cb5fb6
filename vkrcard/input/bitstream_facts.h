// What vkrcard tells about a bitstream, in a file or in a region of the
// card: the form and offset of its sync word, its identity from the packet
// walk (bitstream/packets.h), and the CRC-32 of its bytes; the same words
// and JSON fields wherever they are shown.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include <nlohmann/json.hpp>

#include "bitstream/packets.h"
#include "bitstream/sync.h"
#include "flash/device.h"
#include "flash/layout.h"

struct BitstreamFacts {
    SyncFind sync;
    BitstreamIdentity identity;   // with SYNC_FOUND
    bool has_crc;                 // the CRC-32 was taken: a recognised identity whose bytes were read
    uint32_t crc;                 // CRC-32 of its length bytes, as built
};

// Whether the facts of a region on the card include the CRC-32 of its
// bitstream, which reads every byte of it, or only what the headers give.
enum FactsCrc {
    FACTS_HEADERS_ONLY,
    FACTS_WITH_CRC,
};

// The facts of an image in memory, its CRC-32 included.
void facts_of_image(const uint8_t* image, uint32_t length, BitstreamFacts* pFacts);

// Where the bytes of the flash come from: the card, but for the region that
// a write is about to fill (pWritten, or nullptr for none), whose bytes are
// then the image's and erased after it.
struct FlashView {
    const FlashDevice* pDevice;  // the card's flash, read in read-array mode
    const FlashRegion* pWritten;
    const uint8_t* image;
    uint32_t imageLength;
};

// The facts of the bytes of the flash from first (bytes of room from there),
// as the view shows them: the sync word in their first BITSTREAM_HEAD_BYTES
// (or fewer, when the room is smaller), then only the words the walk asks
// for, read from the card through a small cache, and with FACTS_WITH_CRC
// the bitstream's length bytes.
void facts_at_flash(const FlashView* pView, uint32_t first, uint32_t bytes, FactsCrc crc, BitstreamFacts* pFacts);

// The facts of the region on the card, from its head (BITSTREAM_HEAD_BYTES
// already read) and the words the walk asks for.
void facts_of_region(const FlashDevice* pDevice, const FlashRegion* pRegion, const uint8_t* head, FactsCrc crc,
                     BitstreamFacts* pFacts);

// facts_of_region with the head read from the card and the CRC-32, when the
// region lies within a flash of flashSize bytes; else no sync word.
void facts_of_card_region(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize,
                          BitstreamFacts* pFacts);

// The flash byte address that an IPROG restarts from: WBSTAR's start-address
// field (bits 28-0) counts the 16-bit words of the parallel flash, so the
// byte address is twice it; bits 31-29 drive the revision-select pins and
// are no part of the address.
#define WBSTAR_START_ADDR_MASK 0x1FFFFFFFu
uint32_t facts_wbstar_flash_address(uint32_t wbstar);

// "as built (AA 99 55 66) at offset 0x2c", or why there is no one form.
void facts_sync_text(const SyncFind* pSync, wchar_t* text, size_t chars);

// "ID code 0x0362d093, length 1424 (0x590)[, CRC-32 0x…][, CRC register
// 0x…], 1 die, not compressed, not encrypted[, restarts from WBSTAR 0x…
// (flash 0x…)]"; several dies give "ID codes 0x… (checked), 0x…, …" and "N
// dies"; or "identity not recognised".
void facts_identity_text(const BitstreamFacts* pFacts, wchar_t* text, size_t chars);

// "ID code 0x…", "no ID code", or for several dies "ID codes 0x… (checked),
// 0x…, none, …", the first die's being the one the ID code check compares.
void facts_idcodes_text(const BitstreamIdentity* pId, wchar_t* text, size_t chars);

// The form's words: "bits reversed in each byte (55 99 AA 66)".
void facts_form_text(BitstreamForm form, wchar_t* text, size_t chars);

// The JSON fields: form, sync_word_offset, sync_words, identity
// (recognised, idcode, length, crc32, iprog, iprog_offset, wbstar,
// wbstar_flash_address, crc_register, compressed, encrypted, die_count,
// dies).
nlohmann::json facts_json(const BitstreamFacts* pFacts);

#define FACTS_TEXT_CHARS 1024

struct Report;

// The line "<lead>: sync word <form> at offset 0x…; <identity>", printed
// only when one form of the sync word was found.
void facts_print(Report* pReport, const wchar_t* pLead, const BitstreamFacts* pFacts);

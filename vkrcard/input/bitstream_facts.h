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
    uint32_t crc;                 // with a recognised identity: CRC-32 of its length bytes, as built
};

// The facts of an image in memory.
void facts_of_image(const uint8_t* image, uint32_t length, BitstreamFacts* pFacts);

// The facts of the region on the card, from its head (BITSTREAM_HEAD_BYTES
// already read) and the words the walk asks for; the CRC reads the
// bitstream's length bytes.
void facts_of_region(const FlashDevice* pDevice, const FlashRegion* pRegion, const uint8_t* head,
                     BitstreamFacts* pFacts);

// facts_of_region with the head read from the card, when the region lies
// within a flash of flashSize bytes; else no sync word.
void facts_of_card_region(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize,
                          BitstreamFacts* pFacts);

// "as built (AA 99 55 66) at offset 0x2c", or why there is no one form.
void facts_sync_text(const SyncFind* pSync, wchar_t* text, size_t chars);

// "ID code 0x0362d093, length 1424 (0x590), CRC-32 0x…[, restarts from
// WBSTAR 0x…]", or "identity not recognised".
void facts_identity_text(const BitstreamFacts* pFacts, wchar_t* text, size_t chars);

// The form's words: "bits reversed in each byte (55 99 AA 66)".
void facts_form_text(BitstreamForm form, wchar_t* text, size_t chars);

// The JSON fields: form, sync_word_offset, identity (recognised, idcode,
// length, crc32, iprog, wbstar).
nlohmann::json facts_json(const BitstreamFacts* pFacts);

#define FACTS_TEXT_CHARS 512

struct Report;

// The line "<lead>: sync word <form> at offset 0x…; <identity>", printed
// only when one form of the sync word was found.
void facts_print(Report* pReport, const wchar_t* pLead, const BitstreamFacts* pFacts);

// What vkrcard does with one of the two regions of flash/layout.h: checks
// that it lies in the flash, describes it, walks its block records, finds
// the sync word in its head and reads it whole.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "flash/device.h"
#include "flash/flash.h"
#include "flash/identify.h"
#include "flash/layout.h"

struct Report;

// True when the region lies within a flash of flashSize bytes.
bool region_lies_in_flash(const FlashRegion* pRegion, uint64_t flashSize);

// 0, or -1 after printing why, when the region does not lie within a flash
// of flashSize bytes.
int32_t region_check_fits(Report* pReport, const FlashRegion* pRegion, uint64_t flashSize);

nlohmann::json region_json(const FlashRegion* pRegion);

struct RegionBlock {
    uint32_t start;
    uint32_t size;
};

// The region's block records from the card library, from its first byte
// to its end, each checked by the layout's rule for a walk (and against
// the erase blocks of pCfi unless it is null).  0, or -1 with *pFailed the
// first record that the card did not give or that fails.
int32_t region_walk_blocks(const FlashRegion* pRegion, const FlashCfiInfo* pCfi, std::vector<RegionBlock>* pBlocks,
                           BlockRecord* pFailed);

// Prints the "*** " line of a record that region_walk_blocks refused.
void region_print_block_failure(Report* pReport, const BlockRecord* pFailed);

// True, with the sync word's offset, when the 4 KiB of the flash from
// first hold the sync word in one byte form.
bool region_head_sync_word(const FlashDevice* pDevice, uint32_t first, uint32_t* pOffset);

// Prints "<verb> Flash 0x... - 0x...", the range being the region's first
// shownBytes, then reads the whole region into pBuffer (pRegion->bytes
// long) in chunks of REGION_READ_CHUNK_BYTES, with progress labelled by the
// verb after each chunk (not with +json), and puts the bytes read, the read
// cycles and the read's time into the report.  Between two chunks it stops
// at an interruption request: -1, the caller reporting it with the address
// *pStoppedAt.  0 after the whole region.
#define REGION_READ_CHUNK_BYTES 0x10000u
int32_t region_read(const FlashDevice* pDevice, const FlashRegion* pRegion, const wchar_t* pVerb,
                    uint32_t shownBytes, uint8_t* pBuffer, Report* pReport, uint32_t* pStoppedAt);

// The lines of the mismatches of one compared span, in vkrflash's words:
// a detail line for each of the first FLASH_VERIFY_DETAIL_LIMIT, then
// "*** more errors" for each one after.
void region_print_mismatches(Report* pReport, const FlashVerifyResult* pMismatches);

// The erase-block layout of the simulated flash: up to four regions of
// uniform blocks, laid end to end from address 0 upwards, as the CFI query
// table lists them.  A uniform flash is one region; a part with parameter
// blocks has a region of small blocks at its start ("bottom") or at its end
// ("top").  The block records, the erase, the lock bits, the device state
// file and the query table all walk this one table.
//
// Every block size is a power of two of at least 2 KiB (settings.cpp checks
// it), so every block starts at a multiple of 2 KiB and a 1 KiB write-buffer
// window never straddles two blocks, aligned to its own size or not.
#pragma once

#include <stdint.h>

#include "flash/flash_regs.h"

#define GEOMETRY_MAX_REGIONS FLASH_CFI_REGION_LIMIT

// Fixed-width fields only: the device state file holds a copy.
typedef struct EraseRegion {
    uint32_t blocks;      // at least 1
    uint32_t block_size;  // bytes
} EraseRegion;

typedef struct FlashGeometry {
    uint32_t region_count;
    EraseRegion regions[GEOMETRY_MAX_REGIONS];  // those past region_count are all 0
} FlashGeometry;

// One erase block: its number (counted from 0 at address 0 across the
// regions), its first byte and its size.
typedef struct FlashBlock {
    uint32_t index;
    uint32_t start;
    uint32_t size;
} FlashBlock;

static inline uint32_t geometry_block_count(const FlashGeometry* pGeometry)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < pGeometry->region_count; i++) count += pGeometry->regions[i].blocks;
    return count;
}

// The block holding `address`; false past the last region, with the index
// then the block count (no block) and the size 0.
static inline bool geometry_find_block(const FlashGeometry* pGeometry, uint32_t address, FlashBlock* pBlock)
{
    uint32_t start = 0, index = 0;
    for (uint32_t i = 0; i < pGeometry->region_count; i++) {
        const EraseRegion* region = &pGeometry->regions[i];
        uint64_t length = (uint64_t)region->blocks * region->block_size;
        if (address - start < length) {
            uint32_t in_region = (address - start) / region->block_size;
            pBlock->index = index + in_region;
            pBlock->start = start + in_region * region->block_size;
            pBlock->size = region->block_size;
            return true;
        }
        start += (uint32_t)length;
        index += region->blocks;
    }
    pBlock->index = index;
    pBlock->start = start;
    pBlock->size = 0;
    return false;
}

// The number of the block holding `address`, or the block count past the
// last region.
static inline uint32_t geometry_block_index(const FlashGeometry* pGeometry, uint32_t address)
{
    FlashBlock block;
    geometry_find_block(pGeometry, address, &block);
    return block.index;
}

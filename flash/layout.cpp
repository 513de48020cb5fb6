// The two regions, the check of a block record and its failure line.
#include "flash/layout.h"

#include "console/console.h"

static const FlashRegion REGION_FAILSAFE = {L"failsafe", L"Failsafe", REGION_FAILSAFE_FIRST, REGION_BYTES};
static const FlashRegion REGION_DEFAULT = {L"default", L"Default", REGION_DEFAULT_FIRST, REGION_BYTES};

void region_choose(int32_t failsafe, FlashRegion* pRegion)
{
    *pRegion = failsafe ? REGION_FAILSAFE : REGION_DEFAULT;
}

uint32_t region_last(const FlashRegion* pRegion)
{
    return pRegion->first + pRegion->bytes - 1u;
}

bool layout_is_erase_block(const FlashCfiInfo* pCfi, uint64_t start, uint64_t size, uint64_t* pCfiStart,
                           uint64_t* pCfiSize)
{
    flash_cfi_block_at(pCfi, start, pCfiStart, pCfiSize);
    return *pCfiStart == start && *pCfiSize == size;
}

// The parts of the rule, in the order the fault is named:
//  - the block must hold the address, or acting on it would act elsewhere;
//  - it must lie wholly inside the region: a block reaching past it would
//    be erased or programmed into the other region;
//  - its start and size must be even, since the flash bus drops address
//    bit 0: an odd start would shift every word by one byte, and a verify
//    reading through the same address could not see it;
//  - for a tool that erases by the record, it must be one erase block of
//    the device.  An erase reaches the whole erase block, which the CFI
//    table describes, whatever the record says: a record smaller than that
//    block would erase its neighbours, which a write may skip as unchanged;
//    a larger one would be erased only in part.
BlockFault layout_check_block(const FlashRegion* pRegion, const FlashCfiInfo* pCfi, BlockRecord* pRecord)
{
    const uint64_t start = pRecord->start;
    const uint64_t size = pRecord->size;
    const uint64_t first = pRegion->first;
    const uint64_t end = first + pRegion->bytes;
    pRecord->cfiStart = 0;
    pRecord->cfiSize = 0;
    if (size == 0 || start > pRecord->address || pRecord->address - start >= size)
        pRecord->fault = BLOCK_MISSES_ADDRESS;
    else if (start < first || start >= end || size > end - start)
        pRecord->fault = BLOCK_OUTSIDE_REGION;
    else if (((start | size) & 1u) != 0)
        pRecord->fault = BLOCK_ODD;
    else if (pCfi != nullptr && !layout_is_erase_block(pCfi, start, size, &pRecord->cfiStart, &pRecord->cfiSize))
        pRecord->fault = BLOCK_NOT_ERASE_BLOCK;
    else
        pRecord->fault = BLOCK_OK;
    return pRecord->fault;
}

BlockFault layout_check_walk_block(const FlashRegion* pRegion, const FlashCfiInfo* pCfi, BlockRecord* pRecord)
{
    if (layout_check_block(pRegion, pCfi, pRecord) == BLOCK_MISSES_ADDRESS)
        return BLOCK_MISSES_ADDRESS;
    if (pRecord->start != pRecord->address || pRecord->size < LAYOUT_MIN_BLOCK_BYTES)
        pRecord->fault = BLOCK_BREAKS_WALK;
    return pRecord->fault;
}

void layout_format_failure(wchar_t* pText, size_t chars, const BlockRecord* pRecord, const wchar_t* pStatusText)
{
    const unsigned long long address = pRecord->address;
    if (pRecord->status != CARD_STATUS_OK) {
        console_format(pText, chars, L"*** Failed to get Flash block information for location 0x%llx: %ls", address,
                       pStatusText);
    } else if (pRecord->fault == BLOCK_NOT_ERASE_BLOCK) {
        console_format(pText, chars,
                       L"*** The block record 0x%llx of 0x%llx bytes disagrees with the CFI geometry, "
                       L"whose block there is 0x%llx of 0x%llx bytes",
                       (unsigned long long)pRecord->start, (unsigned long long)pRecord->size,
                       (unsigned long long)pRecord->cfiStart, (unsigned long long)pRecord->cfiSize);
    } else {
        console_format(pText, chars,
                       L"*** Invalid Flash block information for location 0x%llx: start 0x%llx, size 0x%llx", address,
                       (unsigned long long)pRecord->start, (unsigned long long)pRecord->size);
    }
}

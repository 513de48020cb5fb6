// The programming passes over one 8 MiB region: load the image, erase the
// region block by block, program and verify the image block by block with
// one progress text per step, and give the verdict.
#include "tool/passes.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "console/console.h"
#include "flash/flash.h"
#include "tool/loader.h"
#include "session/card.h"

// Fills *pBlock for the block that holds address; 0, or -1 after printing the
// failure.  The passes need a block that holds the address and has a size,
// and an address plus size that stays below 2^64: with anything else the
// erase pass would not advance or would wrap round into the other region,
// and a chunk would be empty or would run backwards.
static int32_t query_block(uint64_t address, FlashBlockInfo* pBlock)
{
    memset(pBlock, 0, sizeof(*pBlock));
    CardStatus status = CARDLIB_GetFlashBlockInfo(card_handle, CARD_FLASH_DEVICE, address, pBlock);
    if (status != CARD_STATUS_OK) {
        console_print(L"*** Failed to get Flash block information for location 0x%llx: %ls\n",
                (unsigned long long)address, status_text(status));
        return -1;
    }
    if (pBlock->size == 0 || pBlock->start > address || address - pBlock->start >= pBlock->size ||
        pBlock->size > UINT64_MAX - address) {
        console_print(L"*** Invalid Flash block information for location 0x%llx: start 0x%llx, size 0x%llx\n",
                (unsigned long long)address, (unsigned long long)pBlock->start,
                (unsigned long long)pBlock->size);
        return -1;
    }
    return 0;
}

static void show_progress(uint64_t address)
{
    console_print(L"0x%llx\r", (unsigned long long)address);
    fflush(stdout);
}

// Bytes from address to the end of its block, at most remaining.  The
// distance is taken in 64 bits: it equals the 32-bit block start + size -
// address for every block under 4 GiB, and a larger block can neither yield
// an empty chunk nor cut one short.
static uint32_t chunk_length(const FlashBlockInfo* pBlock, uint64_t address, uint32_t remaining)
{
    uint64_t toBlockEnd = pBlock->start + pBlock->size - address;
    return toBlockEnd < remaining ? (uint32_t)toBlockEnd : remaining;
}

static int32_t erase_region(uint32_t first, uint32_t last)
{
    FlashBlockInfo block;
    for (uint64_t address = first; address < last; address += block.size) {
        if (query_block(address, &block) != 0)
            return -1;
        show_progress(address);
        flash_erase_block((uint32_t)address);  // a failure shows up in the verify pass
    }
    return 0;
}

// Program (verify == 0) or verify the image from the region's first byte on,
// one chunk per block; adds the data errors of a verify to *pErrors.
static int32_t step_image(uint32_t first, const uint8_t* pImage, uint32_t length, int verify,
                          uint64_t* pErrors)
{
    uint64_t address = first;
    const uint8_t* pData = pImage;
    uint32_t remaining = length;
    FlashBlockInfo block;
    while (remaining != 0) {
        if (query_block(address, &block) != 0)
            return -1;
        show_progress(address);
        uint32_t chunk = chunk_length(&block, address, remaining);
        // A failed chunk is not acted on here: it shows as data errors in
        // the verify pass.
        if (verify)
            flash_verify((uint32_t)address, pData, chunk, pErrors);
        else
            flash_program(pData, (uint32_t)block.start, (uint32_t)address, chunk);
        pData += chunk;
        address += chunk;
        remaining -= chunk;
    }
    return 0;
}

int32_t write_image(int32_t failsafe, const wchar_t* pPath, uint8_t** ppImage, uint32_t* pImageLength)
{
    uint32_t first = failsafe ? REGION_FAILSAFE_FIRST : REGION_DEFAULT_FIRST;
    uint32_t last = first + REGION_BYTES - 1u;

    uint8_t* pImage = nullptr;
    uint32_t length = 0;
    CardStatus status = load_bitstream(pPath, &pImage, &length);
    if (status != CARD_STATUS_OK) {
        console_print(L"*** Failed to load bitstream %ls: %ls\n", pPath, status_text(status));
        return -1;
    }
    *ppImage = pImage;
    *pImageLength = length;

    // The erase pass covers exactly the region; a longer image would be
    // programmed into the neighbouring region, which was never erased.
    if (length > REGION_BYTES) {
        console_print(L"*** Image of %lu bytes does not fit the %lu-byte region\n", (unsigned long)length,
                (unsigned long)REGION_BYTES);
        return -1;
    }

    flash_preamble();

    console_print(L"Erasing Flash 0x%lx - 0x%lx...\n", (unsigned long)first, (unsigned long)last);
    if (erase_region(first, last) != 0)
        return -1;

    uint32_t rangeEnd = first + length - 1u;  // one below first for an empty image
    console_print(L"Programming Flash 0x%lx - 0x%lx...\n", (unsigned long)first, (unsigned long)rangeEnd);
    if (step_image(first, pImage, length, 0, nullptr) != 0)
        return -1;

    console_print(L"Verifying Flash 0x%lx - 0x%lx...\n", (unsigned long)first, (unsigned long)rangeEnd);
    uint64_t errors = 0;
    if (step_image(first, pImage, length, 1, &errors) != 0)
        return -1;

    if (errors != 0) {
        console_print(L"*** FAILED with 0x%llx data error(s)\n", (unsigned long long)errors);
        return -1;
    }
    console_print(L"PASSED             \n");
    return 0;
}

// The programming passes over one 8 MiB region: load the image, erase the
// region block by block, program and verify the image block by block with
// one progress text per step, and give the verdict.
#include "vkrflash/passes.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "console/console.h"
#include "console/visible.h"
#include "flash/device.h"
#include "flash/layout.h"
#include "image/image_file.h"
#include "session/block_query.h"
#include "session/card.h"
#include "session/interrupt.h"
#include "vkrflash/report.h"

// The flash and the region a run works on, and how it reports.
struct Passes {
    const FlashDevice* pDevice;
    const FlashRegion* pRegion;
    uint32_t last;
    int report;
};

// What a pass does at each step, for its progress and interruption lines.
enum PassKind { PASS_ERASE, PASS_PROGRAM, PASS_VERIFY };

static const wchar_t* const PASS_VERBS[] = {L"erasing", L"programming", L"verifying"};

// Fills *pBlock for the block that holds address; 0, or -1 after printing the
// failure.  The passes act only on a block that the layout's rule allows
// for the region.
static int32_t query_block(const Passes* pPasses, uint64_t address, FlashBlockInfo* pBlock)
{
    memset(pBlock, 0, sizeof(*pBlock));
    BlockRecord record;
    const bool usable = block_query(pPasses->pRegion, nullptr, address, BLOCK_QUERY_PASS, &record);
    pBlock->start = record.start;
    pBlock->size = record.size;
    if (usable)
        return 0;
    wchar_t line[LAYOUT_LINE_CHARS];
    block_query_failure(&record, line, LAYOUT_LINE_CHARS);
    console_print(L"%ls\n", line);
    return -1;
}

// The start of every step: -1 after printing the line for an interruption
// that was requested while the previous block's sequence ran to its end.
static int32_t begin_step(const Passes* pPasses, PassKind pass, uint64_t address)
{
    if (!interrupt_requested())
        return 0;
    console_print(L"*** Interrupted before %ls 0x%llx: region 0x%lx - 0x%lx is incomplete\n", PASS_VERBS[pass],
                  (unsigned long long)address, (unsigned long)pPasses->pRegion->first, (unsigned long)pPasses->last);
    return -1;
}

static void show_progress(const Passes* pPasses, uint64_t address)
{
    if (pPasses->report == REGION_REPORT_QUIET)
        return;
    console_print(L"0x%llx\r", (unsigned long long)address);
    fflush(stdout);
}

// Bytes from address to the end of its block, at most remaining.  The block
// lies inside the region, so the distance is below 2^32.
static uint32_t chunk_length(const FlashBlockInfo* pBlock, uint64_t address, uint32_t remaining)
{
    uint64_t toBlockEnd = pBlock->start + pBlock->size - address;
    return toBlockEnd < remaining ? (uint32_t)toBlockEnd : remaining;
}

// Erases the region block by block.  A failed erase of a block that holds
// image bytes shows up in the verify pass; one of a block that lies wholly
// beyond the image's end is never read back, so it is counted in
// *pUnverified for the verdict.
static int32_t erase_region(const Passes* pPasses, uint32_t length, uint32_t* pUnverified)
{
    const uint64_t imageEnd = (uint64_t)pPasses->pRegion->first + length;
    FlashBlockInfo block;
    *pUnverified = 0;
    for (uint64_t address = pPasses->pRegion->first; address < pPasses->last; address += block.size) {
        if (begin_step(pPasses, PASS_ERASE, address) != 0 || query_block(pPasses, address, &block) != 0)
            return -1;
        show_progress(pPasses, address);
        const FlashResult result = flash_erase_block(pPasses->pDevice, (uint32_t)address);
        vkrflash_print_flash_failure(&result);
        if (result.failure != FLASH_OK && block.start >= imageEnd)
            (*pUnverified)++;
    }
    return 0;
}

// Program or verify the image from the region's first byte on, one chunk
// per block; adds the data errors of a verify to *pErrors.
static int32_t step_image(const Passes* pPasses, PassKind pass, const uint8_t* pImage, uint32_t length,
                          uint64_t* pErrors)
{
    uint64_t address = pPasses->pRegion->first;
    const uint8_t* pData = pImage;
    uint32_t remaining = length;
    FlashBlockInfo block;
    while (remaining != 0) {
        if (begin_step(pPasses, pass, address) != 0 || query_block(pPasses, address, &block) != 0)
            return -1;
        show_progress(pPasses, address);
        uint32_t chunk = chunk_length(&block, address, remaining);
        // A failed chunk is not acted on here: it shows as data errors in
        // the verify pass.
        if (pass == PASS_VERIFY) {
            FlashVerifyResult verify;
            flash_verify(pPasses->pDevice, (uint32_t)address, pData, chunk, &verify);
            vkrflash_print_mismatches(&verify);
            *pErrors += verify.mismatches;
        } else {
            const FlashResult result = flash_program(pPasses->pDevice, pData, (uint32_t)block.start, (uint32_t)address, chunk);
            vkrflash_print_flash_failure(&result);
        }
        pData += chunk;
        address += chunk;
        remaining -= chunk;
    }
    return 0;
}

int32_t program_region(const FlashDevice* pDevice, const FlashRegion* pRegion, const uint8_t* pImage,
                       uint32_t length, int report, uint64_t* pErrors)
{
    const uint32_t first = pRegion->first;
    const Passes passes = {pDevice, pRegion, region_last(pRegion), report};
    const int loud = report != REGION_REPORT_QUIET;

    if (interrupt_requested()) {
        console_print(L"*** Interrupted before the flash was touched\n");
        return -1;
    }
    flash_preamble();

    if (loud)
        console_print(L"Erasing Flash 0x%lx - 0x%lx...\n", (unsigned long)first, (unsigned long)passes.last);
    uint32_t unverifiedBlocks = 0;
    if (erase_region(&passes, length, &unverifiedBlocks) != 0)
        return -1;

    uint32_t rangeEnd = first + length - 1u;  // one below first for an empty image
    if (loud)
        console_print(L"Programming Flash 0x%lx - 0x%lx...\n", (unsigned long)first, (unsigned long)rangeEnd);
    if (step_image(&passes, PASS_PROGRAM, pImage, length, nullptr) != 0)
        return -1;

    if (loud)
        console_print(L"Verifying Flash 0x%lx - 0x%lx...\n", (unsigned long)first, (unsigned long)rangeEnd);
    uint64_t errors = 0;
    if (step_image(&passes, PASS_VERIFY, pImage, length, &errors) != 0)
        return -1;
    if (pErrors != nullptr)
        *pErrors += errors;

    // Data errors and failed erases that the verify pass cannot see are both
    // failures; when both occur, both lines are printed.
    if (errors != 0)
        console_print(L"*** FAILED with 0x%llx data error(s)\n", (unsigned long long)errors);
    if (unverifiedBlocks != 0)
        console_print(L"*** FAILED: the erase of 0x%lx block(s) beyond the image failed\n",
                      (unsigned long)unverifiedBlocks);
    if (errors != 0 || unverifiedBlocks != 0)
        return -1;
    if (loud)
        console_print(L"PASSED             \n");
    return 0;
}

// The card is asked for its information before the file is opened, so that
// a card that gives none fails the run before any file is read; a failure
// there fails the load.  The file's size is
// checked against the region before anything is allocated or read: an
// image that does not fit is refused at once.
int32_t load_region_image(const wchar_t* pPath, uint8_t** ppImage, uint32_t* pImageLength)
{
    CardInfo info;
    memset(&info, 0, sizeof(info));
    ImageLoad load;
    memset(&load, 0, sizeof(load));
    load.status = CARDLIB_GetCardInfo(card_handle, &info);
    ImageLoadResult result = IMAGE_FAILED;
    if (load.status == CARD_STATUS_OK)
        result = image_load(pPath, REGION_BYTES, &load);
    if (result == IMAGE_TOO_LARGE) {
        console_print(L"*** Image of %llu bytes does not fit the %lu-byte region\n",
                      (unsigned long long)load.fileSize, (unsigned long)REGION_BYTES);
        return -1;
    }
    if (result != IMAGE_LOADED) {
        // A control character in the path would overwrite or break the line.
        wchar_t* pShown = visible_copy(pPath);
        console_print(L"*** Failed to load bitstream %ls: %ls\n", pShown != nullptr ? pShown : pPath,
                      status_text(load.status));
        free(pShown);
        return -1;
    }
    *ppImage = load.pBytes;
    *pImageLength = load.length;
    return 0;
}

int32_t write_image(const FlashDevice* pDevice, int32_t failsafe, const wchar_t* pPath, uint8_t** ppImage,
                    uint32_t* pImageLength)
{
    FlashRegion region;
    region_choose(failsafe, &region);
    if (load_region_image(pPath, ppImage, pImageLength) != 0)
        return -1;
    return program_region(pDevice, &region, *ppImage, *pImageLength, REGION_REPORT_ALL, nullptr);
}

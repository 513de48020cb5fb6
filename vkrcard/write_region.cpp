// The block layout, the compare and the steps of a write on the open card.
#include "vkrcard/write_region.h"

#include "console/console.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/identify.h"
#include "session/interrupt.h"
#include "vkrcard/flash_words.h"
#include "vkrcard/progress.h"
#include "vkrcard/region.h"
#include "vkrcard/report.h"

int32_t region_read_layout(Report* pReport, const FlashRegion* pRegion, WritePlan* pPlan)
{
    FlashCfiTable table;
    flash_read_cfi(0, &table);
    FlashCfiInfo cfi;
    if (flash_decode_cfi(&table, &cfi) != 0) {
        report_print(pReport, L"*** The flash gave no CFI query table, so its erase blocks are not known\n");
        return -1;
    }
    std::vector<RegionBlock> blocks;
    if (region_walk_blocks(pReport, pRegion, &cfi, &blocks) != 0)
        return -1;
    for (const RegionBlock& block : blocks)
        plan_add_block(pPlan, block.start, block.size);
    return 0;
}

// What the region holds when a write stops with steps steps made.  In a
// plan that programs, the first step erased the head and the last one
// programs the sync word's block, so until that last step the region holds
// no sync word.
static const wchar_t* region_state(const WritePlan* pPlan, size_t steps)
{
    if (steps == 0) {
        return L"nothing was changed";
    }
    if (pPlan->programs == 0) {
        return L"the region is partly erased";
    }
    if (steps < pPlan->steps.size()) {
        return L"the region holds no sync word and will not boot until it is written again";
    }
    return L"the region's image is incomplete; write it again";
}

static bool stop_on_interruption(Report* pReport, const WritePlan* pPlan, size_t step, const wchar_t* doing,
                                 uint32_t block, Progress* pProgress, WriteResult* pResult)
{
    if (!interrupt_requested()) {
        return false;
    }
    progress_end(pProgress);
    report_print(pReport, L"*** Interrupted before %ls block 0x%lx: %ls\n", doing, (unsigned long)block,
                 region_state(pPlan, step));
    pResult->end = WRITE_END_INTERRUPTED;
    pResult->stopped_block = block;
    return true;
}

WriteEnd region_compare(Report* pReport, WritePlan* pPlan, const uint8_t* image, Progress* pProgress,
                        WriteResult* pResult)
{
    *pResult = WriteResult{};
    for (size_t i = 0; i < pPlan->blocks.size(); i++) {
        PlanBlock* pBlock = &pPlan->blocks[i];
        if (stop_on_interruption(pReport, pPlan, 0, L"comparing", pBlock->start, pProgress, pResult)) {
            return pResult->end;
        }
        progress_update(pProgress, i);
        flash_write_word(pBlock->start, FLASH_CMD_READ_ARRAY);
        pResult->words_compared += plan_compare_block(pBlock, image, pPlan->image_length, flash_read_word);
    }
    progress_end(pProgress);
    pResult->end = WRITE_END_DONE;
    return pResult->end;
}

// Programs the block's image bytes and reads them back, range by range, so
// that the sync word's range is programmed only after the rest of its block
// read back equal; false after a failure or data errors, with pResult
// saying which, and *pLastReached whether the block's last range was
// begun.
static bool program_block(const WritePlan* pPlan, const PlanBlock* pBlock, const uint8_t* image, bool has_sync,
                          uint32_t sync_offset, WriteResult* pResult, bool* pLastReached)
{
    PlanRange ranges[2];
    const uint32_t n = plan_program_ranges(pBlock, has_sync, sync_offset, ranges);
    for (uint32_t i = 0; i < n; i++) {
        *pLastReached = i + 1 == n;
        const uint32_t address = pPlan->region_first + ranges[i].offset;
        pResult->flash = flash_program(image + ranges[i].offset, pBlock->start, address, ranges[i].count);
        if (pResult->flash.failure != FLASH_OK) {
            pResult->end = WRITE_END_FLASH_FAILED;
            return false;
        }
        flash_verify(address, image + ranges[i].offset, ranges[i].count, &pResult->readback);
        if (pResult->readback.mismatches != 0) {
            pResult->data_errors += pResult->readback.mismatches;
            pResult->end = WRITE_END_DATA_ERRORS;
            return false;
        }
    }
    return true;
}

WriteEnd region_carry_out(Report* pReport, const WritePlan* pPlan, const uint8_t* image, bool has_sync,
                          uint32_t sync_offset, Progress* pProgress, WriteResult* pResult)
{
    for (size_t i = 0; i < pPlan->steps.size(); i++) {
        const PlanStep& step = pPlan->steps[i];
        const PlanBlock* pBlock = &pPlan->blocks[step.block];
        const bool erase = step.kind == PLAN_STEP_ERASE;
        const wchar_t* doing = erase ? L"erasing" : L"programming";
        if (stop_on_interruption(pReport, pPlan, i, doing, pBlock->start, pProgress, pResult)) {
            return pResult->end;
        }
        progress_update(pProgress, i);
        bool ok = true;
        bool lastReached = true;
        if (erase) {
            pResult->flash = flash_erase_block(pBlock->start);
            ok = pResult->flash.failure == FLASH_OK;
            if (!ok) {
                pResult->end = WRITE_END_FLASH_FAILED;
            }
            pResult->erased += ok;
        } else {
            ok = program_block(pPlan, pBlock, image, has_sync, sync_offset, pResult, &lastReached);
            pResult->programmed += ok;
        }
        if (!ok) {
            progress_end(pProgress);
            pResult->stopped_block = pBlock->start;
            // The last step stopped before its sync word's range leaves the
            // region as any earlier step does.
            const wchar_t* pState = region_state(pPlan, lastReached ? i + 1 : i);
            if (pResult->end == WRITE_END_DATA_ERRORS) {
                region_print_mismatches(pReport, &pResult->readback);
                report_print(pReport, L"*** Stopped at block 0x%lx, as it read back differently: %ls\n",
                             (unsigned long)pBlock->start, pState);
            } else {
                wchar_t words[FLASH_WORDS_TEXT_CHARS];
                flash_failure_words(&pResult->flash, words, FLASH_WORDS_TEXT_CHARS);
                report_print(pReport, L"*** Stopped at block 0x%lx, as its %ls failed: %ls; %ls\n",
                             (unsigned long)pBlock->start, erase ? L"erase" : L"programming", words, pState);
            }
            return pResult->end;
        }
    }
    progress_end(pProgress);
    pResult->end = WRITE_END_DONE;
    return pResult->end;
}

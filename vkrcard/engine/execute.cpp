// The steps of a plan, each read back, and the state of a stop.
#include "vkrcard/engine/execute.h"

#include "flash/device.h"
#include "flash/flash.h"
#include "flash/wait.h"
#include "vkrcard/card/region.h"

// A stop before the block at start, while doing activity, leaving state.
static void stop_at(ChangeResult* pResult, WriteEnd end, WriteActivity activity, uint32_t start, RegionState state)
{
    pResult->end = end;
    pResult->activity = activity;
    pResult->stopped_block = start;
    pResult->state = state;
}

// Programs one range of image bytes of the block and reads it back.
static WriteEnd program_range(const FlashDevice* pDevice, const WritePlan* pPlan, const PlanBlock* pBlock, const uint8_t* image,
                              const PlanRange* pRange, ChangeResult* pResult)
{
    const uint32_t address = pPlan->region_first + pRange->offset;
    pResult->changed = true;
    pResult->flash = flash_program(pDevice, image + pRange->offset, pBlock->start, address, pRange->count);
    if (pResult->flash.failure != FLASH_OK)
        return WRITE_END_FLASH_FAILED;
    flash_verify(pDevice, address, image + pRange->offset, pRange->count, &pResult->readback);
    if (pResult->readback.mismatches != 0) {
        pResult->data_errors += pResult->readback.mismatches;
        return WRITE_END_DATA_ERRORS;
    }
    return WRITE_END_DONE;
}

// Reads the words of [address, end) back, stopping at the first that is
// not blank: WRITE_END_NOT_BLANK with that word, else WRITE_END_DONE.
static WriteEnd read_back_blank(const FlashDevice* pDevice, uint32_t address, uint32_t end, ChangeResult* pResult)
{
    if (address >= end)
        return WRITE_END_DONE;
    flash_enter_read_array(pDevice, address);
    for (; address < end; address += 2) {
        const uint16_t word = flash_read_word(address);
        if (word != 0xFFFFu) {
            pResult->not_blank_address = address;
            pResult->not_blank_word = word;
            return WRITE_END_NOT_BLANK;
        }
    }
    return WRITE_END_DONE;
}

// Erases the block and reads back blank the part of it that the image does
// not cover (the whole of a block after the image's end); the image bytes
// are read back when they are programmed, and the head's erase is checked
// by the read-back of the first 4 KiB.  The part starts on an even offset:
// a block's image bytes are an even count but at the image's end, whose
// last word the program writes whole.
static WriteEnd erase_block(const FlashDevice* pDevice, const PlanBlock* pBlock, ChangeResult* pResult)
{
    pResult->changed = true;
    pResult->head_clear = pResult->head_clear && !pBlock->head;
    pResult->flash = flash_erase_block(pDevice, pBlock->start);
    if (pResult->flash.failure != FLASH_OK)
        return WRITE_END_FLASH_FAILED;
    const uint32_t covered = (pBlock->image_count + 1u) & ~1u;
    const WriteEnd end = read_back_blank(pDevice, pBlock->start + covered, pBlock->start + pBlock->size, pResult);
    if (end == WRITE_END_DONE)
        pResult->erased++;
    return end;
}

// The head read back after its blocks were erased: it must hold no sync
// word before any other block is touched.
static WriteEnd check_head(const FlashDevice* pDevice, const WritePlan* pPlan, ChangeResult* pResult)
{
    uint32_t offset = 0;
    if (region_head_sync_word(pDevice, pPlan->region_first, &offset))
        return WRITE_END_SYNC_LEFT;
    pResult->head_clear = true;
    return WRITE_END_DONE;
}

// The block's image bytes but the sync word's words, range by range.
static WriteEnd program_block(const FlashDevice* pDevice, const WritePlan* pPlan, const PlanBlock* pBlock, const uint8_t* image,
                              ChangeResult* pResult)
{
    PlanRange ranges[2];
    const uint32_t n = plan_program_ranges(pPlan, pBlock, ranges);
    for (uint32_t i = 0; i < n; i++) {
        const WriteEnd end = program_range(pDevice, pPlan, pBlock, image, &ranges[i], pResult);
        if (end != WRITE_END_DONE)
            return end;
    }
    if (!pBlock->holds_sync)
        pResult->programmed++;
    return WRITE_END_DONE;
}

// The sync word's words, in each block that holds some, from the first;
// *pStopped becomes the block where it stopped.  Each such block counts as
// programmed once its part is read back.
static WriteEnd program_sync_word(const FlashDevice* pDevice, const WritePlan* pPlan, size_t first, const uint8_t* image, ChangeResult* pResult,
                                  uint32_t* pStopped)
{
    pResult->head_clear = false;
    for (size_t i = first; i < pPlan->blocks.size() && pPlan->blocks[i].holds_sync; i++) {
        const PlanBlock* pBlock = &pPlan->blocks[i];
        PlanRange range;
        *pStopped = pBlock->start;
        if (plan_sync_range(pPlan, pBlock, &range) == 0)
            continue;
        const WriteEnd end = program_range(pDevice, pPlan, pBlock, image, &range, pResult);
        if (end != WRITE_END_DONE)
            return end;
        pResult->programmed++;
    }
    return WRITE_END_DONE;
}

// What the region holds after a stop, from a read of its head; with the
// flash left busy by a wait that gave up nothing more is sent, and only a
// head read back with no sync word since the last change to it is known.
static void read_stop_state(const FlashDevice* pDevice, const WritePlan* pPlan, ChangeResult* pResult)
{
    const RegionState noSync = pPlan->programs ? REGION_NO_SYNC_WORD : REGION_PARTLY_ERASED;
    pResult->state_sync_offset = 0;
    if (!pResult->changed) {
        pResult->state = REGION_UNCHANGED;
    } else if (pResult->end == WRITE_END_FLASH_FAILED && flash_wait_left_busy(&pResult->flash)) {
        pResult->state = pResult->head_clear ? noSync : REGION_NOT_KNOWN;
    } else if (region_head_sync_word(pDevice, pPlan->region_first, &pResult->state_sync_offset)) {
        pResult->state = REGION_SYNC_WORD;
    } else {
        pResult->state = noSync;
    }
}

void execute_plan(const FlashDevice* pDevice, const WritePlan* pPlan, const uint8_t* image, const StepGate* pGate, ChangeResult* pResult)
{
    for (size_t i = 0; i < pPlan->steps.size(); i++) {
        const PlanStep& step = pPlan->steps[i];
        const PlanBlock* pBlock = &pPlan->blocks[step.block];
        const bool erasing = step.kind == PLAN_STEP_ERASE || step.kind == PLAN_STEP_CHECK_HEAD;
        const WriteActivity activity = erasing ? WRITE_ERASING : WRITE_PROGRAMMING;
        uint32_t stopped = pBlock->start;
        WriteEnd end = WRITE_END_INTERRUPTED;
        // The head's read-back follows its erases at once.
        if (step.kind == PLAN_STEP_CHECK_HEAD || pGate->pass(pGate->pContext, i)) {
            switch (step.kind) {
            case PLAN_STEP_ERASE: end = erase_block(pDevice, pBlock, pResult); break;
            case PLAN_STEP_CHECK_HEAD: end = check_head(pDevice, pPlan, pResult); break;
            case PLAN_STEP_PROGRAM: end = program_block(pDevice, pPlan, pBlock, image, pResult); break;
            case PLAN_STEP_PROGRAM_SYNC: end = program_sync_word(pDevice, pPlan, step.block, image, pResult, &stopped); break;
            }
        }
        if (end != WRITE_END_DONE) {
            stop_at(pResult, end, activity, stopped, REGION_UNCHANGED);
            read_stop_state(pDevice, pPlan, pResult);
            return;
        }
    }
    pResult->end = WRITE_END_DONE;
}

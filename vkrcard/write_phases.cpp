// The survey and execute phases of a write on the open card, and the line
// of a stop.
#include "vkrcard/write_phases.h"

#include <vector>

#include "console/console.h"
#include "flash/device.h"
#include "flash/flash.h"
#include "flash/wait.h"
#include "session/interrupt.h"
#include "bitstream/sync.h"
#include "vkrcard/flash_words.h"
#include "vkrcard/progress.h"
#include "vkrcard/region.h"
#include "vkrcard/report.h"

static bool pass_unless_interrupted(void* pContext, size_t done)
{
    if (interrupt_requested())
        return false;
    progress_update((Progress*)pContext, done);
    return true;
}

StepGate write_progress_gate(Progress* pProgress)
{
    return StepGate{pass_unless_interrupted, pProgress};
}

int32_t survey_layout(const FlashDevice* pDevice, Report* pReport, const FlashRegion* pRegion, WritePlan* pPlan)
{
    if (!pDevice->has_cfi) {
        report_print(pReport, L"*** The flash gave no CFI query table, so its erase blocks are not known\n");
        return -1;
    }
    std::vector<RegionBlock> blocks;
    if (region_walk_blocks(pReport, pRegion, &pDevice->cfi, &blocks) != 0)
        return -1;
    for (const RegionBlock& block : blocks)
        plan_add_block(pPlan, block.start, block.size);
    return 0;
}

// Reads the 4 KiB from first and finds the sync word in them.
static bool head_sync_word(const FlashDevice* pDevice, uint32_t first, uint32_t* pOffset)
{
    uint8_t head[BITSTREAM_HEAD_BYTES];
    flash_read_range(pDevice, first, head, sizeof(head));
    return bitstream_find_sync_word(head, sizeof(head), pOffset);
}

bool survey_region_head(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize,
                        uint32_t* pOffset)
{
    if ((uint64_t)pRegion->first + pRegion->bytes > flashSize)
        return false;
    return head_sync_word(pDevice, pRegion->first, pOffset);
}

// A stop before the block at start, while doing activity, leaving state.
static void stop_at(WriteResult* pResult, WriteEnd end, WriteActivity activity, uint32_t start, RegionState state)
{
    pResult->end = end;
    pResult->activity = activity;
    pResult->stopped_block = start;
    pResult->state = state;
}

void survey_compare(const FlashDevice* pDevice, WritePlan* pPlan, const uint8_t* image, const StepGate* pGate,
                    WriteResult* pResult)
{
    for (size_t i = 0; i < pPlan->blocks.size(); i++) {
        PlanBlock* pBlock = &pPlan->blocks[i];
        if (!pGate->pass(pGate->pContext, i)) {
            stop_at(pResult, WRITE_END_INTERRUPTED, WRITE_COMPARING, pBlock->start, REGION_UNCHANGED);
            return;
        }
        flash_enter_read_array(pDevice, pBlock->start);
        pResult->words_compared += plan_compare_block(pBlock, image, pPlan->image_length, flash_read_word);
    }
    pResult->end = WRITE_END_DONE;
}

// Programs one range of image bytes of the block and reads it back.
static WriteEnd program_range(const FlashDevice* pDevice, const WritePlan* pPlan, const PlanBlock* pBlock,
                              const uint8_t* image, const PlanRange* pRange, WriteResult* pResult)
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
static WriteEnd read_back_blank(const FlashDevice* pDevice, uint32_t address, uint32_t end, WriteResult* pResult)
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
static WriteEnd erase_block(const FlashDevice* pDevice, const PlanBlock* pBlock, WriteResult* pResult)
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
static WriteEnd check_head(const FlashDevice* pDevice, const WritePlan* pPlan, WriteResult* pResult)
{
    uint32_t offset = 0;
    if (head_sync_word(pDevice, pPlan->region_first, &offset))
        return WRITE_END_SYNC_LEFT;
    pResult->head_clear = true;
    return WRITE_END_DONE;
}

// The block's image bytes but the sync word's words, range by range.
static WriteEnd program_block(const FlashDevice* pDevice, const WritePlan* pPlan, const PlanBlock* pBlock,
                              const uint8_t* image, WriteResult* pResult)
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
static WriteEnd program_sync_word(const FlashDevice* pDevice, const WritePlan* pPlan, size_t first,
                                  const uint8_t* image, WriteResult* pResult, uint32_t* pStopped)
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
static void read_stop_state(const FlashDevice* pDevice, const WritePlan* pPlan, WriteResult* pResult)
{
    const RegionState noSync = pPlan->programs ? REGION_NO_SYNC_WORD : REGION_PARTLY_ERASED;
    pResult->state_sync_offset = 0;
    if (!pResult->changed) {
        pResult->state = REGION_UNCHANGED;
    } else if (pResult->end == WRITE_END_FLASH_FAILED && flash_wait_left_busy(&pResult->flash)) {
        pResult->state = pResult->head_clear ? noSync : REGION_NOT_KNOWN;
    } else if (head_sync_word(pDevice, pPlan->region_first, &pResult->state_sync_offset)) {
        pResult->state = REGION_SYNC_WORD;
    } else {
        pResult->state = noSync;
    }
}

void execute_plan(const FlashDevice* pDevice, const WritePlan* pPlan, const uint8_t* image, const StepGate* pGate,
                  WriteResult* pResult)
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
            case PLAN_STEP_PROGRAM_SYNC:
                end = program_sync_word(pDevice, pPlan, step.block, image, pResult, &stopped);
                break;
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

#define STATE_WORDS_CHARS 160

static void state_words(const WriteResult* pResult, wchar_t* pText, size_t chars)
{
    switch (pResult->state) {
    case REGION_UNCHANGED:
        console_format(pText, chars, L"nothing was changed");
        break;
    case REGION_PARTLY_ERASED:
        console_format(pText, chars, L"the region is partly erased");
        break;
    case REGION_NO_SYNC_WORD:
        console_format(pText, chars, L"the region holds no sync word and will not boot until it is written again");
        break;
    case REGION_SYNC_WORD:
        console_format(pText, chars,
                       L"the region holds a sync word at offset 0x%lx in front of an image that may be incomplete; "
                       L"write it again",
                       (unsigned long)pResult->state_sync_offset);
        break;
    case REGION_NOT_KNOWN:
        console_format(pText, chars,
                       L"the flash never reported the end of the operation, so what the region holds is not known; "
                       L"write it again");
        break;
    }
}

void write_report_stop(Report* pReport, const WriteResult* pResult)
{
    static const wchar_t* const DOING[] = {L"comparing", L"erasing", L"programming"};
    const unsigned long block = pResult->stopped_block;
    wchar_t pState[STATE_WORDS_CHARS];
    state_words(pResult, pState, STATE_WORDS_CHARS);
    if (pResult->end != WRITE_END_DONE)
        pReport->doc["stopped_at"] = pResult->stopped_block;
    switch (pResult->end) {
    case WRITE_END_DONE:
        break;
    case WRITE_END_INTERRUPTED:
        report_print(pReport, L"*** Interrupted before %ls block 0x%lx: %ls\n", DOING[pResult->activity], block,
                     pState);
        break;
    case WRITE_END_DATA_ERRORS:
        region_print_mismatches(pReport, &pResult->readback);
        report_print(pReport, L"*** Stopped at block 0x%lx, as it read back differently: %ls\n", block, pState);
        break;
    case WRITE_END_NOT_BLANK:
        report_print(pReport, L"*** Stopped at block 0x%lx, as it is not blank after its erase (0x%04lx at 0x%lx): %ls\n",
                     block, (unsigned long)pResult->not_blank_word, (unsigned long)pResult->not_blank_address, pState);
        pReport->doc["not_blank"] = {{"address", pResult->not_blank_address}, {"word", pResult->not_blank_word}};
        break;
    case WRITE_END_SYNC_LEFT:
        report_print(pReport, L"*** Stopped at block 0x%lx, as the region's first 4 KiB still hold a sync word after "
                              L"the head was erased: %ls\n", block, pState);
        break;
    case WRITE_END_FLASH_FAILED: {
        wchar_t words[FLASH_WORDS_TEXT_CHARS];
        flash_failure_words(&pResult->flash, words, FLASH_WORDS_TEXT_CHARS);
        report_print(pReport, L"*** Stopped at block 0x%lx, as its %ls failed: %ls; %ls\n", block,
                     pResult->activity == WRITE_ERASING ? L"erase" : L"programming", words, pState);
        const FlashResult* pFlash = &pResult->flash;
        pReport->doc["flash_failure"] = {{"operation", flash_operation_key(pFlash->operation)},
                                         {"cause", flash_failure_key(pFlash->failure)},
                                         {"status", pFlash->status},
                                         {"address", pFlash->address}};
        break;
    }
    }
}

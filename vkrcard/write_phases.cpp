// The survey and execute phases of a write on the open card, and the line
// of a stop.
#include "vkrcard/write_phases.h"

#include <vector>

#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/identify.h"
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

int32_t survey_layout(Report* pReport, const FlashRegion* pRegion, WritePlan* pPlan)
{
    FlashCfiTable table;
    flash_read_cfi(0, &table);
    FlashCfiInfo cfi;
    if (flash_decode_cfi(&table, &cfi) != 0) {
        report_print(pReport, L"*** The flash gave no CFI query table, so its erase blocks are not known\n");
        return -1;
    }
    flash_wait_by_clock(&cfi);  // the erases and programs wait by the table's maxima
    std::vector<RegionBlock> blocks;
    if (region_walk_blocks(pReport, pRegion, &cfi, &blocks) != 0)
        return -1;
    for (const RegionBlock& block : blocks)
        plan_add_block(pPlan, block.start, block.size);
    return 0;
}

bool survey_other_region(const FlashRegion* pOther, uint64_t flashSize, uint32_t* pOffset)
{
    if ((uint64_t)pOther->first + pOther->bytes > flashSize)
        return false;
    uint8_t head[BITSTREAM_HEAD_BYTES];
    flash_read_range(pOther->first, head, sizeof(head));
    return bitstream_find_sync_word(head, sizeof(head), pOffset);
}

// A stop before the block at start, while doing activity, leaving state.
static void stop_at(WriteResult* pResult, WriteEnd end, WriteActivity activity, uint32_t start, RegionState state)
{
    pResult->end = end;
    pResult->activity = activity;
    pResult->stopped_block = start;
    pResult->state = state;
}

void survey_compare(WritePlan* pPlan, const uint8_t* image, const StepGate* pGate, WriteResult* pResult)
{
    for (size_t i = 0; i < pPlan->blocks.size(); i++) {
        PlanBlock* pBlock = &pPlan->blocks[i];
        if (!pGate->pass(pGate->pContext, i)) {
            stop_at(pResult, WRITE_END_INTERRUPTED, WRITE_COMPARING, pBlock->start, REGION_UNCHANGED);
            return;
        }
        flash_write_word(pBlock->start, FLASH_CMD_READ_ARRAY);
        pResult->words_compared += plan_compare_block(pBlock, image, pPlan->image_length, flash_read_word);
    }
    pResult->end = WRITE_END_DONE;
}

// Programs the block's image bytes and reads them back, range by range.
// WRITE_END_DONE, or the end of the range that failed, with *pLast whether
// that range was the block's last.
static WriteEnd program_block(const WritePlan* pPlan, const PlanBlock* pBlock, const uint8_t* image,
                              WriteResult* pResult, bool* pLast)
{
    PlanRange ranges[2];
    const uint32_t n = plan_program_ranges(pPlan, pBlock, ranges);
    for (uint32_t i = 0; i < n; i++) {
        *pLast = i + 1 == n;
        const uint32_t address = pPlan->region_first + ranges[i].offset;
        pResult->flash = flash_program(image + ranges[i].offset, pBlock->start, address, ranges[i].count);
        if (pResult->flash.failure != FLASH_OK)
            return WRITE_END_FLASH_FAILED;
        flash_verify(address, image + ranges[i].offset, ranges[i].count, &pResult->readback);
        if (pResult->readback.mismatches != 0) {
            pResult->data_errors += pResult->readback.mismatches;
            return WRITE_END_DATA_ERRORS;
        }
    }
    return WRITE_END_DONE;
}

void execute_plan(const WritePlan* pPlan, const uint8_t* image, const StepGate* pGate, WriteResult* pResult)
{
    for (size_t i = 0; i < pPlan->steps.size(); i++) {
        const PlanStep& step = pPlan->steps[i];
        const PlanBlock* pBlock = &pPlan->blocks[step.block];
        const bool erase = step.kind == PLAN_STEP_ERASE;
        const WriteActivity activity = erase ? WRITE_ERASING : WRITE_PROGRAMMING;
        if (!pGate->pass(pGate->pContext, i)) {
            stop_at(pResult, WRITE_END_INTERRUPTED, activity, pBlock->start, step.stopped_before);
            return;
        }
        WriteEnd end = WRITE_END_DONE;
        bool last = true;
        if (erase) {
            pResult->flash = flash_erase_block(pBlock->start);
            if (pResult->flash.failure != FLASH_OK)
                end = WRITE_END_FLASH_FAILED;
            else
                pResult->erased++;
        } else {
            end = program_block(pPlan, pBlock, image, pResult, &last);
            if (end == WRITE_END_DONE)
                pResult->programmed++;
        }
        if (end != WRITE_END_DONE) {
            // A program that failed before its last range, the one with the
            // sync word, leaves the region as it was before the step.
            stop_at(pResult, end, activity, pBlock->start, last ? step.failed : step.stopped_before);
            return;
        }
    }
    pResult->end = WRITE_END_DONE;
}

static const wchar_t* state_words(RegionState state)
{
    switch (state) {
    case REGION_UNCHANGED: return L"nothing was changed";
    case REGION_PARTLY_ERASED: return L"the region is partly erased";
    case REGION_NO_SYNC_WORD: return L"the region holds no sync word and will not boot until it is written again";
    case REGION_INCOMPLETE: return L"the region's image is incomplete; write it again";
    }
    return L"";
}

void write_report_stop(Report* pReport, const WriteResult* pResult)
{
    static const wchar_t* const DOING[] = {L"comparing", L"erasing", L"programming"};
    const unsigned long block = pResult->stopped_block;
    const wchar_t* pState = state_words(pResult->state);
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

// Block layout, comparison and ordering of a write.
#include "vkrcard/write_plan.h"

#include "bitstream/sync.h"

#define ERASED_BYTE 0xFFu

void plan_init(WritePlan* pPlan, uint32_t region_first, uint32_t region_bytes, uint32_t image_length,
               bool has_sync, uint32_t sync_offset)
{
    pPlan->region_first = region_first;
    pPlan->region_bytes = region_bytes;
    pPlan->image_length = image_length;
    pPlan->has_sync = has_sync;
    pPlan->sync_offset = has_sync ? sync_offset : 0;
    pPlan->blocks.clear();
    pPlan->steps.clear();
    pPlan->skipped = 0;
}

void plan_add_block(WritePlan* pPlan, uint32_t start, uint32_t size)
{
    PlanBlock block = {};
    block.start = start;
    block.size = size;
    block.image_offset = start - pPlan->region_first;
    if (block.image_offset < pPlan->image_length) {
        const uint32_t left = pPlan->image_length - block.image_offset;
        block.image_count = left < block.size ? left : block.size;
    }
    block.head = block.image_offset < BITSTREAM_HEAD_BYTES;
    pPlan->blocks.push_back(block);
}

uint16_t plan_expected_word(const uint8_t* image, uint32_t length, uint32_t offset)
{
    const uint32_t high = offset < length ? image[offset] : ERASED_BYTE;
    const uint32_t low = offset + 1 < length ? image[offset + 1] : ERASED_BYTE;
    return (uint16_t)(high << 8 | low);
}

uint32_t plan_compare_block(PlanBlock* pBlock, const uint8_t* image, uint32_t length,
                            uint16_t (*read_word)(uint32_t address))
{
    uint32_t words = 0;
    pBlock->matches = true;
    for (uint32_t offset = 0; offset < pBlock->size; offset += 2) {
        words++;
        if (read_word(pBlock->start + offset) != plan_expected_word(image, length, pBlock->image_offset + offset)) {
            pBlock->matches = false;
            break;
        }
    }
    return words;
}

static void add_step(WritePlan* pPlan, size_t index, PlanStepKind kind)
{
    pPlan->steps.push_back(PlanStep{index, kind, REGION_UNCHANGED, REGION_UNCHANGED});
    if (kind == PLAN_STEP_ERASE) {
        pPlan->blocks[index].erase = true;
    } else {
        pPlan->blocks[index].program = true;
    }
}

// What the region holds if the write stops at each step.  In a plan that
// programs, the first step erases the head and the last one programs the
// sync word's block, so from the first step until the last one has begun
// its sync word the region holds no sync word.
static void set_stop_states(WritePlan* pPlan)
{
    bool programs = false;
    for (const PlanStep& step : pPlan->steps) {
        programs = programs || step.kind == PLAN_STEP_PROGRAM;
    }
    const RegionState changed = programs ? REGION_NO_SYNC_WORD : REGION_PARTLY_ERASED;
    const size_t n = pPlan->steps.size();
    for (size_t i = 0; i < n; i++) {
        pPlan->steps[i].stopped_before = i == 0 ? REGION_UNCHANGED : changed;
        pPlan->steps[i].failed = programs && i + 1 == n ? REGION_INCOMPLETE : changed;
    }
}

static void count_skipped(WritePlan* pPlan)
{
    for (const PlanBlock& block : pPlan->blocks) {
        pPlan->skipped += !block.erase && !block.program;
    }
}

void plan_write(WritePlan* pPlan)
{
    std::vector<PlanBlock>& blocks = pPlan->blocks;
    bool changes = false;
    for (const PlanBlock& block : blocks) {
        changes = changes || !block.matches;
    }

    if (changes) {
        // A head block that holds image bytes is erased even when it
        // matches: it may hold the sync word, which must go before anything
        // else changes.  One after the image's end needs it only if not blank.
        size_t sync_block = blocks.size();
        const uint32_t sync_last = pPlan->sync_offset + BITSTREAM_SYNC_BYTES - 1;
        for (size_t i = 0; i < blocks.size() && blocks[i].head; i++) {
            if (blocks[i].image_count > 0 || !blocks[i].matches) {
                add_step(pPlan, i, PLAN_STEP_ERASE);
            }
            if (pPlan->has_sync && sync_last >= blocks[i].image_offset &&
                sync_last - blocks[i].image_offset < blocks[i].size) {
                sync_block = i;
            }
        }
        for (size_t i = 0; i < blocks.size(); i++) {
            if (blocks[i].head || blocks[i].matches) {
                continue;
            }
            add_step(pPlan, i, PLAN_STEP_ERASE);
            if (blocks[i].image_count > 0) {
                add_step(pPlan, i, PLAN_STEP_PROGRAM);
            }
        }
        for (size_t i = 0; i < blocks.size() && blocks[i].head; i++) {
            if (i != sync_block && blocks[i].image_count > 0) {
                add_step(pPlan, i, PLAN_STEP_PROGRAM);
            }
        }
        if (sync_block < blocks.size()) {
            add_step(pPlan, sync_block, PLAN_STEP_PROGRAM);
        }
    }
    set_stop_states(pPlan);
    count_skipped(pPlan);
}

uint32_t plan_program_ranges(const WritePlan* pPlan, const PlanBlock* pBlock, PlanRange ranges[2])
{
    if (pBlock->image_count == 0) {
        return 0;
    }
    const uint32_t first = pBlock->image_offset;
    const uint32_t end = first + pBlock->image_count;
    // The end of the sync word's last word.
    const uint32_t split = (pPlan->sync_offset + BITSTREAM_SYNC_BYTES + 1u) & ~1u;
    if (!pPlan->has_sync || split <= first || split >= end) {
        ranges[0] = PlanRange{first, pBlock->image_count};
        return 1;
    }
    ranges[0] = PlanRange{split, end - split};
    ranges[1] = PlanRange{first, split - first};
    return 2;
}

void plan_erase_all(WritePlan* pPlan)
{
    for (size_t i = 0; i < pPlan->blocks.size(); i++) {
        add_step(pPlan, i, PLAN_STEP_ERASE);
    }
    set_stop_states(pPlan);
    count_skipped(pPlan);
}

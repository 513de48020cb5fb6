// Block layout, comparison and ordering of a write.
#include "vkrcard/engine/write_plan.h"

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
    pPlan->old_has_sync = false;
    pPlan->old_sync_offset = 0;
    pPlan->blocks.clear();
    pPlan->steps.clear();
    pPlan->skipped = 0;
    pPlan->programs = false;
}

void plan_note_old_sync_word(WritePlan* pPlan, bool found, uint32_t offset)
{
    pPlan->old_has_sync = found;
    pPlan->old_sync_offset = found ? offset : 0;
}

// The image offsets [*pFirst, *pEnd) of the words that hold the sync word,
// cut at the image's end; false for an image without one.
static bool sync_words(const WritePlan* pPlan, uint32_t* pFirst, uint32_t* pEnd)
{
    if (!pPlan->has_sync)
        return false;
    *pFirst = pPlan->sync_offset & ~1u;
    const uint32_t end = (pPlan->sync_offset + BITSTREAM_SYNC_BYTES + 1u) & ~1u;
    *pEnd = end < pPlan->image_length ? end : pPlan->image_length;
    return true;
}

// The overlap of [first, end) with the block's image bytes, as a range.
static bool block_part(const PlanBlock* pBlock, uint32_t first, uint32_t end, PlanRange* pRange)
{
    const uint32_t blockEnd = pBlock->image_offset + pBlock->image_count;
    const uint32_t from = first > pBlock->image_offset ? first : pBlock->image_offset;
    const uint32_t to = end < blockEnd ? end : blockEnd;
    if (from >= to)
        return false;
    *pRange = PlanRange{from, to - from};
    return true;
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
    uint32_t first = 0, end = 0;
    PlanRange part;
    block.holds_sync = sync_words(pPlan, &first, &end) && block_part(&block, first, end, &part);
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
    pPlan->steps.push_back(PlanStep{index, kind});
    if (kind == PLAN_STEP_ERASE) {
        pPlan->blocks[index].erase = true;
    } else if (kind != PLAN_STEP_CHECK_HEAD) {
        pPlan->blocks[index].program = true;
        pPlan->programs = true;
    }
}

static void count_skipped(WritePlan* pPlan)
{
    for (const PlanBlock& block : pPlan->blocks) {
        pPlan->skipped += !block.erase && !block.program;
    }
}

// The head's erases, each head block for which erase says so: first the
// one that holds the old sync word's first byte, so that the first erase
// takes the sync word the card would boot from away; then the others in
// address order; then the read-back of the head.
static void erase_head(WritePlan* pPlan, bool (*erase)(const PlanBlock* pBlock))
{
    const std::vector<PlanBlock>& blocks = pPlan->blocks;
    size_t first = blocks.size();
    for (size_t i = 0; i < blocks.size() && blocks[i].head; i++) {
        const uint32_t offset = pPlan->old_sync_offset;
        if (pPlan->old_has_sync && offset >= blocks[i].image_offset && offset - blocks[i].image_offset < blocks[i].size &&
            erase(&blocks[i])) {
            first = i;
            add_step(pPlan, i, PLAN_STEP_ERASE);
        }
    }
    for (size_t i = 0; i < blocks.size() && blocks[i].head; i++) {
        if (i != first && erase(&blocks[i])) {
            add_step(pPlan, i, PLAN_STEP_ERASE);
        }
    }
    add_step(pPlan, 0, PLAN_STEP_CHECK_HEAD);
}

// A head block that holds image bytes is erased even when it matches: it
// may hold the sync word, which must go before anything else changes.  One
// after the image's end needs it only if not blank.
static bool head_needs_erase(const PlanBlock* pBlock)
{
    return pBlock->image_count > 0 || !pBlock->matches;
}

static bool always(const PlanBlock*)
{
    return true;
}

void plan_write(WritePlan* pPlan)
{
    std::vector<PlanBlock>& blocks = pPlan->blocks;
    bool changes = false;
    for (const PlanBlock& block : blocks) {
        changes = changes || !block.matches;
    }

    if (changes) {
        erase_head(pPlan, head_needs_erase);
        for (size_t i = 0; i < blocks.size(); i++) {
            if (blocks[i].head || blocks[i].matches) {
                continue;
            }
            add_step(pPlan, i, PLAN_STEP_ERASE);
            if (blocks[i].image_count > 0) {
                add_step(pPlan, i, PLAN_STEP_PROGRAM);
            }
        }
        size_t sync_block = blocks.size();
        for (size_t i = 0; i < blocks.size() && blocks[i].head; i++) {
            PlanRange ranges[2];
            if (plan_program_ranges(pPlan, &blocks[i], ranges) > 0) {
                add_step(pPlan, i, PLAN_STEP_PROGRAM);
            }
            if (blocks[i].holds_sync && sync_block == blocks.size()) {
                sync_block = i;
            }
        }
        if (sync_block < blocks.size()) {
            add_step(pPlan, sync_block, PLAN_STEP_PROGRAM_SYNC);
        }
    }
    count_skipped(pPlan);
}

uint32_t plan_program_ranges(const WritePlan* pPlan, const PlanBlock* pBlock, PlanRange ranges[2])
{
    const uint32_t end = pBlock->image_offset + pBlock->image_count;
    uint32_t syncFirst = 0, syncEnd = 0;
    if (!sync_words(pPlan, &syncFirst, &syncEnd)) {
        syncFirst = syncEnd = end;
    }
    uint32_t n = 0;
    n += block_part(pBlock, pBlock->image_offset, syncFirst, &ranges[n]);
    n += block_part(pBlock, syncEnd, end, &ranges[n]);
    return n;
}

uint32_t plan_sync_range(const WritePlan* pPlan, const PlanBlock* pBlock, PlanRange* pRange)
{
    uint32_t first = 0, end = 0;
    return sync_words(pPlan, &first, &end) && block_part(pBlock, first, end, pRange) ? 1 : 0;
}

void plan_erase_all(WritePlan* pPlan)
{
    erase_head(pPlan, always);
    for (size_t i = 0; i < pPlan->blocks.size(); i++) {
        if (!pPlan->blocks[i].head) {
            add_step(pPlan, i, PLAN_STEP_ERASE);
        }
    }
    count_skipped(pPlan);
}

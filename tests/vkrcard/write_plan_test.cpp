// Write plan: the block layout and each block's share of the image, the
// compare that stops at the first difference, and the order of the steps:
// the head erased first and programmed last, the sync word's block last of
// all, blocks after the image made blank.
#include <gtest/gtest.h>

#include <string>

#include "images.h"
#include "vkrcard/engine/write_plan.h"

namespace {

#define FIRST 0x800000u
#define REGION 0x800000u

// A region of uniform blocks.
WritePlan uniform_plan(uint32_t block_size, uint32_t image_length, uint32_t region = REGION, bool has_sync = false,
                       uint32_t sync_offset = 0)
{
    WritePlan plan;
    plan_init(&plan, FIRST, region, image_length, has_sync, sync_offset);
    for (uint32_t offset = 0; offset < region; offset += block_size) {
        plan_add_block(&plan, FIRST + offset, block_size);
    }
    return plan;
}

TEST(WritePlanTest, EachBlockHoldsItsShareOfTheImage)
{
    WritePlan plan;
    plan_init(&plan, FIRST, 0x80000, 0x30000, true, 16);
    plan_add_block(&plan, FIRST, 0x800);
    plan_add_block(&plan, FIRST + 0x800, 0x1F800);
    plan_add_block(&plan, FIRST + 0x20000, 0x40000);
    plan_add_block(&plan, FIRST + 0x60000, 0x20000);

    struct Expected {
        uint32_t offset;
        uint32_t count;
        bool head;
    };
    const Expected expected[] = {
        {0, 0x800, true},
        {0x800, 0x1F800, true},     // starts inside the first 4 KiB
        {0x20000, 0x10000, false},  // the image ends inside it
        {0x60000, 0, false},        // after the image's end
    };
    ASSERT_EQ(plan.blocks.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan.blocks[i].image_offset, expected[i].offset);
        EXPECT_EQ(plan.blocks[i].image_count, expected[i].count);
        EXPECT_EQ(plan.blocks[i].head, expected[i].head);
    }
}

TEST(WritePlanTest, ExpectedWordsAreImageThenErased)
{
    const Bytes image = {0x12, 0x34, 0x56};
    EXPECT_EQ(plan_expected_word(image.data(), 3, 0), 0x1234);
    EXPECT_EQ(plan_expected_word(image.data(), 3, 2), 0x56FF) << "an odd last byte is the high half";
    EXPECT_EQ(plan_expected_word(image.data(), 3, 4), 0xFFFF);
    EXPECT_EQ(plan_expected_word(nullptr, 0, 0), 0xFFFF);
}

// A flash of words that the compare reads through a plain function.
std::vector<uint16_t> flash_words;
uint32_t reads;
uint16_t read_flash(uint32_t address)
{
    reads++;
    return flash_words[(address - FIRST) / 2];
}

TEST(WritePlanTest, CompareStopsAtTheFirstDifference)
{
    const uint32_t block = 0x800;
    const Bytes image = raw_bytes(4, 0x800 + 0x100);  // ends inside block 1
    WritePlan plan = uniform_plan(block, (uint32_t)image.size(), 4 * block);
    flash_words.assign(2 * block, 0xFFFF);
    for (uint32_t offset = 0; offset < 2 * block * 2; offset += 2) {
        flash_words[offset / 2] = plan_expected_word(image.data(), (uint32_t)image.size(), offset);
    }

    struct Case {
        const char* name;
        size_t block;
        long changed_word;  // index in the block of a word made to differ, -1 for none
        bool matches;
        uint32_t words_read;
    };
    const Case cases[] = {
        {"same_block_is_read_whole", 0, -1, true, block / 2},
        {"difference_at_the_start", 0, 0, false, 1},
        {"difference_at_the_end", 0, block / 2 - 1, false, block / 2},
        {"image_then_blank", 1, -1, true, block / 2},
        {"not_blank_after_the_image_end", 1, 0x100, false, 0x100 + 1},
        {"blank_block", 2, -1, true, block / 2},
        {"not_blank_block", 3, 5, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> saved = flash_words;
        if (c.changed_word >= 0) {
            flash_words[c.block * block / 2 + c.changed_word] ^= 0x0100;
        }
        reads = 0;
        PlanBlock* pBlock = &plan.blocks[c.block];
        EXPECT_EQ(plan_compare_block(pBlock, image.data(), (uint32_t)image.size(), read_flash), c.words_read);
        EXPECT_EQ(reads, c.words_read);
        EXPECT_EQ(pBlock->matches, c.matches);
        flash_words = saved;
    }
}

// The steps as text: "E0 C P0 S0" is erase block 0, read back the head,
// program block 0 but its sync word, program the sync word from block 0.
std::string steps_of(const WritePlan& plan)
{
    static const char* const KINDS[] = {"E", "C", "P", "S"};
    std::string text;
    for (const PlanStep& step : plan.steps) {
        text += (text.empty() ? "" : " ") + std::string(KINDS[step.kind]);
        if (step.kind != PLAN_STEP_CHECK_HEAD)
            text += std::to_string(step.block);
    }
    return text;
}

struct OrderCase {
    const char* name;
    uint32_t block_size;
    uint32_t image_length;
    std::string differs;  // one character per block: 'x' differs, '.' matches
    bool has_sync;
    uint32_t sync_offset;
    long old_sync;        // the offset of the sync word the flash holds now, -1 for none
    std::string steps;
    uint32_t skipped;
};

TEST(WritePlanTest, HeadErasedFirstAndSyncWordProgrammedLast)
{
    const uint32_t big = 0x20000, small = 0x800;  // one head block; two head blocks
    const OrderCase cases[] = {
        {"nothing_changed", big, 3 * big, "......", true, 16, 16, "", 6},
        {"one_body_block", big, 3 * big, "..x...", true, 16, 16, "E0 C E2 P2 P0 S0", 4},
        {"only_the_head_block", big, 3 * big, "x.....", true, 16, 16, "E0 C P0 S0", 5},
        {"erased_region_whole_image", big, 6 * big, "xxxxxx", true, 16, -1,
         "E0 C E1 P1 E2 P2 E3 P3 E4 P4 E5 P5 P0 S0", 0},
        {"old_image_after_the_end", big, 2 * big, "..xxx.", true, 16, 16, "E0 C E2 E3 E4 P0 S0", 2},
        {"image_ends_inside_a_block", big, big + 100, ".x....", true, 16, 16, "E0 C E1 P1 P0 S0", 4},
        {"sync_in_the_second_head_block", small, 6 * small, "...x..", true, 0x900, 0x100,
         "E0 E1 C E3 P3 P0 P1 S1", 3},
        // The block with the old sync word goes first, whatever the new one.
        {"old_sync_in_the_second_head_block", small, 6 * small, "...x..", true, 0x100, 0xC00,
         "E1 E0 C E3 P3 P0 P1 S0", 3},
        {"old_sync_across_the_head_blocks", small, 6 * small, "...x..", true, 0x100, 0x7FE,
         "E0 E1 C E3 P3 P0 P1 S0", 3},
        {"sync_across_the_head_blocks", small, 6 * small, "...x..", true, 0x7FE, 0xC00,
         "E1 E0 C E3 P3 P0 P1 S0", 3},
        // Block 1 holds only the sync word's last word: no program of its own.
        {"head_block_holding_only_sync_words", small, small + 2, "x.....", true, 0x7FE, -1, "E0 E1 C P0 S0", 4},
        {"no_sync_word", small, 6 * small, "....x.", false, 0, -1, "E0 E1 C E4 P4 P0 P1", 3},
        {"empty_image_blank_head", small, 0, "..x..x", false, 0, -1, "C E2 E5", 4},
        {"empty_image_dirty_head", small, 0, ".x.x..", false, 0, 0x900, "E1 C E3", 4},
        {"short_image_head_block_after_it", small, 100, "..x...", true, 16, 16, "E0 C E2 P0 S0", 4},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        WritePlan plan = uniform_plan(c.block_size, c.image_length, c.block_size * (uint32_t)c.differs.size(),
                                      c.has_sync, c.sync_offset);
        plan_note_old_sync_word(&plan, c.old_sync >= 0, c.old_sync >= 0 ? (uint32_t)c.old_sync : 0);
        for (size_t i = 0; i < c.differs.size(); i++) {
            plan.blocks[i].matches = c.differs[i] == '.';
        }
        plan_write(&plan);
        EXPECT_EQ(steps_of(plan), c.steps);
        EXPECT_EQ(plan.skipped, c.skipped);
        EXPECT_EQ(plan.programs, c.steps.find('P') != std::string::npos || c.steps.find('S') != std::string::npos);
    }
}

TEST(WritePlanTest, SyncWordWordsProgrammedApart)
{
    struct Case {
        const char* name;
        uint32_t block_size;
        uint32_t image_length;
        size_t block;
        bool has_sync;
        uint32_t sync_offset;
        std::string ranges;  // "offset+count ..." of the block's program, in address order
        std::string sync;    // the block's part of the sync word's words
    };
    const Case cases[] = {
        {"all_but_the_sync_word", 0x20000, 0x40000, 0, true, 16, "0+16 20+131052", "16+4"},
        {"odd_offset_takes_its_words_whole", 0x20000, 0x40000, 0, true, 7, "0+6 12+131060", "6+6"},
        {"image_ends_with_the_sync_word", 0x20000, 20, 0, true, 16, "0+16", "16+4"},
        {"image_ends_inside_the_last_sync_word", 0x20000, 11, 0, true, 7, "0+6", "6+5"},
        {"sync_word_first", 0x20000, 0x40000, 0, true, 0, "4+131068", "0+4"},
        {"other_block", 0x20000, 0x40000, 1, true, 16, "131072+131072", ""},
        {"no_sync_word", 0x20000, 0x40000, 0, false, 16, "0+131072", ""},
        {"after_the_image", 0x20000, 0x20000, 1, true, 16, "", ""},
        {"sync_ends_in_the_next_block", 0x800, 0x2000, 1, true, 0x7FE, "2050+2046", "2048+2"},
        {"sync_starts_in_the_block_before", 0x800, 0x2000, 0, true, 0x7FE, "0+2046", "2046+2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePlan plan = uniform_plan(c.block_size, c.image_length, 4 * c.block_size, c.has_sync, c.sync_offset);
        const PlanBlock* pBlock = &plan.blocks[c.block];
        PlanRange ranges[2];
        const uint32_t n = plan_program_ranges(&plan, pBlock, ranges);
        std::string text;
        for (uint32_t i = 0; i < n; i++) {
            text += (i ? " " : "") + std::to_string(ranges[i].offset) + "+" + std::to_string(ranges[i].count);
        }
        EXPECT_EQ(text, c.ranges);
        PlanRange sync;
        const bool holds = plan_sync_range(&plan, pBlock, &sync) == 1;
        EXPECT_EQ(holds ? std::to_string(sync.offset) + "+" + std::to_string(sync.count) : "", c.sync);
        EXPECT_EQ(pBlock->holds_sync, holds);
    }
}

// The erase command erases every block, the head first as a write does.
TEST(WritePlanTest, EraseAllStartsWithTheHead)
{
    WritePlan erase = uniform_plan(0x20000, 0, 3 * 0x20000);
    plan_note_old_sync_word(&erase, true, 16);
    plan_erase_all(&erase);
    EXPECT_EQ(steps_of(erase), "E0 C E1 E2");
    EXPECT_EQ(erase.skipped, 0u);
    EXPECT_FALSE(erase.programs);

    WritePlan small = uniform_plan(0x800, 0, 4 * 0x800);
    plan_note_old_sync_word(&small, true, 0xC00);
    plan_erase_all(&small);
    EXPECT_EQ(steps_of(small), "E1 E0 C E2 E3");
}

}  // namespace

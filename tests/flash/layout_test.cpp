// The block-layout rule: which records a tool may act on in a region, the
// stricter rule of a walk, the comparison with the CFI geometry, and the
// line that names a record that fails.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "flash/layout.h"

namespace {

// The simulated card's geometry: 16 MiB of 128 KiB erase blocks.
FlashCfiInfo uniform_cfi()
{
    FlashCfiInfo cfi;
    memset(&cfi, 0, sizeof(cfi));
    cfi.regions_read = 1;
    cfi.regions[0].blocks = 128;
    cfi.regions[0].block_size = 0x20000;
    return cfi;
}

BlockRecord record_of(uint64_t address, uint64_t start, uint64_t size)
{
    BlockRecord record;
    // Zeroes the fields not set here too, so that a record which no check has seen holds no
    // leftover fault.
    memset(&record, 0, sizeof(record));
    record.address = address;
    record.status = CARD_STATUS_OK;
    record.start = start;
    record.size = size;
    return record;
}

TEST(LayoutTest, RegionsAreTheTwoHalvesOfTheFirst16MiB)
{
    FlashRegion failsafe, fallback;
    region_choose(1, &failsafe);
    region_choose(0, &fallback);
    EXPECT_EQ(failsafe.first, 0u);
    // region_last is the last byte inside the region, not the end after it: 0x800000 bytes from 0
    // end at 0x7FFFFF.
    EXPECT_EQ(region_last(&failsafe), 0x7FFFFFu);
    EXPECT_EQ(std::wstring(failsafe.pName), L"failsafe");
    EXPECT_EQ(std::wstring(failsafe.pTitle), L"Failsafe");
    EXPECT_EQ(fallback.first, 0x800000u);
    EXPECT_EQ(region_last(&fallback), 0xFFFFFFu);
    EXPECT_EQ(std::wstring(fallback.pName), L"default");
}

enum Check { STEP, WALK };

struct RecordCase {
    const char* name;
    // Handed to region_choose: 1 picks 0 to 0x7FFFFF, 0 picks 0x800000 to 0xFFFFFF.
    int32_t failsafe;
    // The location asked about; start and size are what the record claims for it.
    uint64_t address;
    uint64_t start;
    uint64_t size;
    Check check;
    // False passes a null geometry, which leaves out the erase-block comparison: the same half
    // block passes without it and is BLOCK_NOT_ERASE_BLOCK with it.
    bool cfi;
    BlockFault fault;
};

const uint64_t B = 0x20000;  // an erase block

// A record's end is exclusive: 0x800000 plus 0x20000 is 0x820000, so that address is missed. In
// size_that_wraps, start plus size overflows to 0x7FFFFF, which a plain end comparison would take
// as lying below the region's end; the record must still count as outside. The last rows fix which
// fault wins when several apply.
const RecordCase kRecordCases[] = {
    {"erase_block", 0, 0x820000, 0x820000, B, WALK, true, BLOCK_OK},
    {"last_block", 0, 0xFE0000, 0xFE0000, B, WALK, true, BLOCK_OK},
    {"holds_the_address_inside", 0, 0x830000, 0x820000, B, STEP, false, BLOCK_OK},
    {"a_walk_needs_the_start", 0, 0x830000, 0x820000, B, WALK, false, BLOCK_BREAKS_WALK},
    {"empty", 0, 0x800000, 0x800000, 0, STEP, false, BLOCK_MISSES_ADDRESS},
    {"starts_after_the_address", 0, 0x830000, 0x840000, B, STEP, false, BLOCK_MISSES_ADDRESS},
    {"ends_at_the_address", 0, 0x820000, 0x800000, B, STEP, false, BLOCK_MISSES_ADDRESS},
    {"starts_below_the_region", 0, 0x800000, 0x7E0000, 2 * B, STEP, false, BLOCK_OUTSIDE_REGION},
    {"reaches_past_the_region", 0, 0xFE0000, 0xFE0000, 2 * B, STEP, false, BLOCK_OUTSIDE_REGION},
    {"failsafe_block_reaching_into_default", 1, 0x7E0000, 0x7E0000, 2 * B, STEP, false, BLOCK_OUTSIDE_REGION},
    {"whole_flash_as_one_block", 0, 0x800000, 0, 0x1000000, STEP, false, BLOCK_OUTSIDE_REGION},
    {"size_that_wraps", 0, 0x800000, 0x800000, UINT64_MAX, STEP, false, BLOCK_OUTSIDE_REGION},
    {"odd_start", 0, 0x820001, 0x820001, B, STEP, false, BLOCK_ODD},
    {"odd_size", 0, 0x820000, 0x820000, B - 1, STEP, false, BLOCK_ODD},
    {"half_an_erase_block_unchecked", 0, 0x820000, 0x820000, B / 2, WALK, false, BLOCK_OK},
    {"half_an_erase_block", 0, 0x820000, 0x820000, B / 2, WALK, true, BLOCK_NOT_ERASE_BLOCK},
    {"two_erase_blocks", 0, 0x800000, 0x800000, 2 * B, WALK, true, BLOCK_NOT_ERASE_BLOCK},
    {"smallest_walk_block", 0, 0x800000, 0x800000, 0x800, WALK, false, BLOCK_OK},
    {"below_the_walk_bound", 0, 0x800000, 0x800000, 0x400, WALK, false, BLOCK_BREAKS_WALK},
    {"below_the_bound_is_fine_for_a_step", 0, 0x800000, 0x800000, 0x400, STEP, false, BLOCK_OK},
    // A walk names the record that breaks it before anything else about it.
    {"walk_outside_the_region", 0, 0x800000, 0, 0x1000000, WALK, false, BLOCK_BREAKS_WALK},
    {"walk_misses_the_address", 0, 0x800000, 0x800000, 0, WALK, false, BLOCK_MISSES_ADDRESS},
};

TEST(LayoutTest, RecordRule)
{
    const FlashCfiInfo cfi = uniform_cfi();
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.name);
        FlashRegion region;
        region_choose(c.failsafe, &region);
        BlockRecord record = record_of(c.address, c.start, c.size);
        const FlashCfiInfo* pCfi = c.cfi ? &cfi : nullptr;
        const BlockFault fault = c.check == WALK ? layout_check_walk_block(&region, pCfi, &record)
                                                 : layout_check_block(&region, pCfi, &record);
        EXPECT_EQ(fault, c.fault);
        // The fault must also stay in the record, because layout_format_failure later gets the
        // record without the region or the geometry.
        EXPECT_EQ(record.fault, c.fault);
    }
}

TEST(LayoutTest, EraseBlockOfTheGeometry)
{
    // Two regions of the CFI table laid end to end: 4 blocks of 8 KiB, then
    // 64 KiB blocks.
    FlashCfiInfo cfi;
    memset(&cfi, 0, sizeof(cfi));
    cfi.regions_read = 2;
    // The small blocks end at 4 * 0x2000 = 0x8000, so the large ones start at 0x8000, 0x18000,
    // 0x28000 and so on. A lookup that merely rounded down to a multiple of 64 KiB would give
    // wrong starts.
    cfi.regions[0] = {4, 0x2000};
    cfi.regions[1] = {255, 0x10000};
    uint64_t start = 0, size = 0;
    EXPECT_TRUE(layout_is_erase_block(&cfi, 0x6000, 0x2000, &start, &size));
    // The start is right and the size wrong. The call fails but still fills start and size with
    // the geometry's own block, so that a mismatch can be reported.
    EXPECT_FALSE(layout_is_erase_block(&cfi, 0x6000, 0x4000, &start, &size));
    EXPECT_EQ(start, 0x6000u);
    EXPECT_EQ(size, 0x2000u);
    EXPECT_TRUE(layout_is_erase_block(&cfi, 0x18000, 0x10000, &start, &size));
    EXPECT_FALSE(layout_is_erase_block(&cfi, 0x1C000, 0x4000, &start, &size));
    EXPECT_EQ(start, 0x18000u) << "the block of the geometry that holds the record's start";
    EXPECT_EQ(size, 0x10000u);
    // Beyond the geometry's end there is no block.
    EXPECT_FALSE(layout_is_erase_block(&cfi, 0x1008000, 0x10000, &start, &size));
    // The geometry ends at 0x8000 + 255 * 0x10000 = 0xFF8000, below the address asked for, and
    // size 0 says that no block was found.
    EXPECT_EQ(size, 0u);
}

TEST(LayoutTest, FailureLines)
{
    const FlashCfiInfo cfi = uniform_cfi();
    FlashRegion region;
    region_choose(0, &region);
    wchar_t line[LAYOUT_LINE_CHARS];

    // No layout check runs on this record; its status alone brings the line that ends in the
    // caller's error text.
    BlockRecord failed = record_of(0x820000, 0, 0);
    failed.status = 0x10A;
    layout_format_failure(line, LAYOUT_LINE_CHARS, &failed, L"Simulated fault injected");
    EXPECT_EQ(std::wstring(line),
              L"*** Failed to get Flash block information for location 0x820000: Simulated fault injected");

    BlockRecord odd = record_of(0x800000, 0x800000, 0x1FFFF);
    // The check has to run before the formatting, since it stores the fault that selects the line.
    layout_check_walk_block(&region, &cfi, &odd);
    layout_format_failure(line, LAYOUT_LINE_CHARS, &odd, L"");
    EXPECT_EQ(std::wstring(line),
              L"*** Invalid Flash block information for location 0x800000: start 0x800000, size 0x1ffff");

    // The second half of the erase block at 0x820000. It is even, inside the region, starts at its
    // address and is large enough for a walk, so the geometry comparison is what fails. The
    // expected line names the geometry's block as well, which the formatter can take only from the
    // record.
    BlockRecord half = record_of(0x830000, 0x830000, 0x10000);
    layout_check_walk_block(&region, &cfi, &half);
    layout_format_failure(line, LAYOUT_LINE_CHARS, &half, L"");
    EXPECT_EQ(std::wstring(line), L"*** The block record 0x830000 of 0x10000 bytes disagrees with the CFI geometry, "
                                  L"whose block there is 0x820000 of 0x20000 bytes");
}

}  // namespace

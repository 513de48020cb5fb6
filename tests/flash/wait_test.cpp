// Waits by the clock, against the recording fake, whose clock moves on only
// with its accesses (100 ns each, 1.3 us per status read): the bound comes
// from the CFI table or the assumed maxima; a wait gives up only on a busy
// status read begun after twice the maximum, and then sends nothing more;
// a wait that sees ready closes its sequence as before.
#include <gtest/gtest.h>

#include <vector>

#include "flash/fake_window.h"
#include "common/flash_device.h"
#include "flash/device.h"
#include "flash/flash.h"
#include "flash/wait.h"

namespace {

const uint32_t BLOCK = 0x00820000;
const uint64_t POLL_NS = 13 * 100;  // one status read: 13 accesses of the fake

// The status reads of a wait that gives up at limit_ns: the busy reads up
// to the first clock reading past the bound, and one more.
uint64_t reads_until(uint64_t limit_ns)
{
    return (limit_ns + POLL_NS - 1) / POLL_NS + 1;
}

class WaitTest : public ::testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

// The device with its waits by the clock: with pCfi's maxima, or the
// assumed ones for null.
FlashDevice clock_device(const FlashCfiInfo* pCfi)
{
    FlashDevice device = test_flash_device(FLASH_WAIT_BY_CLOCK);
    device.wait = flash_wait_by_clock(pCfi);
    return device;
}

// A table whose erase maximum is erase_ms and program maximum program_us.
FlashCfiInfo cfi_with(uint64_t erase_ms, uint64_t program_us)
{
    FlashCfiInfo cfi = {};
    cfi.max_block_erase_ms = erase_ms;
    cfi.max_buffer_program_us = program_us;
    return cfi;
}

struct BoundCase {
    const char* name;
    bool table;
    uint64_t erase_ms, program_us;  // the table's maxima
    FlashWaitBound erase, program;  // the bounds taken
};

const BoundCase kBoundCases[] = {
    {"the_table", true, 2048, 2048, {2048000, true}, {2048, true}},
    {"no_table", false, 0, 0, {FLASH_WAIT_ASSUMED_ERASE_MAX_US, false}, {FLASH_WAIT_ASSUMED_PROGRAM_MAX_US, false}},
    {"times_left_out", true, 0, 0, {FLASH_WAIT_ASSUMED_ERASE_MAX_US, false},
     {FLASH_WAIT_ASSUMED_PROGRAM_MAX_US, false}},
    {"longest_usable", true, 1000000, 1000000000, {1000000000, true}, {1000000000, true}},
    {"beyond_usable", true, 1000001, 1000000001, {FLASH_WAIT_ASSUMED_ERASE_MAX_US, false},
     {FLASH_WAIT_ASSUMED_PROGRAM_MAX_US, false}},
    {"erase_ms_that_overflow_in_us", true, UINT64_MAX / 10, 4096, {FLASH_WAIT_ASSUMED_ERASE_MAX_US, false},
     {4096, true}},
};

TEST_F(WaitTest, BoundsFromTheTableWhereUsable)
{
    for (const BoundCase& c : kBoundCases) {
        SCOPED_TRACE(c.name);
        const FlashCfiInfo cfi = cfi_with(c.erase_ms, c.program_us);
        const FlashWaitRule rule = flash_wait_by_clock(c.table ? &cfi : nullptr);
        EXPECT_TRUE(rule.by_clock);
        EXPECT_EQ(flash_wait_bound(&rule, FLASH_WAIT_ERASE).max_us, c.erase.max_us);
        EXPECT_EQ(flash_wait_bound(&rule, FLASH_WAIT_ERASE).from_cfi, c.erase.from_cfi);
        EXPECT_EQ(flash_wait_bound(&rule, FLASH_WAIT_PROGRAM).max_us, c.program.max_us);
        EXPECT_EQ(flash_wait_bound(&rule, FLASH_WAIT_PROGRAM).from_cfi, c.program.from_cfi);
    }
    EXPECT_FALSE(flash_wait_by_polls().by_clock);
}

// The cycles after the first `skip`, as long as they are all status reads
// at address: their number, or -1 when another cycle follows.
long reads_only_after(size_t skip, uint32_t address)
{
    const std::vector<BusCycle>& cycles = fake_cycles();
    for (size_t i = skip; i < cycles.size(); i++)
        if (cycles[i].kind != CYCLE_READ || cycles[i].address != address)
            return -1;
    return (long)(cycles.size() - skip);
}

// An erase maximum of 1 ms: the wait gives up after 2 ms, 1539 status reads
// of 1.3 us, the first reading past the bound, and one read more.
TEST_F(WaitTest, ATimedOutEraseSendsNothingAfterItsStatusReads)
{
    const FlashCfiInfo cfi = cfi_with(1, 2048);
    const FlashDevice device = clock_device(&cfi);
    fake.script = [](const DataRead& d) { return (uint16_t)(d.number & 0x7F); };  // never ready

    const FlashResult result = flash_erase_block(&device, BLOCK);
    EXPECT_EQ(result.failure, FLASH_TIMEOUT_ERASE);
    EXPECT_TRUE(flash_wait_left_busy(&result));
    EXPECT_EQ(result.wait.bound.max_us, 1000u);
    EXPECT_TRUE(result.wait.bound.from_cfi);
    const uint64_t reads = reads_until(2000000);
    EXPECT_EQ(fake.data_reads, reads);
    EXPECT_EQ(result.status, reads & 0x7F);
    EXPECT_EQ(result.wait.waited_us, (reads - 1) * POLL_NS / 1000) << "the time up to the check before the last read";
    EXPECT_EQ(reads_only_after(6, BLOCK), (long)reads) << "no clear status or read array into the busy erase";
}

TEST_F(WaitTest, AReadyEraseClosesAsBefore)
{
    const FlashDevice device = clock_device(nullptr);
    fake.script = [](const DataRead& d) { return (uint16_t)(d.number < 1000 ? 0x00 : 0x80); };

    const FlashResult result = flash_erase_block(&device, BLOCK);
    EXPECT_EQ(result.failure, FLASH_OK);
    EXPECT_FALSE(flash_wait_left_busy(&result));
    EXPECT_EQ(result.wait.waited_us, 0u);
    const std::vector<BusCycle>& cycles = fake_cycles();
    ASSERT_EQ(cycles.size(), 6u + 1000u + 2u);
    EXPECT_EQ(cycles[cycles.size() - 2], W(BLOCK, 0x50));
    EXPECT_EQ(cycles.back(), W(BLOCK, 0xFF));
}

// A process held off the processor for ten seconds finds the bound passed,
// but its next status read shows ready: no time-out.
TEST_F(WaitTest, ABoundPassedWhileNotPollingNeedsOneMoreBusyRead)
{
    const FlashCfiInfo cfi = cfi_with(1, 2048);
    const FlashDevice device = clock_device(&cfi);
    fake.script = [](const DataRead& d) {
        if (d.number == 1) {
            fake.clock_ns += 10000000000ull;
            return (uint16_t)0x00;
        }
        return (uint16_t)0x80;
    };
    const FlashResult result = flash_erase_block(&device, BLOCK);
    EXPECT_EQ(result.failure, FLASH_OK);
    EXPECT_EQ(fake.data_reads, 2u);
}

struct ProgramWaitCase {
    const char* name;
    bool buffer_busy;      // the write buffer never comes free; else the program never ends
    FlashFailure failure;
    size_t cycles_before;  // cycles before the status reads of the wait that timed out
};

// Two words at BLOCK + 0x10: 0xE8, then the wait for the buffer; then the
// count, two data words and the confirm, then the program's wait.
const ProgramWaitCase kProgramWaitCases[] = {
    {"write_buffer", true, FLASH_TIMEOUT_WRITE_BUFFER, 1},
    {"program", false, FLASH_TIMEOUT_PROGRAM, 1 + 1 + 1 + 2 + 1},
};

TEST_F(WaitTest, ATimedOutProgramSendsNothingAfterItsStatusReads)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    for (const ProgramWaitCase& c : kProgramWaitCases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        const FlashCfiInfo cfi = cfi_with(2048, 100);  // a program maximum of 100 us: 200 us, 154 reads
        const FlashDevice device = clock_device(&cfi);
        const bool buffer_busy = c.buffer_busy;
        fake.script = [buffer_busy](const DataRead& d) {
            return (uint16_t)(d.number == 1 && !buffer_busy ? 0x80 : 0x00);
        };
        const FlashResult result = flash_program(&device, data, BLOCK, BLOCK + 0x10, 4);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.wait.bound.max_us, 100u);
        EXPECT_GE(result.wait.waited_us, 200u);
        EXPECT_LT(result.wait.waited_us, 200u + 2);
        EXPECT_EQ(reads_only_after(c.cycles_before, BLOCK), (long)reads_until(200000));
    }
}

}  // namespace

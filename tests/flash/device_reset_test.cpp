// The reset at a write's start, against the simulated card: from each state
// that a killed run can leave the device in, it ends in read-array mode with
// the status clear, carries out nothing that was left open, and leaves the
// device ready for the next erase and program.  By the clock, on the card's
// modelled clock, it waits out an erase within its bound and gives up on one
// beyond it without sending anything more.
#include <functional>
#include <string>
#include <vector>

#include "cardsim/sim_card.h"
#include "common/capture.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "common/flash_device.h"
#include "flash/device.h"
#include "flash/identify.h"
#include "flash/wait.h"

namespace {

const uint32_t BLOCK = 0x800000;        // the region's first block
const uint32_t OTHER = 0xFE0000;        // another block
const uint32_t ELSEWHERE = 0x820000;    // a third block
const uint16_t MARK = 0x1234;           // programmed at BLOCK + 0x10 before the state is made

struct ResetCase {
    const char* name;
    std::function<void()> leave;  // the state the killed run left
    bool erased;                  // the block was erased by an erase that was already running
    bool clean;                   // no sequence was left half-written: the reset itself must misuse nothing
};

void unlock(uint32_t address)
{
    flash_write_word(address, FLASH_CMD_LOCK_SETUP);
    flash_write_word(address, FLASH_CMD_CONFIRM);
}

void buffer_with(uint32_t address, uint16_t count, uint32_t data_words)
{
    unlock(address);
    flash_write_word(address, FLASH_CMD_BUFFERED_PROGRAM);
    (void)flash_read_word(address);
    flash_write_word(address, count);
    for (uint32_t i = 0; i < data_words; i++) flash_write_word(address + 2 * i, 0x0F0F);
}

class DeviceResetTest : public SimCardTest {};

TEST_F(DeviceResetTest, EndsInReadArrayAndCarriesNothingOut)
{
    const ResetCase cases[] = {
        {"read_array", [] {}, false, true},
        {"status_mode", [] { flash_write_word(BLOCK, FLASH_CMD_READ_STATUS); }, false, true},
        {"sequence_error_bits", [] {
             flash_write_word(BLOCK, FLASH_CMD_ERASE_SETUP);
             flash_write_word(BLOCK, FLASH_CMD_READ_ARRAY);
         }, false, false},
        {"erase_running", [] {
             unlock(BLOCK);
             flash_write_word(BLOCK, FLASH_CMD_ERASE_SETUP);
             flash_write_word(BLOCK, FLASH_CMD_CONFIRM);
         }, true, true},
        {"erase_setup_open", [] { unlock(BLOCK); flash_write_word(BLOCK, FLASH_CMD_ERASE_SETUP); }, false, false},
        {"lock_setup_open", [] { flash_write_word(BLOCK, FLASH_CMD_LOCK_SETUP); }, false, false},
        {"buffer_waiting_for_its_count", [] {
             unlock(BLOCK);
             flash_write_word(BLOCK, FLASH_CMD_BUFFERED_PROGRAM);
             (void)flash_read_word(BLOCK);
         }, false, false},
        {"buffer_half_loaded", [] { buffer_with(BLOCK, 15, 8); }, false, false},
        {"buffer_waiting_for_its_confirm", [] { buffer_with(BLOCK, 7, 8); }, false, false},
        {"buffer_elsewhere_half_loaded", [] { buffer_with(ELSEWHERE, 15, 8); }, false, false},
        {"buffer_in_another_block", [] { buffer_with(OTHER, 15, 8); }, false, false},
        {"full_buffer_not_yet_loaded", [] { buffer_with(BLOCK, 511, 0); }, false, false},
        {"full_buffer_one_word_short", [] { buffer_with(BLOCK, 511, 511); }, false, false},
        {"read_identifier", [] { flash_write_word(BLOCK, 0x0090); }, false, false},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.name);
        clear_settings();
        open();
        OutputCapture capture;
        flash_preamble();
        unlock(BLOCK);
        const uint8_t mark[2] = {MARK >> 8, MARK & 0xFF};
        const FlashDevice device = test_flash_device();
        ASSERT_EQ(flash_program(&device, mark, BLOCK, BLOCK + 0x10, 2).failure, FLASH_OK);
        const CardsimCounters before = counters();

        c.leave();
        const uint64_t misuse_left = counters().misuse;
        flash_reset(&device, BLOCK);

        const CardsimCounters after = counters();
        EXPECT_EQ(after.violations, 0u) << cardsim_first_violation(handle_);
        EXPECT_EQ(after.programs, before.programs) << "a left-open program was carried out";
        EXPECT_EQ(after.erases - before.erases, c.erased ? 1u : 0u);
        EXPECT_EQ(peek_word(BLOCK + 0x10), c.erased ? 0xFFFF : MARK);
        EXPECT_EQ(peek_word(BLOCK), 0xFFFF);
        EXPECT_EQ(peek_word(ELSEWHERE), 0xFFFF);
        EXPECT_EQ(peek_word(OTHER), 0xFFFF);
        EXPECT_EQ(flash_read_word(BLOCK + 0x10), c.erased ? 0xFFFF : MARK) << "not in read-array mode";
        if (c.clean) {
            EXPECT_EQ(after.misuse, misuse_left) << "the reset itself misused a device in a clean state";
        }

        // Ready for a write: an erase and a program of the block succeed.
        EXPECT_EQ(flash_erase_block(&device, BLOCK).failure, FLASH_OK);
        const uint8_t word[2] = {0xAB, 0xCD};
        EXPECT_EQ(flash_program(&device, word, BLOCK, BLOCK + 0x20, 2).failure, FLASH_OK);
        EXPECT_EQ(peek_word(BLOCK + 0x20), 0xABCD);
        EXPECT_EQ(capture.text(), L"");
        close();
    }
}

struct ClockResetCase {
    const char* name;
    const char* erase_ms;  // the erase left running, on a slow block
    bool ready;
};

// The reset runs before the CFI table can be read, so it waits by the
// assumed erase maximum: it gives up after twice FLASH_WAIT_ASSUMED_ERASE_MAX_US.
// Status reads of 0.7 ms (100 us window reads) keep the waits short.
TEST_F(DeviceResetTest, ByTheClockWaitsOutAnEraseWithinItsBoundOnly)
{
    const ClockResetCase cases[] = {
        {"erase_within_the_bound", "29000", true},
        {"erase_beyond_the_bound", "31000", false},
    };
    for (const ClockResetCase& c : cases) {
        SCOPED_TRACE(c.name);
        clear_settings();
        set_setting("VKRSIM_READ_NS", "100000");
        set_setting("VKRSIM_FAULTS", (std::string("slow@0x800000=") + c.erase_ms).c_str());
        open();
        flash_preamble();
        unlock(BLOCK);
        flash_write_word(BLOCK, FLASH_CMD_ERASE_SETUP);
        flash_write_word(BLOCK, FLASH_CMD_CONFIRM);
        const CardsimCounters before = counters();

        const FlashDevice device = test_flash_device(FLASH_WAIT_BY_CLOCK);
        const FlashResult result = flash_reset(&device, BLOCK);

        const CardsimCounters after = counters();
        EXPECT_EQ(after.misuse, before.misuse);
        EXPECT_EQ(after.violations, 0u);
        EXPECT_EQ(result.failure, c.ready ? FLASH_OK : FLASH_TIMEOUT_ERASE);
        EXPECT_EQ(flash_wait_left_busy(&result), !c.ready);
        const uint64_t sent = after.write_cycles - before.write_cycles;
        if (c.ready) {
            EXPECT_EQ(sent, FLASH_RESET_WRITES + 2u) << "read status, then clear status and read array";
            EXPECT_EQ(flash_read_word(BLOCK + 0x10), 0xFFFF) << "not in read-array mode";
        } else {
            EXPECT_EQ(sent, FLASH_RESET_WRITES) << "nothing but read status to the busy device";
            EXPECT_EQ(result.wait.waited_us / 1000u, 2u * FLASH_WAIT_ASSUMED_ERASE_MAX_US / 1000u);
            EXPECT_FALSE(result.wait.bound.from_cfi);
        }
        close();
    }
}

// A card whose accesses cost no modelled time would hold its clock still;
// each reading moves it on instead, so a wait on a hung block ends, and the
// card's clock is the time the wait measured: its first reading's
// microsecond, then one for each busy status read.
TEST_F(DeviceResetTest, AWaitOnAHungBlockEndsOnAClockThatAccessesDoNotMove)
{
    set_setting("VKRSIM_READ_NS", "0");
    set_setting("VKRSIM_WRITE_NS", "0");
    set_setting("VKRSIM_FAULTS", "busy@0x820000");
    open();
    flash_preamble();
    FlashCfiTable table;
    flash_read_cfi(0, &table);
    FlashCfiInfo cfi;
    ASSERT_EQ(flash_decode_cfi(&table, &cfi), 0);
    cfi.max_block_erase_ms = 1;
    FlashDevice device = test_flash_device(FLASH_WAIT_BY_CLOCK);
    device.wait = flash_wait_by_clock(&cfi);
    const FlashResult result = flash_erase_block(&device, ELSEWHERE);
    EXPECT_EQ(result.failure, FLASH_TIMEOUT_ERASE);
    EXPECT_EQ(result.wait.waited_us, 2000u);
    EXPECT_EQ(counters().modelled_ns, (result.wait.waited_us + 1u) * 1000u);
}

}  // namespace

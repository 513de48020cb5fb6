// Block erase: the command series, the bounded ready poll and the decoded status.
#include <gtest/gtest.h>

#include <string>

#include "common/capture.h"
#include "common/flash_device.h"
#include "flash/fake_window.h"
#include "flash/device.h"
#include "flash/flash.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

// Status answers, by the number of the status read (1 for the first).
uint16_t ready_at_once(uint64_t) { return 0x0080; }
uint16_t erase_error(uint64_t) { return 0x00A0; }
// Bit 7 says ready, yet a stray bit 0 still has to count as a failed erase.
uint16_t ready_with_bit0(uint64_t) { return 0x0081; }
// The low byte alone would pass as 0x80, so this case proves that the whole 16-bit status is
// checked.
uint16_t ready_with_upper_byte(uint64_t) { return 0x0180; }
uint16_t locked(uint64_t) { return 0x00A2; }
uint16_t sequence_error(uint64_t) { return 0x00B0; }
// Both bit 4 and bit 1 are set here, which pins the order of decoding: the sequence error wins
// over the lock.
uint16_t sequence_error_on_a_locked_block(uint64_t) { return 0x00B2; }
uint16_t voltage_low(uint64_t) { return 0x00A8; }
uint16_t busy_twice(uint64_t n) { return n <= 2 ? 0x0000 : 0x0080; }
// Busy, with low bits that change from read to read so the result shows which read decided.
uint16_t never_ready(uint64_t n) { return (uint16_t)(n & 0x7F); }
uint16_t ready_on_1000001(uint64_t n) { return n == 1000001 ? 0x0080 : 0x0000; }
uint16_t ready_on_1000002(uint64_t n) { return n == 1000002 ? 0x0080 : 0x0000; }
// The poll gives up after read 1,000,002, so this ready answer is never fetched and the last
// status stays 0x0000.
uint16_t ready_on_1000003(uint64_t n) { return n >= 1000003 ? 0x0080 : 0x0000; }

struct EraseCase {
    const char* name;
    uint32_t address;
    uint16_t (*status)(uint64_t);
    // Counts the deciding read too: busy_twice needs 3, two busy and one ready.
    uint64_t status_reads;
    FlashFailure failure;
    uint16_t last_status;
};

const EraseCase kEraseCases[] = {
    {"ready_at_once", 0x00820000, ready_at_once, 1, FLASH_OK, 0x80},
    {"erase_error", 0x00800000, erase_error, 1, FLASH_ERASE_FAILED, 0xA0},
    {"bit0_set", 0x00820000, ready_with_bit0, 1, FLASH_ERASE_FAILED, 0x81},
    {"upper_byte_set", 0x00FE0000, ready_with_upper_byte, 1, FLASH_ERASE_FAILED, 0x180},
    {"locked", 0x00820000, locked, 1, FLASH_BLOCK_LOCKED, 0xA2},
    {"sequence_error", 0x00820000, sequence_error, 1, FLASH_SEQUENCE_ERROR, 0xB0},
    {"sequence_error_named_before_the_lock", 0x00820000, sequence_error_on_a_locked_block, 1,
     FLASH_SEQUENCE_ERROR, 0xB2},
    {"voltage_low", 0x00820000, voltage_low, 1, FLASH_VOLTAGE_LOW, 0xA8},
    {"busy_then_ready", 0x00820000, busy_twice, 3, FLASH_OK, 0x80},
    // 1,000,002 reads: 1,000,002 & 0x7F is 0x42.
    {"never_ready", 0x00820000, never_ready, 1000002, FLASH_TIMEOUT_ERASE, 0x42},
    {"ready_on_1000001st_read", 0x00820000, ready_on_1000001, 1000001, FLASH_OK, 0x80},
    {"ready_on_1000002nd_read", 0x00820000, ready_on_1000002, 1000002, FLASH_OK, 0x80},
    {"ready_too_late", 0x00820000, ready_on_1000003, 1000002, FLASH_TIMEOUT_ERASE, 0x00},
};

TEST(EraseTest, CommandsPollAndStatusCheck)
{
    for (const EraseCase& c : kEraseCases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        fake.keep_accesses = false;
        fake.script = [&c](const DataRead& d) { return c.status(d.number); };

        OutputCapture capture;
        const FlashResult result = flash_erase_block(&DEVICE, c.address);
        EXPECT_EQ(result.operation, FLASH_OP_ERASE);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.status, c.last_status);
        EXPECT_EQ(result.address, c.address);
        EXPECT_EQ(capture.text(), L"") << "a flash operation prints nothing";

        const std::vector<BusCycle>& cycles = fake_cycles();
        const uint32_t a = c.address;
        const std::vector<BusCycle> commands = {W(a, 0x50), W(a, 0xFF), W(a, 0x60),
                                                W(a, 0xD0), W(a, 0x20), W(a, 0xD0)};
        const std::vector<BusCycle> close = {W(a, 0x50), W(a, 0xFF)};
        ASSERT_EQ(cycles.size(), 6 + c.status_reads + 2);
        EXPECT_EQ(std::vector<BusCycle>(cycles.begin(), cycles.begin() + 6), commands);
        EXPECT_EQ(std::vector<BusCycle>(cycles.end() - 2, cycles.end()), close);
        EXPECT_EQ(fake.data_reads, c.status_reads);
        size_t stray = 0;
        for (size_t i = 6; i < cycles.size() - 2; i++) {
            stray += cycles[i].kind != CYCLE_READ || cycles[i].address != a;
        }
        EXPECT_EQ(stray, 0u) << "status reads that are not read cycles at the block address";
    }
}

}  // namespace

// Block erase: the command series, the bounded ready poll and the status check.
#include <gtest/gtest.h>

#include <string>

#include "common/capture.h"
#include "flash/fake_window.h"
#include "flash/flash.h"

namespace {

// Status answers, by the number of the status read (1 for the first).
uint16_t ready_at_once(uint64_t) { return 0x0080; }
uint16_t erase_error(uint64_t) { return 0x00A0; }
uint16_t ready_with_bit0(uint64_t) { return 0x0081; }
uint16_t ready_with_upper_byte(uint64_t) { return 0x0180; }
uint16_t busy_twice(uint64_t n) { return n <= 2 ? 0x0000 : 0x0080; }
// Busy, with low bits that change from read to read so the line shows which read decided.
uint16_t never_ready(uint64_t n) { return (uint16_t)(n & 0x7F); }
uint16_t ready_on_1000001(uint64_t n) { return n == 1000001 ? 0x0080 : 0x0000; }
uint16_t ready_on_1000002(uint64_t n) { return n == 1000002 ? 0x0080 : 0x0000; }
uint16_t ready_on_1000003(uint64_t n) { return n >= 1000003 ? 0x0080 : 0x0000; }

struct EraseCase {
    const char* name;
    uint32_t address;
    uint16_t (*status)(uint64_t);
    uint64_t status_reads;
    CardStatus result;
    const wchar_t* output;
};

const EraseCase kEraseCases[] = {
    {"ready_at_once", 0x00820000, ready_at_once, 1, 0, L""},
    {"erase_error", 0x00800000, erase_error, 1, 263, L"Block erase failed at 0x00800000, status 0xa0\n"},
    {"bit0_set", 0x00820000, ready_with_bit0, 1, 263, L"Block erase failed at 0x00820000, status 0x81\n"},
    {"upper_byte_set", 0x00FE0000, ready_with_upper_byte, 1, 263,
     L"Block erase failed at 0x00fe0000, status 0x180\n"},
    {"busy_then_ready", 0x00820000, busy_twice, 3, 0, L""},
    // 1,000,002 reads: 1,000,002 & 0x7F is 0x42.
    {"never_ready", 0x00820000, never_ready, 1000002, 263, L"Block erase failed at 0x00820000, status 0x42\n"},
    {"ready_on_1000001st_read", 0x00820000, ready_on_1000001, 1000001, 0, L""},
    {"ready_on_1000002nd_read", 0x00820000, ready_on_1000002, 1000002, 0, L""},
    {"ready_too_late", 0x00820000, ready_on_1000003, 1000002, 263,
     L"Block erase failed at 0x00820000, status 0x00\n"},
};

TEST(EraseTest, CommandsPollAndStatusCheck)
{
    for (const EraseCase& c : kEraseCases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        fake.keep_accesses = false;
        fake.script = [&c](const DataRead& d) { return c.status(d.number); };

        OutputCapture capture;
        EXPECT_EQ(flash_erase_block(c.address), c.result);
        EXPECT_EQ(capture.text(), c.output);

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

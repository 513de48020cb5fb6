// Reading a range into memory and the identification sessions: the exact
// bus cycles of each, the byte order, the CFI table's decoding, and that
// every session ends in read-array mode.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/flash_device.h"
#include "flash/fake_window.h"
#include "flash/device.h"
#include "flash/flash.h"
#include "flash/identify.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

class ReadTest : public ::testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

// Array words by address; every other word reads as its own address's low
// bits, so that a wrong address shows.
uint16_t array_word(uint32_t address) { return (uint16_t)(address * 0x0101u + 0x1234u); }

TEST_F(ReadTest, RangeReadsEachWordOnceHighHalfFirst)
{
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t count;
    } cases[] = {{"even", 0x00800000, 6}, {"odd_count", 0x00820010, 5}, {"one_byte", 0x00000002, 1},
                 {"none", 0x00800000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        fake.script = [](const DataRead& d) { return array_word(d.address); };
        std::vector<uint8_t> data(c.count + 1, 0xEE);  // the byte after the range stays as it was
        flash_read_range(&DEVICE, c.address, data.data(), c.count);

        std::vector<BusCycle> expected = {W(c.address, 0xFF)};
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < c.count; i += 2) {
            uint16_t word = array_word(c.address + i);
            expected.push_back(R(c.address + i, word));
            bytes.push_back((uint8_t)(word >> 8));
            if (i + 1 < c.count)
                bytes.push_back((uint8_t)word);
        }
        bytes.push_back(0xEE);
        EXPECT_EQ(fake_cycles(), expected);
        EXPECT_EQ(data, bytes);
    }
}

TEST_F(ReadTest, IdentifierCodesAtWordsZeroAndOne)
{
    fake.script = [](const DataRead& d) -> uint16_t {
        if (d.last_written != 0x90)
            return 0xDEAD;
        return d.address == 0 ? 0x0089 : d.address == 2 ? 0x8961 : 0xBEEF;
    };
    FlashIdentifier id = {0, 0};
    DEVICE.pOps->identify(&DEVICE, &id);
    EXPECT_EQ(id.manufacturer, 0x0089);
    EXPECT_EQ(id.device, 0x8961);
    EXPECT_EQ(fake_cycles(), (std::vector<BusCycle>{W(0, 0x90), R(0, 0x0089), R(2, 0x8961), W(0, 0xFF)}));
}

// The factory number: one read-identifier session at the device's first
// word, the four words 0x81 to 0x84 read lowest first, then read array.
TEST_F(ReadTest, UniqueNumberFromProtectionRegisterWords)
{
    struct Case {
        const char* name;
        uint16_t words[4];  // at word offsets 0x81 to 0x84
        uint64_t number;
        bool available;
    } cases[] = {
        {"typical", {0x3210, 0x7654, 0xBA98, 0xFEDC}, 0xFEDCBA9876543210ull, true},
        {"high_word_only", {0x0000, 0x0000, 0x0000, 0x8000}, 0x8000000000000000ull, true},
        {"low_word_only", {0x0001, 0x0000, 0x0000, 0x0000}, 1, true},
        {"all_zeros", {0, 0, 0, 0}, 0, false},
        {"all_ones", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, UINT64_MAX, false},
        {"ones_but_one_bit", {0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFFFFFFFFFFFFFEull, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        static const Case* pCase;
        pCase = &c;
        fake.script = [](const DataRead& d) -> uint16_t {
            uint32_t word = d.address / 2;
            if (d.last_written != 0x90 || word < 0x81 || word > 0x84)
                return 0xDEAD;
            return pCase->words[word - 0x81];
        };
        EXPECT_EQ(flash_read_unique_number(&DEVICE), c.number);
        EXPECT_EQ(flash_unique_number_available(c.number), c.available);
        std::vector<BusCycle> expected = {W(0, 0x90)};
        for (uint32_t i = 0; i < 4; i++)
            expected.push_back(R(2 * (0x81 + i), c.words[i]));
        expected.push_back(W(0, 0xFF));
        EXPECT_EQ(fake_cycles(), expected);
    }
}

// Each state decoded from its word: bit 0 locked, bit 1 locked down, the
// other bits kept in the word alone.
TEST_F(ReadTest, LockStatesAtWordTwoOfEachBlockInOneSession)
{
    static const uint16_t WORDS[] = {0x0001, 0x0000, 0x0002, 0x0003, 0x00FC};
    fake.script = [](const DataRead& d) -> uint16_t { return WORDS[(d.address - 0x800004) / 0x20000]; };
    const uint32_t blocks[] = {0x800000, 0x820000, 0x840000, 0x860000, 0x880000};
    FlashBlockLock states[5];
    flash_read_lock_states(&DEVICE, blocks, 5, states);
    const FlashBlockLock expected[] = {
        {0x0001, true, false}, {0x0000, false, false}, {0x0002, false, true}, {0x0003, true, true},
        {0x00FC, false, false}};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(states[i].word, expected[i].word) << i;
        EXPECT_EQ(states[i].locked, expected[i].locked) << i;
        EXPECT_EQ(states[i].locked_down, expected[i].locked_down) << i;
    }
    EXPECT_EQ(fake_cycles(), (std::vector<BusCycle>{W(0x800000, 0x90), R(0x800004, 1), R(0x820004, 0),
                                                     R(0x840004, 2), R(0x860004, 3), R(0x880004, 0xFC),
                                                     W(0x800000, 0xFF)}));
    fake_reset();
    flash_read_lock_states(&DEVICE, blocks, 0, states);
    EXPECT_TRUE(fake_cycles().empty());
}

// A CFI table of a x16 Intel/Sharp device: 64 MiB, one region of 512
// blocks of 128 KiB, a 1 KiB buffer; buffer program 2^9 us (max x2^3),
// block erase 2^10 ms (max x2^2).
std::map<uint32_t, uint8_t> cfi_table(uint8_t regions)
{
    std::map<uint32_t, uint8_t> t = {
        {0x10, 'Q'}, {0x11, 'R'}, {0x12, 'Y'}, {0x13, 0x01}, {0x14, 0x00}, {0x15, 0x0A}, {0x1B, 0x17},
        {0x1C, 0x20}, {0x1F, 0x08}, {0x20, 0x09}, {0x21, 0x0A}, {0x23, 0x01}, {0x24, 0x03}, {0x25, 0x02},
        {0x27, 0x1A}, {0x28, 0x01}, {0x29, 0x00}, {0x2A, 0x0A}, {0x2B, 0x00}, {0x2C, regions}};
    for (uint32_t r = 0; r < regions; r++) {
        uint32_t at = 0x2D + 4 * r;
        t[at] = 0xFF;      // 512 blocks: 0x01FF
        t[at + 1] = 0x01;
        t[at + 2] = 0x00;  // 128 KiB: 0x0200 * 256
        t[at + 3] = 0x02;
    }
    return t;
}

// Answers query reads from the table (high half set, which the table must
// ignore), anything else as array data.
void serve_cfi(const std::map<uint32_t, uint8_t>& table)
{
    fake.script = [table](const DataRead& d) -> uint16_t {
        if (d.last_written != 0x98)
            return 0x5555;
        auto it = table.find(d.address / 2);
        return (uint16_t)(0xAB00u | (it == table.end() ? 0u : it->second));
    };
}

std::vector<BusCycle> cfi_cycles(const std::map<uint32_t, uint8_t>& table, uint32_t endWord)
{
    std::vector<BusCycle> cycles = {W(0xAA, 0x98)};
    for (uint32_t n = 0x10; n < endWord; n++) {
        auto it = table.find(n);
        cycles.push_back(R(2 * n, (uint16_t)(0xAB00u | (it == table.end() ? 0u : it->second))));
    }
    cycles.push_back(W(0xAA, 0xFF));
    return cycles;
}

TEST_F(ReadTest, CfiQueryReadsTheFixedPartThenTheAnnouncedRegions)
{
    std::map<uint32_t, uint8_t> table = cfi_table(1);
    serve_cfi(table);
    FlashCfiTable raw;
    flash_read_cfi(0, &raw);
    EXPECT_EQ(fake_cycles(), cfi_cycles(table, 0x31));
    EXPECT_EQ(raw.length, 0x31u);

    FlashCfiInfo info;
    ASSERT_EQ(flash_decode_cfi(&raw, &info), 0);
    EXPECT_EQ(info.command_set, 0x0001);
    EXPECT_EQ(info.interface_code, 0x0001);
    EXPECT_EQ(info.device_size, 0x4000000u);
    EXPECT_EQ(info.write_buffer_bytes, 1024u);
    EXPECT_EQ(info.typ_buffer_program_us, 512u);
    EXPECT_EQ(info.max_buffer_program_us, 4096u);
    EXPECT_EQ(info.typ_block_erase_ms, 1024u);
    EXPECT_EQ(info.max_block_erase_ms, 4096u);
    EXPECT_EQ(info.region_count, 1u);
    ASSERT_EQ(info.regions_read, 1u);
    EXPECT_EQ(info.regions[0].blocks, 512u);
    EXPECT_EQ(info.regions[0].block_size, 0x20000u);
}

TEST_F(ReadTest, CfiRegionsBeyondTheLimitAreNotRead)
{
    std::map<uint32_t, uint8_t> table = cfi_table(6);
    serve_cfi(table);
    FlashCfiTable raw;
    flash_read_cfi(0, &raw);
    EXPECT_EQ(fake_cycles(), cfi_cycles(table, 0x2D + 4 * FLASH_CFI_REGION_LIMIT));
    FlashCfiInfo info;
    ASSERT_EQ(flash_decode_cfi(&raw, &info), 0);
    EXPECT_EQ(info.region_count, 6u);
    EXPECT_EQ(info.regions_read, FLASH_CFI_REGION_LIMIT);
}

// A device that stays in read-array mode answers array data: no "QRY", so
// no region is read, and the decoding refuses the table.
TEST_F(ReadTest, NoQryReadsNoRegionsAndDecodesToNothing)
{
    fake.script = [](const DataRead&) -> uint16_t { return 0xFFFF; };
    FlashCfiTable raw;
    flash_read_cfi(0, &raw);
    EXPECT_EQ(fake_cycles().size(), 2u + (0x2D - 0x10));
    EXPECT_EQ(fake_cycles().back(), W(0xAA, 0xFF));
    FlashCfiInfo info;
    EXPECT_EQ(flash_decode_cfi(&raw, &info), -1);
}

// The attach: the query session first, then, for a command set spoken here
// or a device with no table (taken as the assumed one), the identifier codes
// through that set's operations; a set not spoken here gets nothing after
// the query.  Waits by the clock take the table's maxima where it has them.
TEST_F(ReadTest, AttachChoosesTheOperationsByTheCfiCommandSet)
{
    struct Case {
        const char* name;
        bool qry;
        uint16_t command_set;  // in the table
        FlashAttach attach;
        uint16_t device_set;   // the device's command_set after the attach
        bool erase_from_cfi;   // the erase bound of the clock came from the table
    } cases[] = {
        {"extended", true, 0x0001, FLASH_ATTACHED, 0x0001, true},
        {"standard", true, 0x0003, FLASH_ATTACHED, 0x0003, true},
        {"other_set", true, 0x0002, FLASH_UNKNOWN_COMMAND_SET, 0x0002, false},
        {"high_byte_only", true, 0x0100, FLASH_UNKNOWN_COMMAND_SET, 0x0100, false},
        {"no_table", false, 0, FLASH_ATTACHED, 0x0001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        std::map<uint32_t, uint8_t> table = cfi_table(1);
        table[0x13] = (uint8_t)c.command_set;
        table[0x14] = (uint8_t)(c.command_set >> 8);
        if (!c.qry)
            table[0x10] = 'X';
        fake.script = [table](const DataRead& d) -> uint16_t {
            if (d.last_written == 0x90)
                return d.address == 0 ? 0x0089 : 0x881E;
            auto it = table.find(d.address / 2);
            return (uint16_t)(d.last_written == 0x98 && it != table.end() ? it->second : 0);
        };
        FlashDevice device;
        EXPECT_EQ(flash_attach(FLASH_WAIT_BY_CLOCK, &device), c.attach);
        EXPECT_TRUE(device.attached);
        EXPECT_EQ(device.has_cfi, c.qry);
        EXPECT_EQ(device.command_set, c.device_set);
        EXPECT_EQ(flash_command_set_known(c.command_set), c.attach == FLASH_ATTACHED && c.qry);
        EXPECT_TRUE(device.wait.by_clock);
        EXPECT_EQ(device.wait.erase.from_cfi, c.erase_from_cfi);

        std::vector<BusCycle> writes;
        for (const BusCycle& cycle : fake_cycles())
            if (cycle.kind != CYCLE_READ)
                writes.push_back(cycle);
        std::vector<BusCycle> expected = {W(0xAA, 0x98), W(0xAA, 0xFF)};
        if (c.attach == FLASH_ATTACHED) {
            ASSERT_NE(device.pOps, nullptr);
            EXPECT_EQ(device.id.manufacturer, 0x0089);
            EXPECT_EQ(device.id.device, 0x881E);
            expected.insert(expected.end(), {W(0, 0x90), W(0, 0xFF)});
        } else {
            EXPECT_EQ(device.pOps, nullptr);
        }
        EXPECT_EQ(writes, expected);
    }
    fake_reset();
    FlashDevice device;
    fake.script = [](const DataRead& d) -> uint16_t { return d.last_written == 0x98 ? 0 : 0x0080; };
    flash_attach(FLASH_WAIT_BY_POLLS, &device);
    EXPECT_FALSE(device.wait.by_clock) << "the kind of wait asked for";
}

TEST(CfiDecode, MissingTimesAndTheSmallestBlockSize)
{
    FlashCfiTable raw = {};
    raw.bytes[0x10] = 'Q';
    raw.bytes[0x11] = 'R';
    raw.bytes[0x12] = 'Y';
    raw.bytes[0x20] = 0;     // no buffer program time
    raw.bytes[0x24] = 5;
    raw.bytes[0x21] = 0x0A;  // an erase time without its maximum
    raw.bytes[0x25] = 0;
    raw.bytes[0x27] = 200;   // no 64-bit size
    raw.bytes[0x2C] = 1;
    raw.length = 0x31;       // region: 1 block, size field 0
    FlashCfiInfo info;
    ASSERT_EQ(flash_decode_cfi(&raw, &info), 0);
    EXPECT_EQ(info.typ_buffer_program_us, 0u);
    EXPECT_EQ(info.max_buffer_program_us, 0u);
    EXPECT_EQ(info.typ_block_erase_ms, 1024u);
    EXPECT_EQ(info.max_block_erase_ms, 0u);
    EXPECT_EQ(info.device_size, 0u);
    EXPECT_EQ(info.write_buffer_bytes, 0u);
    ASSERT_EQ(info.regions_read, 1u);
    EXPECT_EQ(info.regions[0].blocks, 1u);
    EXPECT_EQ(info.regions[0].block_size, 128u);
    raw.length = 0x30;  // the region's bytes were not read
    ASSERT_EQ(flash_decode_cfi(&raw, &info), 0);
    EXPECT_EQ(info.regions_read, 0u);
}

// Two regions end to end: 4 blocks of 8 KiB, then 2 of 64 KiB.
TEST(CfiGeometry, BlockAtAnAddressAcrossRegions)
{
    FlashCfiInfo info = {};
    info.regions_read = 2;
    info.regions[0] = {4, 0x2000};
    info.regions[1] = {2, 0x10000};
    struct Case {
        uint64_t address, start, size;
    } cases[] = {{0x0, 0x0, 0x2000},       {0x3FFF, 0x2000, 0x2000},   {0x7FFF, 0x6000, 0x2000},
                 {0x8000, 0x8000, 0x10000}, {0x1FFFF, 0x18000, 0x10000}, {0x28000, 0x28000, 0}};
    for (const Case& c : cases) {
        uint64_t start = 1, size = 1;
        flash_cfi_block_at(&info, c.address, &start, &size);
        EXPECT_EQ(start, c.start) << std::hex << c.address;
        EXPECT_EQ(size, c.size) << std::hex << c.address;
    }
}

}  // namespace

// A flash with parameter blocks (VKRSIM_ERASE_REGIONS), driven with raw bus
// cycles: on a bottom part (small blocks first) and a top part (small
// blocks last) the block records, the erase of a block, the lock bits and
// their states in read-identifier mode, and the buffered program's block
// all follow the regions, and only the blocks aimed at change.
#include <algorithm>
#include <vector>

#include "device_fixture.h"

namespace {

struct Block {
    uint32_t start;
    uint32_t size;
};

struct Part {
    const char* name;
    const char* regions;
    std::vector<Block> blocks;  // every block, from address 0 up
    uint32_t small;             // a 32 KiB block, and a 128 KiB one, to erase and lock
    uint32_t large;
};

const uint32_t FLASH_BYTES = 0x80000;

const Part PARTS[] = {
    {"bottom",
     "4x0x8000,3x0x20000",
     {{0x00000, 0x8000}, {0x08000, 0x8000}, {0x10000, 0x8000}, {0x18000, 0x8000},
      {0x20000, 0x20000}, {0x40000, 0x20000}, {0x60000, 0x20000}},
     0x08000,
     0x40000},
    {"top",
     "3x0x20000,4x0x8000",
     {{0x00000, 0x20000}, {0x20000, 0x20000}, {0x40000, 0x20000},
      {0x60000, 0x8000}, {0x68000, 0x8000}, {0x70000, 0x8000}, {0x78000, 0x8000}},
     0x70000,
     0x20000},
};

class RegionsTest : public DeviceTest {
protected:
    void start_part(const Part& part) {
        close();
        clear_settings();
        set_setting("VKRSIM_FLASH_SIZE", "0x80000");
        set_setting("VKRSIM_ERASE_REGIONS", part.regions);
        start();
    }
    // The lock state that read identifier gives at `address`.
    uint16_t lock_state(uint32_t address) {
        bus_write(0, FLASH_CMD_READ_IDENTIFIER);
        uint16_t state = bus_read(address + 2 * FLASH_ID_LOCK_STATE_WORD);
        bus_write(0, FLASH_CMD_READ_ARRAY);
        return state;
    }
    std::vector<uint8_t> flash() {
        std::vector<uint8_t> bytes(FLASH_BYTES);
        EXPECT_EQ(cardsim_peek_flash(handle_, 0, bytes.data(), FLASH_BYTES), 0u);
        return bytes;
    }
};

TEST_F(RegionsTest, BlockRecordsFollowTheRegions)
{
    for (const Part& part : PARTS) {
        SCOPED_TRACE(part.name);
        start_part(part);
        for (const Block& expected : part.blocks)
            for (uint32_t location : {expected.start, expected.start + expected.size / 2 + 1,
                                      expected.start + expected.size - 1}) {
                FlashBlockInfo block{};
                ASSERT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, location, &block), 0u);
                EXPECT_EQ(block.start, expected.start) << std::hex << location;
                EXPECT_EQ(block.size, expected.size) << std::hex << location;
            }
        FlashBlockInfo block{};
        EXPECT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, FLASH_BYTES, &block), CARDSIM_STATUS_OUT_OF_RANGE);
    }
}

// Every block unlocked and marked at its first and last word; then one
// small and one large block locked again and both erased, then the other
// two: only the unlocked pair is erased, whole, and nothing else changes.
TEST_F(RegionsTest, EraseAndLocksFollowTheRegions)
{
    for (const Part& part : PARTS) {
        SCOPED_TRACE(part.name);
        start_part(part);
        std::vector<uint8_t> expected(FLASH_BYTES, 0xFF);
        for (const Block& block : part.blocks) {
            EXPECT_EQ(unlock(block.start), 0x0080u);
            EXPECT_EQ(program(block.start, block.start, {0x1234}), 0x0080u);
            EXPECT_EQ(program(block.start, block.start + block.size - 2, {0x5678}), 0x0080u);
            clear_status(block.start);
            expected[block.start] = 0x12;
            expected[block.start + 1] = 0x34;
            expected[block.start + block.size - 2] = 0x56;
            expected[block.start + block.size - 1] = 0x78;
        }
        EXPECT_TRUE(flash() == expected);

        // Lock the block after the small one and the one before the large one.
        const uint32_t small_neighbour = part.small + 0x8000, large_neighbour = part.large - 0x20000;
        for (uint32_t block : {small_neighbour, large_neighbour}) {
            bus_write(block, FLASH_CMD_LOCK_SETUP);
            bus_write(block, FLASH_CMD_LOCK_BLOCK);
            bus_write(block, FLASH_CMD_READ_ARRAY);
        }
        for (const Block& block : part.blocks) {
            bool locked = block.start == small_neighbour || block.start == large_neighbour;
            EXPECT_EQ(lock_state(block.start), locked ? FLASH_LOCK_STATE_LOCKED : 0u) << std::hex << block.start;
        }
        // A large block shows its lock state at its own start only.
        EXPECT_EQ(lock_state(large_neighbour + 0x8000), 0u);

        for (uint32_t block : {small_neighbour, large_neighbour}) {
            EXPECT_EQ(erase(block), 0x00A2u) << std::hex << block;
            clear_status(block);
        }
        EXPECT_TRUE(flash() == expected) << "a locked block was erased";

        for (uint32_t block : {part.small, part.large}) {
            EXPECT_EQ(erase(block), 0x0080u) << std::hex << block;
            clear_status(block);
        }
        for (const Block& block : part.blocks)
            if (block.start == part.small || block.start == part.large)
                std::fill(expected.begin() + block.start, expected.begin() + block.start + block.size, 0xFF);
        EXPECT_TRUE(flash() == expected) << "not exactly the two blocks were erased";
        EXPECT_EQ(counters().erases, 2u);
        EXPECT_EQ(counters().misuse, 0u);
    }
}

// A 32 KiB block holds 32 write-buffer windows, its last one included; a
// data word in the block beside the 0xE8's, small or large, is a program
// error that programs nothing.
TEST_F(RegionsTest, BufferedProgramStaysInsideOneWindowOfOneBlock)
{
    for (const Part& part : PARTS) {
        SCOPED_TRACE(part.name);
        start_part(part);
        const uint32_t last_window = part.small + 0x8000 - 0x400;
        std::vector<uint16_t> words(FLASH_WRITE_BUFFER_WORDS);
        for (size_t i = 0; i < words.size(); i++) words[i] = (uint16_t)(0x100 + i);
        unlock(part.small);
        unlock(part.small + 0x8000);
        EXPECT_EQ(program(part.small, last_window, words), 0x0080u);
        clear_status(part.small);
        EXPECT_EQ(bus_read(last_window), 0x0100u);
        EXPECT_EQ(bus_read(part.small + 0x7FFE), 0x02FFu);

        // The next small block, then both sides of the boundary between the
        // small and the large blocks.
        const uint32_t next = part.small + 0x8000;
        const uint32_t boundary = part.blocks[0].size == 0x8000 ? 0x20000 : 0x60000;
        unlock(boundary - 0x8000);
        unlock(boundary);
        EXPECT_EQ(program(part.small, next, {0x1111}), 0x0090u);
        clear_status(0);
        EXPECT_EQ(program(boundary - 0x8000, boundary, {0x2222}), 0x0090u);
        clear_status(0);
        EXPECT_EQ(program(boundary, boundary - 2, {0x3333}), 0x0090u);
        clear_status(0);
        for (uint32_t address : {next, boundary, boundary - 2})
            EXPECT_EQ(bus_read(address), 0xFFFFu) << std::hex << address;
        EXPECT_EQ(counters().programs, 1u);
        EXPECT_EQ(counters().misuse, 3u);
    }
}

}  // namespace

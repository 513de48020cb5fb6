// Read identifier (0x90) and CFI query (0x98) through raw bus cycles: the
// codes, the block lock states, the query table for several geometries and
// times, and the modes lasting until another command.
#include <vector>

#include "device_fixture.h"

namespace {

class IdentifyTest : public DeviceTest {
protected:
    // The query table's bytes at word offsets 0x10 to 0x30.
    std::vector<uint16_t> query_table() {
        bus_write(0, FLASH_CMD_CFI_QUERY);
        std::vector<uint16_t> words;
        for (uint32_t offset = 0x10; offset <= 0x30; offset++) words.push_back(bus_read(2 * offset));
        return words;
    }
};

TEST_F(IdentifyTest, IdentifierGivesTheCodesAndEachBlocksLockUntilReadArray)
{
    start();
    unlock(BLOCK1);
    bus_write(BLOCK1, FLASH_CMD_READ_IDENTIFIER);
    EXPECT_EQ(bus_read(0), 0x0089u);
    EXPECT_EQ(bus_read(2), 0x881Eu);
    EXPECT_EQ(bus_read(BLOCK0 + 4), 1u);  // locked
    EXPECT_EQ(bus_read(BLOCK1 + 4), 0u);  // unlocked
    EXPECT_EQ(bus_read(BLOCK1), 0u) << "the codes sit at the start of the device only";
    EXPECT_EQ(bus_read(6), 0u);
    EXPECT_EQ(bus_read(0), 0x0089u) << "the mode lasts over reads";
    bus_write(0, FLASH_CMD_READ_ARRAY);
    EXPECT_EQ(bus_read(0), 0xFFFFu);
    bus_write(0, FLASH_CMD_READ_IDENTIFIER);
    bus_write(0, FLASH_CMD_READ_STATUS);
    EXPECT_EQ(bus_read(0), 0x0080u) << "another command leaves the mode";
    EXPECT_EQ(counters().misuse, 0u);
}

TEST_F(IdentifyTest, CodesFollowTheirSettings)
{
    set_setting("VKRSIM_MANUFACTURER", "0x1234");
    set_setting("VKRSIM_DEVICE", "0xbeef");
    start();
    bus_write(0, FLASH_CMD_READ_IDENTIFIER);
    EXPECT_EQ(bus_read(0), 0x1234u);
    EXPECT_EQ(bus_read(2), 0xBEEFu);
}

struct QueryRow {
    const char* name;
    const char* flash_size;
    const char* block_size;
    const char* erase_us;
    const char* program_us;
    const char* faults;
    std::vector<uint16_t> table;  // word offsets 0x10 to 0x30
};

TEST_F(IdentifyTest, QueryTableDescribesTheCardsGeometryAndTimes)
{
    const QueryRow rows[] = {
        {"defaults: 64 MiB of 128 KiB blocks, 900 us and 0.8 s", nullptr, nullptr, nullptr, nullptr, nullptr,
         {'Q', 'R', 'Y', 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x36, 0x00, 0x00, 0x00, 10, 10, 0x00,
          0x00, 0x01, 0x01, 0x00, 26, 0x01, 0x00, 10, 0x00, 0x01, 0xFF, 0x01, 0x00, 0x02}},
        {"1 MiB of 2 KiB blocks, 200 us and 3 s", "0x100000", "0x800", "3000000", "200", nullptr,
         {'Q', 'R', 'Y', 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x36, 0x00, 0x00, 0x00, 8, 12, 0x00,
          0x00, 0x01, 0x01, 0x00, 20, 0x01, 0x00, 10, 0x00, 0x01, 0xFF, 0x01, 0x08, 0x00}},
        {"a flash of three 256 KiB blocks: size rounded up", "0xC0000", "0x40000", nullptr, nullptr, nullptr,
         {'Q', 'R', 'Y', 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x36, 0x00, 0x00, 0x00, 10, 10, 0x00,
          0x00, 0x01, 0x01, 0x00, 20, 0x01, 0x00, 10, 0x00, 0x01, 0x02, 0x00, 0x00, 0x04}},
        {"cfiblock fault: 64 KiB blocks in the table", nullptr, nullptr, nullptr, nullptr, "cfiblock@0x10000",
         {'Q', 'R', 'Y', 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x36, 0x00, 0x00, 0x00, 10, 10, 0x00,
          0x00, 0x01, 0x01, 0x00, 26, 0x01, 0x00, 10, 0x00, 0x01, 0xFF, 0x03, 0x00, 0x01}},
    };
    for (const QueryRow& row : rows) {
        SCOPED_TRACE(row.name);
        close();
        clear_settings();
        const char* const names[] = {"VKRSIM_FLASH_SIZE", "VKRSIM_BLOCK_SIZE", "VKRSIM_ERASE_US", "VKRSIM_PROGRAM_US",
                                     "VKRSIM_FAULTS"};
        const char* const values[] = {row.flash_size, row.block_size, row.erase_us, row.program_us, row.faults};
        for (int i = 0; i < 5; i++)
            if (values[i]) set_setting(names[i], values[i]);
        start();
        EXPECT_EQ(query_table(), row.table);
        EXPECT_EQ(bus_read(0), 0u) << "below the table";
        EXPECT_EQ(bus_read(2 * 0x31), 0u) << "past the table";
        bus_write(0, FLASH_CMD_READ_ARRAY);
        EXPECT_EQ(bus_read(0x20), 0xFFFFu);
    }
}

}  // namespace

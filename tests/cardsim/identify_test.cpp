// Read identifier (0x90) and CFI query (0x98) through raw bus cycles: the
// codes, the block lock states, the query table for several geometries and
// times, and the modes lasting until another command; and the table of a
// flash with erase-block regions as the tools' own decoder reads it.
#include <stdlib.h>

#include <vector>

#include "device_fixture.h"
#include "cardsim/settings.h"
#include "flash/identify.h"

namespace {

// Switches the simulated flash between its read modes with raw command writes and compares the
// 16-bit words that come back with the expected codes, lock states and query tables. The mode is
// state held by the device, so what a read gives depends on the command before it, and read array
// brings the flash contents back. Bus addresses count bytes, which is why word offsets are
// doubled. Settings are put in place before the card opens. The last test hands the table to
// flash_read_cfi and flash_decode_cfi instead and checks the result against the card's block
// records.
class IdentifyTest : public DeviceTest {
protected:
    // The query table's bytes at word offsets 0x10 to 0x30.
    std::vector<uint16_t> query_table() {
        // Leaves the device in query mode on return, so the caller can go on to read around the
        // table and has to write read array itself.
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
    // The command goes to BLOCK1 while the codes are read at 0: the mode covers the whole device,
    // not just the block addressed.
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

// The protection register in read-identifier mode: its lock word at 0x80
// and the factory number at 0x81-0x84, lowest word first; each card its own.
TEST_F(IdentifyTest, FactoryNumberPerCardFromItsSettingOrItsDefault)
{
    struct Case {
        const char* name;
        const char* setting;  // VKRSIM_FLASH_UID, or null
        uint64_t numbers[3];
    } cases[] = {
        {"defaults differ per card", nullptr,
         {SETTINGS_DEFAULT_FLASH_UID, SETTINGS_DEFAULT_FLASH_UID + 1, SETTINGS_DEFAULT_FLASH_UID + 2}},
        {"one per card", "0x0123456789abcdef,0,0xffffffffffffffff", {0x0123456789ABCDEFull, 0, UINT64_MAX}},
        {"one for every card", "0x1122334455667788",
         {0x1122334455667788ull, 0x1122334455667788ull, 0x1122334455667788ull}},
    };
    set_setting("VKRSIM_CARDS", "3");
    // The first case relies on VKRSIM_FLASH_UID being unset, so it has to stay first: the loop
    // does not clear the setting that the later cases leave behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting)
            set_setting("VKRSIM_FLASH_UID", c.setting);
        for (uint32_t card = 0; card < 3; card++) {
            open(true, card);
            bus_preamble();
            bus_write(0, FLASH_CMD_READ_IDENTIFIER);
            EXPECT_EQ(bus_read(0x100), FLASH_PROTECTION_LOCK_FACTORY);
            uint64_t number = 0;
            // Puts the words together from the low end: 0x0123456789abcdef comes back as 0xCDEF at
            // 0x81, then 0x89AB, 0x4567 and 0x0123 at 0x84.
            for (uint32_t i = 0; i < 4; i++)
                number |= (uint64_t)bus_read(2 * (0x81 + i)) << (16 * i);
            EXPECT_EQ(number, c.numbers[card]) << "card " << card;
            EXPECT_EQ(bus_read(2 * 0x85), 0u);
            bus_write(0, FLASH_CMD_READ_ARRAY);
            EXPECT_EQ(bus_read(2 * 0x81), 0xFFFFu) << "the number shows in read-identifier mode only";
            close();
        }
    }
}

// One card set-up and the table it must give. A null setting is left unset, so the card's default
// applies.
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
    // Times and the flash size stand in the tables as powers of two, rounded up: 900 us gives 10
    // (1024 us), 0.8 s gives 10 (1024 ms), 200 us gives 8 (256 us) and 3 s gives 12 (4096 ms).
    // Three 256 KiB blocks are 0xC0000 bytes, which gives 20 (0x100000).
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
        // Without this a row would inherit settings from the one before it: the cfiblock row would
        // still have the 256 KiB block size of the row above.
        clear_settings();
        const char* const names[] = {"VKRSIM_FLASH_SIZE", "VKRSIM_BLOCK_SIZE", "VKRSIM_ERASE_US", "VKRSIM_PROGRAM_US",
                                     "VKRSIM_FAULTS"};
        const char* const values[] = {row.flash_size, row.block_size, row.erase_us, row.program_us, row.faults};
        for (int i = 0; i < 5; i++)
            if (values[i]) set_setting(names[i], values[i]);
        start();
        EXPECT_EQ(query_table(), row.table);
        // query_table() left the device in query mode, so these two reads still see the query
        // space and not the erased flash, which would give 0xFFFF.
        EXPECT_EQ(bus_read(0), 0u) << "below the table";
        EXPECT_EQ(bus_read(2 * 0x31), 0u) << "past the table";
        bus_write(0, FLASH_CMD_READ_ARRAY);
        EXPECT_EQ(bus_read(0x20), 0xFFFFu);
    }
}

// The tools read the table of a flash with parameter blocks field by field,
// and the geometry they build from it puts each block where the card's
// block records do; a cfiblock fault still lists one uniform region, which
// then disagrees with the records.
TEST_F(IdentifyTest, RegionsReadByTheToolsDecoderMatchTheBlockRecords)
{
    // listed holds the regions the decoder must find in the table; records_agree says whether they
    // put the blocks where the card's records do.
    struct Row {
        const char* name;
        const char* regions;
        const char* flash_size;
        const char* faults;
        std::vector<FlashCfiRegion> listed;
        bool records_agree;
    };
    const Row rows[] = {
        {"bottom: four 32 KiB blocks, then 128 KiB ones", "4x0x8000,127x0x20000", "0x1000000", nullptr,
         {{4, 0x8000}, {127, 0x20000}}, true},
        {"top: the 32 KiB blocks at the end", "127x0x20000,4x0x8000", "0x1000000", nullptr,
         {{127, 0x20000}, {4, 0x8000}}, true},
        {"four regions", "2x0x800,1x0x1000,1x0x2000,7x0x4000", "0x20000", nullptr,
         {{2, 0x800}, {1, 0x1000}, {1, 0x2000}, {7, 0x4000}}, true},
        {"cfiblock fault on a bottom part", "4x0x8000,127x0x20000", "0x1000000", "cfiblock@0x20000",
         {{128, 0x20000}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        close();
        clear_settings();
        set_setting("VKRSIM_ERASE_REGIONS", row.regions);
        set_setting("VKRSIM_FLASH_SIZE", row.flash_size);
        if (row.faults) set_setting("VKRSIM_FAULTS", row.faults);
        start();
        FlashCfiTable table;
        flash_read_cfi(0, &table);
        EXPECT_EQ(table.length, FLASH_CFI_REGION_INFO + FLASH_CFI_REGION_INFO_BYTES * row.listed.size());
        FlashCfiInfo info;
        ASSERT_EQ(flash_decode_cfi(&table, &info), 0);
        EXPECT_EQ(info.command_set, FLASH_CFI_COMMAND_SET_INTEL);
        EXPECT_EQ(info.interface_code, FLASH_CFI_INTERFACE_X16);
        EXPECT_EQ(info.device_size, strtoull(row.flash_size, nullptr, 16));
        EXPECT_EQ(info.write_buffer_bytes, 1024u);
        EXPECT_EQ(info.typ_buffer_program_us, 1024u);
        EXPECT_EQ(info.max_buffer_program_us, 2048u);
        EXPECT_EQ(info.typ_block_erase_ms, 1024u);
        EXPECT_EQ(info.max_block_erase_ms, 2048u);
        EXPECT_EQ(info.region_count, row.listed.size());
        ASSERT_EQ(info.regions_read, row.listed.size());
        for (size_t i = 0; i < row.listed.size(); i++) {
            EXPECT_EQ(info.regions[i].blocks, row.listed[i].blocks) << "region " << i;
            EXPECT_EQ(info.regions[i].block_size, row.listed[i].block_size) << "region " << i;
        }

        // Each block of the records, and the byte past the flash.
        uint32_t flash_size = (uint32_t)info.device_size;
        bool agree = true;
        // Steps from record to record, with no fixed stride since block sizes differ. The ASSERT
        // ends the test when a record cannot be had, which also keeps location from standing still
        // on an empty one.
        for (uint32_t location = 0; location < flash_size;) {
            FlashBlockInfo record{};
            ASSERT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, location, &record), 0u);
            // Start values that no record has, so a lookup that writes nothing counts as a
            // disagreement.
            uint64_t start = 1, size = 0;
            // Asks about the last byte of the record's block. With the cfiblock fault the first
            // record ends at 0x7FFF, but the geometry gives a 0x20000 block there, so agree turns
            // false and stays so.
            flash_cfi_block_at(&info, location + record.size - 1, &start, &size);
            agree = agree && start == record.start && size == record.size;
            location = (uint32_t)(record.start + record.size);
        }
        EXPECT_EQ(agree, row.records_agree);
        // size starts at 1, so the 0 checked next must have been written by the call.
        uint64_t start = 0, size = 1;
        flash_cfi_block_at(&info, flash_size, &start, &size);
        EXPECT_EQ(size, 0u) << "the geometry ends with the flash";
        EXPECT_EQ(bus_read(0), 0xFFFFu) << "back in read-array mode";
    }
}

}  // namespace

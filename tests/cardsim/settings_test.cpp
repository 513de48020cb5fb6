// Settings of the simulated card and its seven operations: refused values
// and their texts, defaults, several cards, argument checks and the
// operation faults.
#include <set>
#include <string>
#include <vector>

#include "cardsim/settings.h"
#include "sim_card.h"

namespace {

// Checks how the simulated card takes its VKRSIM_ settings and how its CARDLIB_ operations answer
// good, bad and fault-injected calls. Settings take effect when a card is opened, so a test sets
// them first and opens afterwards. A malformed setting surfaces as a refused open, with the reason
// kept for CARDLIB_GetStatusStringW. Some counts run across the whole process rather than per
// card, so the tests that use them work from a value taken beforehand. The last test opens no card
// and checks the tables of settings and faults themselves.
struct BadSetting {
    const char* name;
    const char* value;
    const char* text;
    const char* other_name = nullptr;  // a second setting the row needs, or none
    const char* other_value = nullptr;
};

// Several rows stand just past a limit, which is printed in hexadecimal whatever form the value
// has: 10000001 is refused against 0x989680, which is 10000000. The region rows also fix which
// rule speaks first: 64x0x400 adds up to 0x10000, not the flash size, yet the block size is
// reported. 4x0x8000,126x0x20000 comes to 0xFE0000, one large block short of 0x1000000. A count of
// 18446744073709551615 makes a product too large for 64 bits, which must still be refused as a
// wrong sum. 512x0x20000 has the right sum, but fails beside VKRSIM_BLOCK_SIZE.
const BadSetting BAD_SETTINGS[] = {
    {"VKRSIM_CARDS", "", "VKRSIM_CARDS is not a number: "},
    {"VKRSIM_CARDS", "2x", "VKRSIM_CARDS is not a number: 2x"},
    {"VKRSIM_CARDS", "-1", "VKRSIM_CARDS is not a number: -1"},
    {"VKRSIM_CARDS", "0x", "VKRSIM_CARDS is not a number: 0x"},
    {"VKRSIM_CARDS", "0", "VKRSIM_CARDS is 0: 0"},
    {"VKRSIM_CARDS", "17", "VKRSIM_CARDS is more than 0x10: 17"},
    {"VKRSIM_MODEL", "0x101,", "VKRSIM_MODEL is not a number or a list of numbers: 0x101,"},
    {"VKRSIM_MODEL", "0x101,0x102", "VKRSIM_MODEL has 2 entries for VKRSIM_CARDS=1: 0x101,0x102"},
    {"VKRSIM_MODEL", "0x100000000", "VKRSIM_MODEL is more than 0xffffffff: 0x100000000"},
    {"VKRSIM_BLOCK_SIZE", "0x300", "VKRSIM_BLOCK_SIZE is not a power of two of 2048 or more: 0x300"},
    {"VKRSIM_BLOCK_SIZE", "1024", "VKRSIM_BLOCK_SIZE is not a power of two of 2048 or more: 1024"},
    {"VKRSIM_FLASH_SIZE", "0x4000001", "VKRSIM_FLASH_SIZE is more than 0x4000000: 0x4000001"},
    {"VKRSIM_FLASH_SIZE", "0x30000",
     "VKRSIM_FLASH_SIZE is not a non-zero multiple of the block size 0x20000: 0x30000"},
    {"VKRSIM_FLASH_SIZE", "0", "VKRSIM_FLASH_SIZE is not a non-zero multiple of the block size 0x20000: 0"},
    {"VKRSIM_FLASH_SIZE", "99999999999999999999", "VKRSIM_FLASH_SIZE is not a number: 99999999999999999999"},
    {"VKRSIM_FLASH_NAME", "0123456789abcdefXYZ0123456789abcdef",
     "VKRSIM_FLASH_NAME is longer than 15 characters: 0123456789abcdefXYZ0123456789abcdef"},
    {"VKRSIM_FLASH_NAME", "tab\there", "VKRSIM_FLASH_NAME is not printable ASCII text: tab\there"},
    {"VKRSIM_BUILD_DATE", "0x123456789", "VKRSIM_BUILD_DATE is more than 0xffffffff: 0x123456789"},
    {"VKRSIM_BUILD_TIME", "12:30", "VKRSIM_BUILD_TIME is not a number: 12:30"},
    {"VKRSIM_BUSY_POLLS", "10000001", "VKRSIM_BUSY_POLLS is more than 0x989680: 10000001"},
    {"VKRSIM_TRACE", "", "VKRSIM_TRACE is empty"},
    {"VKRSIM_STATS", "", "VKRSIM_STATS is empty"},
    {"VKRSIM_TRACE", "/nonexistent-dir/trace.txt",
     "VKRSIM_TRACE file /nonexistent-dir/trace.txt could not be opened for writing"},
    {"VKRSIM_FLASH", "a:b", "VKRSIM_FLASH has more entries than VKRSIM_CARDS=1: a:b"},
    {"VKRSIM_FAULTS", "open,explode", "VKRSIM_FAULTS has an unknown fault kind: explode"},
    {"VKRSIM_FAULTS", "open,", "VKRSIM_FAULTS has an unknown fault kind: "},
    {"VKRSIM_FAULTS", "open@1", "VKRSIM_FAULTS entry is not of the form open: open@1"},
    {"VKRSIM_FAULTS", "cardinfo@0", "VKRSIM_FAULTS entry is not of the form cardinfo or cardinfo@N: cardinfo@0"},
    {"VKRSIM_FAULTS", "erase@0x800000", "VKRSIM_FAULTS entry is not of the form erase@ADDR=STATUS: erase@0x800000"},
    {"VKRSIM_FAULTS", "erase@0x800000=0xa0:1",
     "VKRSIM_FAULTS entry is not of the form erase@ADDR=STATUS: erase@0x800000=0xa0:1"},
    {"VKRSIM_FAULTS", "busy@0x10=1", "VKRSIM_FAULTS entry is not of the form busy@ADDR: busy@0x10=1"},
    {"VKRSIM_FAULTS", "blockrecord@0x800000=0x7e0000",
     "VKRSIM_FAULTS entry is not of the form blockrecord@LOC=START:SIZE: blockrecord@0x800000=0x7e0000"},
    {"VKRSIM_FAULTS", "stuck@0x4000000=1",
     "VKRSIM_FAULTS entry has an address outside the flash: stuck@0x4000000=1"},
    {"VKRSIM_FAULTS", "program@0x800000=0x10000",
     "VKRSIM_FAULTS entry has a value above 0xffff: program@0x800000=0x10000"},
    {"VKRSIM_READ_NS", "1000001", "VKRSIM_READ_NS is more than 0xf4240: 1000001"},
    {"VKRSIM_WRITE_NS", "fast", "VKRSIM_WRITE_NS is not a number: fast"},
    {"VKRSIM_ERASE_US", "100000001", "VKRSIM_ERASE_US is more than 0x5f5e100: 100000001"},
    {"VKRSIM_PROGRAM_US", "10000001", "VKRSIM_PROGRAM_US is more than 0x989680: 10000001"},
    {"VKRSIM_MANUFACTURER", "0x10000", "VKRSIM_MANUFACTURER is more than 0xffff: 0x10000"},
    {"VKRSIM_DEVICE", "0x8817,1", "VKRSIM_DEVICE is not a number: 0x8817,1"},
    {"VKRSIM_STATE", "a:b", "VKRSIM_STATE has more entries than VKRSIM_CARDS=1: a:b"},
    {"VKRSIM_FAULTS", "kill", "VKRSIM_FAULTS entry is not of the form kill@N: kill"},
    {"VKRSIM_FAULTS", "kill@0", "VKRSIM_FAULTS entry is not of the form kill@N: kill@0"},
    {"VKRSIM_FAULTS", "writefail@x", "VKRSIM_FAULTS entry is not of the form writefail@N: writefail@x"},
    {"VKRSIM_FAULTS", "cfiblock@0x30000",
     "VKRSIM_FAULTS entry has a block size that is no power of two from 0x100 to 0x800000 dividing the flash into "
     "at most 65536 blocks: cfiblock@0x30000"},
    {"VKRSIM_FAULTS", "cfiblock@0x80",
     "VKRSIM_FAULTS entry has a block size that is no power of two from 0x100 to 0x800000 dividing the flash into "
     "at most 65536 blocks: cfiblock@0x80"},
    {"VKRSIM_BLOCKSIZE", "0x20000", "VKRSIM_BLOCKSIZE is not a setting of the simulated card"},
    // Erase-block regions: each rule.
    {"VKRSIM_ERASE_REGIONS", "0x8000", "VKRSIM_ERASE_REGIONS is not a list of COUNTxSIZE regions: 0x8000"},
    {"VKRSIM_ERASE_REGIONS", "4x0x8000,", "VKRSIM_ERASE_REGIONS is not a list of COUNTxSIZE regions: 4x0x8000,"},
    {"VKRSIM_ERASE_REGIONS", "4x0x8000x2", "VKRSIM_ERASE_REGIONS is not a list of COUNTxSIZE regions: 4x0x8000x2"},
    {"VKRSIM_ERASE_REGIONS", "", "VKRSIM_ERASE_REGIONS is not a list of COUNTxSIZE regions: "},
    {"VKRSIM_ERASE_REGIONS", "1x0x800,1x0x800,1x0x800,1x0x800,1x0x800",
     "VKRSIM_ERASE_REGIONS has more than 4 regions: 1x0x800,1x0x800,1x0x800,1x0x800,1x0x800"},
    {"VKRSIM_ERASE_REGIONS", "4x0x8000,0x0x20000", "VKRSIM_ERASE_REGIONS has a region of no blocks: 4x0x8000,0x0x20000"},
    {"VKRSIM_ERASE_REGIONS", "4x0x3000",
     "VKRSIM_ERASE_REGIONS has a block size that is not a power of two of 2048 or more: 4x0x3000"},
    {"VKRSIM_ERASE_REGIONS", "64x0x400",
     "VKRSIM_ERASE_REGIONS has a block size that is not a power of two of 2048 or more: 64x0x400"},
    {"VKRSIM_ERASE_REGIONS", "4x0x8000,127x0x20000",
     "VKRSIM_ERASE_REGIONS does not add up to the flash size 0x4000000: 4x0x8000,127x0x20000"},
    {"VKRSIM_ERASE_REGIONS", "4x0x8000,126x0x20000",
     "VKRSIM_ERASE_REGIONS does not add up to the flash size 0x1000000: 4x0x8000,126x0x20000", "VKRSIM_FLASH_SIZE",
     "0x1000000"},
    {"VKRSIM_ERASE_REGIONS", "18446744073709551615x0x8000000000000000",
     "VKRSIM_ERASE_REGIONS does not add up to the flash size 0x4000000: 18446744073709551615x0x8000000000000000"},
    {"VKRSIM_ERASE_REGIONS", "512x0x20000",
     "VKRSIM_ERASE_REGIONS is set beside VKRSIM_BLOCK_SIZE, its one-region shorthand: 512x0x20000",
     "VKRSIM_BLOCK_SIZE", "0x20000"},
};

class SettingsTest : public SimCardTest {};

TEST_F(SettingsTest, RefusesEachMalformedOrOutOfRangeValueWithItsText)
{
    for (const BadSetting& row : BAD_SETTINGS) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.value);
        clear_settings();
        // VKRSIM_BLOCKSIZE is not one of the card's settings, so the test removes it by name. Left
        // over from its own row, it could make the open fail for the wrong reason in the rows that
        // follow; the same call after the loop keeps it out of later tests.
        unset_setting("VKRSIM_BLOCKSIZE");
        set_setting(row.name, row.value);
        if (row.other_name) set_setting(row.other_name, row.other_value);
        // A non-zero start value, so that the 0 checked below proves the refused open wrote the
        // handle.
        CardHandle handle = 77;
        EXPECT_EQ(CARDLIB_Open(0, &handle), CARDSIM_STATUS_BAD_SETTING);
        EXPECT_EQ(handle, 0u);
        // The status is the same for the whole table, so the rule that refused the row can only be
        // told from this text, which belongs to the latest refused open.
        EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(CARDSIM_STATUS_BAD_SETTING, 1)), row.text);
    }
    unset_setting("VKRSIM_BLOCKSIZE");
}

TEST_F(SettingsTest, DefaultsDescribeTheStandardCard)
{
    open();
    CardInfo card{};
    ASSERT_EQ(CARDLIB_GetCardInfo(handle_, &card), 0u);
    EXPECT_EQ(card.model, 0x101);
    FlashInfo flash{};
    ASSERT_EQ(CARDLIB_GetFlashInfoW(handle_, 0, &flash), 0u);
    EXPECT_EQ(std::wstring(flash.name), L"VKRSIM 512Mbit");
    EXPECT_EQ(flash.size, 0x4000000u);
    FlashBlockInfo block{};
    // The last byte of a 0x20000 block, so the record must reach back to the block's start:
    // 0x83FFFF lies in 0x820000 to 0x83FFFF. The flash size itself, asked for below, is the first
    // location past the end.
    ASSERT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0x83FFFF, &block), 0u);
    EXPECT_EQ(block.start, 0x820000u);
    EXPECT_EQ(block.size, 0x20000u);
    EXPECT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0x4000000, &block), CARDSIM_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(window_read32(BUILD_DATE), 0x12182026u);
    EXPECT_EQ(window_read32(BUILD_TIME), 0x11300000u);
    EXPECT_EQ(counters().violations, 0u);
}

TEST_F(SettingsTest, HexAndDecimalValuesAreTaken)
{
    // A decimal size and a block size with a capital 0X prefix: 1048576 is 0x100000, and the last
    // block of 0x800 bytes then starts at 0xFF800.
    set_setting("VKRSIM_FLASH_SIZE", "1048576");
    set_setting("VKRSIM_BLOCK_SIZE", "0X800");
    set_setting("VKRSIM_FLASH_NAME", "Tiny");
    set_setting("VKRSIM_BUILD_DATE", "0x01022024");
    open();
    FlashInfo flash{};
    ASSERT_EQ(CARDLIB_GetFlashInfoW(handle_, 0, &flash), 0u);
    EXPECT_EQ(std::wstring(flash.name), L"Tiny");
    EXPECT_EQ(flash.size, 0x100000u);
    FlashBlockInfo block{};
    ASSERT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0xFFFFF, &block), 0u);
    EXPECT_EQ(block.start, 0xFF800u);
    EXPECT_EQ(block.size, 0x800u);
    EXPECT_EQ(window_read32(BUILD_DATE), 0x01022024u);
}

// Regions in each form: decimal and hexadecimal counts and sizes, small
// blocks at the bottom or the top, four regions, and blocks that start at a
// multiple of 2 KiB only; the block records show each region's blocks.
TEST_F(SettingsTest, EraseRegionsAreTakenInEachForm)
{
    struct Probe {
        uint32_t location, start, size;
    };
    struct Row {
        const char* regions;
        const char* flash_size;
        std::vector<Probe> probes;
    };
    // The same letter separates count from size and stands in the hexadecimal prefix: 0x7Fx0x20000
    // is 0x7F blocks of 0x20000, ending at 0xFE0000. In the last row the regions begin at 0,
    // 0x800, 0x1800 and 0x5800 and end at 0x15800, the flash size given beside them. Location
    // 0x57FF is the last byte of the second 8 KiB block, which begins at 0x3800.
    const Row rows[] = {
        {"4x0x8000,127x0x20000", "0x1000000",
         {{0, 0, 0x8000}, {0x1FFFF, 0x18000, 0x8000}, {0x20000, 0x20000, 0x20000}, {0xFFFFFF, 0xFE0000, 0x20000}}},
        {"0x7Fx0x20000,0x4x0x8000", "0x1000000",
         {{0xFDFFFF, 0xFC0000, 0x20000}, {0xFE0000, 0xFE0000, 0x8000}, {0xFFFFFF, 0xFF8000, 0x8000}}},
        {"1x2048,1x4096,2x8192,1x0x10000", "0x15800",
         {{0x7FF, 0, 0x800}, {0x800, 0x800, 0x1000}, {0x1800, 0x1800, 0x2000}, {0x57FF, 0x3800, 0x2000},
          {0x157FF, 0x5800, 0x10000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.regions);
        clear_settings();
        set_setting("VKRSIM_ERASE_REGIONS", row.regions);
        // Both settings are needed before the open, because the regions are refused unless they
        // add up to the flash size.
        set_setting("VKRSIM_FLASH_SIZE", row.flash_size);
        open();
        for (const Probe& probe : row.probes) {
            FlashBlockInfo block{};
            ASSERT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, probe.location, &block), 0u);
            EXPECT_EQ(block.start, probe.start) << std::hex << probe.location;
            EXPECT_EQ(block.size, probe.size) << std::hex << probe.location;
        }
        close();
    }
}

TEST_F(SettingsTest, SeveralCardsTakeTheirModelsFromTheList)
{
    set_setting("VKRSIM_CARDS", "3");
    // Entries go to cards in order and may mix number forms: 256 is 0x100, the third card's model.
    set_setting("VKRSIM_MODEL", "0x101,0x102,256");
    const int32_t models[] = {0x101, 0x102, 0x100};
    CardHandle handles[3] = {};
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(CARDLIB_Open(i, &handles[i]), 0u);
        CardInfo card{};
        ASSERT_EQ(CARDLIB_GetCardInfo(handles[i], &card), 0u);
        EXPECT_EQ(card.model, models[i]) << "card " << i;
    }
    CardHandle extra = 0;
    EXPECT_EQ(CARDLIB_Open(3, &extra), CARDSIM_STATUS_NO_SUCH_CARD);
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(CARDSIM_STATUS_NO_SUCH_CARD, 1)), "No such card");
    // Card 1 still has its handle from the loop, so a second open of it is refused while that one
    // lasts.
    EXPECT_EQ(CARDLIB_Open(1, &extra), CARDSIM_STATUS_CARD_OPEN);
    for (CardHandle handle : handles) CARDLIB_Close(handle);

    set_setting("VKRSIM_MODEL", "0x102");  // one code for every card
    // The new model is seen because the card is opened again; a single entry serves card 2 as
    // well.
    ASSERT_EQ(CARDLIB_Open(2, &handles[2]), 0u);
    CardInfo card{};
    ASSERT_EQ(CARDLIB_GetCardInfo(handles[2], &card), 0u);
    EXPECT_EQ(card.model, 0x102);
    CARDLIB_Close(handles[2]);
}

TEST_F(SettingsTest, OperationsRefuseBadHandlesAndArguments)
{
    open();
    void* address = nullptr;
    CardInfo card{};
    FlashInfo flash{};
    FlashBlockInfo block{};
    // The calls that follow each spoil one argument and leave the rest as a valid call would have
    // them, so the status can be traced to that argument. For CARDLIB_MapWindow the starting point
    // is 2, 0, 4096 after the handle.
    EXPECT_EQ(CARDLIB_GetCardInfo(handle_ + 1, &card), CARDSIM_STATUS_BAD_HANDLE);
    EXPECT_EQ(CARDLIB_GetCardInfo(0, &card), CARDSIM_STATUS_BAD_HANDLE);
    EXPECT_EQ(CARDLIB_MapWindow(99, 2, 0, 4096, &address), CARDSIM_STATUS_BAD_HANDLE);
    EXPECT_EQ(CARDLIB_MapWindow(handle_, 1, 0, 4096, &address), CARDSIM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(CARDLIB_MapWindow(handle_, 2, 4, 4096, &address), CARDSIM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(CARDLIB_MapWindow(handle_, 2, 0, 8192, &address), CARDSIM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(CARDLIB_GetFlashInfoW(handle_, 1, &flash), CARDSIM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 1, 0, &block), CARDSIM_STATUS_BAD_ARGUMENT);
    // Copied before close() so that the closed handle can still be presented; it must be refused
    // and not taken for an open card.
    CardHandle stale = handle_;
    close();
    EXPECT_EQ(CARDLIB_GetFlashInfoW(stale, 0, &flash), CARDSIM_STATUS_BAD_HANDLE);
    CARDLIB_Close(stale);  // a second close is harmless
}

TEST_F(SettingsTest, StatusTextsCoverTheToolsCodesAndUnknownOnes)
{
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(0, 1)), "Success");
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(259, 1)), "Out of memory");
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(262, 1)), "Could not open file");
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(263, 1)), "Flash operation failed");
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(265, 1)), "Could not read file");
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(0x202, 1)), "Simulated fault injected");
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(0x206, 1)), "Location outside the flash");
    // A code with no text of its own gives one built from the number, in lower-case hexadecimal.
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(0xABCD1234u, 1)), "Unknown status 0xabcd1234");
}

TEST_F(SettingsTest, OperationFaultsFailTheirCallsAndAreCounted)
{
    set_setting("VKRSIM_FAULTS", "open");
    // The count takes no handle and may already hold faults from earlier tests, so only the
    // difference matters. The refused open adds one.
    uint64_t injected = cardsim_faults_injected();
    CardHandle handle = 0;
    EXPECT_EQ(CARDLIB_Open(0, &handle), CARDSIM_STATUS_FAULT);
    EXPECT_EQ(cardsim_faults_injected(), injected + 1);

    set_setting("VKRSIM_FAULTS", "map,flashinfo");
    // The test makes the mapping call itself below, where its fault is expected, hence
    // open(false). A failed mapping leaves the handle usable: the flash info call after it still
    // reaches its own fault instead of being refused for a bad handle.
    open(false);
    void* address = nullptr;
    EXPECT_EQ(CARDLIB_MapWindow(handle_, 2, 0, 4096, &address), CARDSIM_STATUS_FAULT);
    FlashInfo flash{};
    EXPECT_EQ(CARDLIB_GetFlashInfoW(handle_, 0, &flash), CARDSIM_STATUS_FAULT);
}

TEST_F(SettingsTest, NumberedFaultsFailOnlyTheirCall)
{
    // Calls are numbered across the process; aim at the second one from now.
    std::string faults = "cardinfo@" + std::to_string(cardsim_cardinfo_calls() + 2) + ",blockinfo@" +
                         std::to_string(cardsim_blockinfo_calls() + 2);
    // With 5 card info calls made so far the setting says cardinfo@7: the next call succeeds, the
    // one after fails, and the third succeeds again. The two operations are counted separately.
    set_setting("VKRSIM_FAULTS", faults.c_str());
    // open() must make neither call on its own, or the numbers would be used up before the checks
    // reach them.
    open();
    CardInfo card{};
    FlashBlockInfo block{};
    EXPECT_EQ(CARDLIB_GetCardInfo(handle_, &card), 0u);
    EXPECT_EQ(CARDLIB_GetCardInfo(handle_, &card), CARDSIM_STATUS_FAULT);
    EXPECT_EQ(CARDLIB_GetCardInfo(handle_, &card), 0u);
    EXPECT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0, &block), 0u);
    EXPECT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0, &block), CARDSIM_STATUS_FAULT);
    EXPECT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0, &block), 0u);
}

TEST_F(SettingsTest, BlockRecordFaultsAnswerExactlyTheirLocation)
{
    // cardinfo without a number goes on failing, unlike cardinfo@N. The block record faults apply
    // to the exact location asked for: 0x800000 gets the false record, while 0x800002 in the same
    // block gets the true one.
    set_setting("VKRSIM_FAULTS", "blockrecord@0x800000=0x7e0000:0x40000,blockrecord@0x820000=0:0,cardinfo");
    open();
    CardInfo card{};
    EXPECT_EQ(CARDLIB_GetCardInfo(handle_, &card), CARDSIM_STATUS_FAULT);
    EXPECT_EQ(CARDLIB_GetCardInfo(handle_, &card), CARDSIM_STATUS_FAULT);
    FlashBlockInfo block{};
    ASSERT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0x800000, &block), 0u);
    EXPECT_EQ(block.start, 0x7E0000u);
    EXPECT_EQ(block.size, 0x40000u);
    ASSERT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0x820000, &block), 0u);
    EXPECT_EQ(block.size, 0u);
    ASSERT_EQ(CARDLIB_GetFlashBlockInfo(handle_, 0, 0x800002, &block), 0u);
    EXPECT_EQ(block.start, 0x800000u);
    EXPECT_EQ(block.size, 0x20000u);
}

// The tables themselves: every name once, each setting a VKRSIM_ variable
// with a reader, each fault kind behind one keyword, and every entry with
// its meaning; a refusal shows the shape, so the shape names the keyword.
TEST(SettingsTables, NameEachEntryOnceWithItsMeaning)
{
    // Shared by both tables: the second lookup overwrites it, so everything about the settings is
    // checked before that.
    uint32_t count = 0;
    const SettingDef* settings = settings_table(&count);
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; i++) {
        SCOPED_TRACE(settings[i].name);
        EXPECT_TRUE(names.insert(settings[i].name).second) << "named twice";
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test. The shape check below uses the same form.
        EXPECT_EQ(std::string(settings[i].name).rfind("VKRSIM_", 0), 0u);
        EXPECT_NE(settings[i].read, nullptr);
        EXPECT_STRNE(settings[i].meaning, "");
        EXPECT_STREQ(cardsim_setting_name(i), settings[i].name);
    }
    EXPECT_EQ(cardsim_setting_name(count), nullptr);

    const FaultDef* faults = faults_table(&count);
    std::set<std::string> keywords;
    std::set<int> kinds;
    for (uint32_t i = 0; i < count; i++) {
        SCOPED_TRACE(faults[i].keyword);
        EXPECT_TRUE(keywords.insert(faults[i].keyword).second) << "named twice";
        EXPECT_TRUE(kinds.insert(faults[i].kind).second) << "kind behind two keywords";
        EXPECT_EQ(std::string(faults[i].shape).rfind(faults[i].keyword, 0), 0u);
        EXPECT_STRNE(faults[i].meaning, "");
    }
    // The set holds distinct kinds, so this compares their number with the size of the
    // enumeration. It works as long as the kinds count up from 0 and FAULT_SLOW is the last; a
    // kind added after it has to take its place here.
    EXPECT_EQ(kinds.size(), (size_t)FAULT_SLOW + 1) << "a fault kind without a keyword";
}

}  // namespace

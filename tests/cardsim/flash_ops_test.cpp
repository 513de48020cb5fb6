// The flash operations running against the simulated card: the tool's own
// passes (program_region) and a single buffered program off a 1 KiB
// boundary give no protocol violation and leave exactly the programmed
// bytes in the flash.
#include <algorithm>
#include <string>
#include <vector>

#include "common/capture.h"
#include "common/flash_device.h"
#include "flash/device.h"
#include "flash/flash.h"
#include "session/card.h"
#include "sim_card.h"
#include "vkrflash/passes.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

const uint32_t REGION = REGION_DEFAULT_FIRST;
const uint32_t BLOCK = 0x20000;

class FlashOpsTest : public SimCardTest {
protected:
    void TearDown() override
    {
        card_handle = 0;
        SimCardTest::TearDown();
    }
    void open_card()
    {
        open();
        card_handle = handle_;
    }
    std::vector<uint8_t> pattern(uint32_t count)
    {
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; i++) bytes[i] = (uint8_t)(i * 7 + i / 251);
        return bytes;
    }
    std::vector<uint8_t> flash_bytes(uint32_t address, uint32_t count)
    {
        std::vector<uint8_t> bytes(count);
        EXPECT_EQ(cardsim_peek_flash(handle_, address, bytes.data(), count), 0u);
        return bytes;
    }
};

TEST_F(FlashOpsTest, PassesConformAndLeaveTheImageInAnErasedRegion)
{
    open_card();
    std::vector<uint8_t> data = pattern(BLOCK + 0x1235);  // odd: the last word is padded
    FlashRegion region;
    region_choose(0, &region);
    OutputCapture capture;
    uint64_t errors = 0;
    EXPECT_EQ(program_region(&DEVICE, &region, data.data(), (uint32_t)data.size(), REGION_REPORT_QUIET, &errors), 0);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(capture.text(), L"");

    CardsimCounters c = counters();
    EXPECT_EQ(c.violations, 0u) << cardsim_first_violation(handle_);
    EXPECT_EQ(c.erases, REGION_BYTES / BLOCK);
    EXPECT_EQ(c.programs, (data.size() + 1023) / 1024);
    std::vector<uint8_t> flash = flash_bytes(REGION, REGION_BYTES);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + (long)data.size(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

// A range that starts off a 1 KiB write-buffer boundary goes out in
// sequences that never cross one.
TEST_F(FlashOpsTest, ProgramOffABufferBoundaryConforms)
{
    open();
    const uint32_t first = REGION + 0x100;
    std::vector<uint8_t> data = pattern(0x1234);
    OutputCapture capture;
    flash_preamble();
    EXPECT_EQ(flash_erase_block(&DEVICE, REGION).failure, FLASH_OK);
    EXPECT_EQ(flash_program(&DEVICE, data.data(), REGION, first, (uint32_t)data.size()).failure, FLASH_OK);
    EXPECT_EQ(capture.text(), L"");

    CardsimCounters c = counters();
    EXPECT_EQ(c.violations, 0u) << cardsim_first_violation(handle_);
    EXPECT_EQ(c.programs, (data.size() / 2 + 0x80 + 511) / 512);  // 1 KiB chunks from the boundary below
    std::vector<uint8_t> flash = flash_bytes(first - 2, (uint32_t)data.size() + 4);
    EXPECT_EQ(flash[0], 0xFF);
    EXPECT_EQ(flash[1], 0xFF);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 2));
    EXPECT_EQ(flash[flash.size() - 1], 0xFF);
}

TEST_F(FlashOpsTest, InjectedFaultsShowThroughThePasses)
{
    set_setting("VKRSIM_FAULTS", "erase@0x820000=0x00a0,stuck@0x800010=0xffff");
    open_card();
    std::vector<uint8_t> data = pattern(0x40);
    FlashRegion region;
    region_choose(0, &region);
    OutputCapture capture;
    uint64_t errors = 0;
    EXPECT_EQ(program_region(&DEVICE, &region, data.data(), (uint32_t)data.size(), REGION_REPORT_QUIET, &errors), -1);
    std::wstring text = capture.text();
    EXPECT_NE(text.find(L"Block erase failed at 0x00820000, status 0xa0\n"), std::wstring::npos);
    EXPECT_EQ(errors, (uint64_t)(data[0x10] != 0) + (data[0x11] != 0));
    EXPECT_NE(text.find(L"*** FAILED with 0x" + std::to_wstring(errors) + L" data error(s)\n"), std::wstring::npos);
    EXPECT_EQ(counters().violations, 0u);
}

}  // namespace

// The flash operations running against the simulated card: preamble, block
// erase, buffered programming and verification give no protocol violation
// and leave exactly the programmed bytes in the flash.
#include <algorithm>
#include <string>
#include <vector>

#include "common/capture.h"
#include "flash/flash.h"
#include "sim_card.h"

namespace {

const uint32_t REGION = 0x800000;
const uint32_t BLOCK = 0x20000;

class FlashOpsTest : public SimCardTest {
protected:
    std::vector<uint8_t> pattern(uint32_t count) {
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; i++) bytes[i] = (uint8_t)(i * 7 + i / 251);
        return bytes;
    }
    // Programs or verifies `data` from `start` block by block, as the passes do.
    void program(uint32_t start, const std::vector<uint8_t>& data) {
        for (uint32_t done = 0; done < data.size();) {
            uint32_t address = start + done;
            uint32_t block_start = address & ~(BLOCK - 1);
            uint32_t count = block_start + BLOCK - address;
            if (count > data.size() - done) count = (uint32_t)data.size() - done;
            EXPECT_EQ(flash_program(data.data() + done, block_start, address, count), 0u);
            done += count;
        }
    }
    uint64_t verify(uint32_t start, const std::vector<uint8_t>& data) {
        uint64_t errors = 0;
        for (uint32_t done = 0; done < data.size();) {
            uint32_t address = start + done;
            uint32_t count = (address & ~(BLOCK - 1)) + BLOCK - address;
            if (count > data.size() - done) count = (uint32_t)data.size() - done;
            flash_verify(address, data.data() + done, count, &errors);
            done += count;
        }
        return errors;
    }
};

TEST_F(FlashOpsTest, EraseProgramVerifyConformAndLeaveTheImage)
{
    open();
    const uint32_t first = REGION + 0x100;  // not on a 1 KiB boundary
    std::vector<uint8_t> data = pattern(BLOCK + 0x1234);
    OutputCapture capture;
    flash_preamble();
    for (uint32_t block = REGION; block < REGION + 2 * BLOCK; block += BLOCK)
        EXPECT_EQ(flash_erase_block(block), 0u);
    program(first, data);
    EXPECT_EQ(verify(first, data), 0u);
    EXPECT_EQ(capture.text(), L"");

    CardsimCounters c = counters();
    EXPECT_EQ(c.violations, 0u) << cardsim_first_violation(handle_);
    EXPECT_EQ(c.erases, 2u);
    EXPECT_EQ(c.programs, (data.size() / 2 + 0x80 + 511) / 512);  // 1 KiB chunks from the boundary below
    std::vector<uint8_t> flash(data.size() + 4);
    ASSERT_EQ(cardsim_peek_flash(handle_, first - 2, flash.data(), (uint32_t)flash.size()), 0u);
    EXPECT_EQ(flash[0], 0xFF);
    EXPECT_EQ(flash[1], 0xFF);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 2));
    EXPECT_EQ(flash[flash.size() - 1], 0xFF);
}

TEST_F(FlashOpsTest, InjectedFaultsShowThroughTheOperations)
{
    set_setting("VKRSIM_FAULTS", "erase@0x820000=0x00a0,stuck@0x800010=0xffff");
    open();
    std::vector<uint8_t> data = pattern(0x40);
    OutputCapture capture;
    flash_preamble();
    EXPECT_EQ(flash_erase_block(REGION), 0u);
    EXPECT_EQ(flash_erase_block(REGION + BLOCK), CARD_STATUS_FLASH_FAILED);
    program(REGION, data);
    uint64_t errors = verify(REGION, data);
    std::wstring text = capture.text();
    EXPECT_NE(text.find(L"Block erase failed at 0x00820000, status 0xa0\n"), std::wstring::npos);
    EXPECT_EQ(errors, (uint64_t)(data[0x10] != 0) + (data[0x11] != 0));
    EXPECT_EQ(counters().violations, 0u);
}

}  // namespace

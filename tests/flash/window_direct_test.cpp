// The direct window accessors against a plain 4 KiB block standing in for
// the mapped window: each access lands at its offset, with its width, in
// little-endian byte order.
#include <gtest/gtest.h>

#include <string.h>

#include "flash/flash.h"
#include "flash/window.h"

namespace {

class WindowDirectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < sizeof(memory_); i++) {
            memory_[i] = (uint8_t)(i ^ 0x5A);
        }
        memcpy(before_, memory_, sizeof(memory_));
        window_base = memory_;
    }
    void TearDown() override { window_base = nullptr; }

    // Offsets whose bytes differ from the starting contents.
    std::vector<size_t> changed() const
    {
        std::vector<size_t> offsets;
        for (size_t i = 0; i < sizeof(memory_); i++) {
            if (memory_[i] != before_[i]) {
                offsets.push_back(i);
            }
        }
        return offsets;
    }

    alignas(8) uint8_t memory_[4096];
    uint8_t before_[4096];
};

TEST_F(WindowDirectTest, Write32LandsAtItsOffset)
{
    window_write32(0x40, 0x11223344);
    EXPECT_EQ(changed(), (std::vector<size_t>{0x40, 0x41, 0x42, 0x43}));
    EXPECT_EQ(memory_[0x40], 0x44);
    EXPECT_EQ(memory_[0x43], 0x11);
    EXPECT_EQ(window_read32(0x40), 0x11223344u);
}

TEST_F(WindowDirectTest, Write16ChangesExactlyTwoBytes)
{
    window_write16(0x48, 0xBEEF);
    EXPECT_EQ(changed(), (std::vector<size_t>{0x48, 0x49}));
    EXPECT_EQ(memory_[0x48], 0xEF);
    EXPECT_EQ(memory_[0x49], 0xBE);
    EXPECT_EQ(window_read16(0x48), 0xBEEF);
}

TEST_F(WindowDirectTest, ReadsTakeTheirWidthFromTheirOffset)
{
    EXPECT_EQ(window_read32(0x08), 0x51505352u);  // bytes 0x52, 0x53, 0x50, 0x51
    EXPECT_EQ(window_read16(0xFFE), 0xA5A4);      // the last two bytes of the window
    EXPECT_TRUE(changed().empty());
}

TEST_F(WindowDirectTest, WriteCycleLeavesItsRegistersBehind)
{
    flash_write_word(0x00A60235, 0x1234);
    uint32_t ctrl, page;
    uint16_t data;
    memcpy(&ctrl, memory_ + 0x40, 4);
    memcpy(&page, memory_ + 0x44, 4);
    memcpy(&data, memory_ + 0x48, 2);
    EXPECT_EQ(ctrl, 0x00000234u);
    EXPECT_EQ(page, 0x00A60000u);
    EXPECT_EQ(data, 0x1234);
    for (size_t offset : changed()) {
        EXPECT_TRUE(offset >= 0x40 && offset < 0x4A) << "byte " << offset << " outside the flash registers";
    }
}

}  // namespace

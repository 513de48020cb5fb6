// The two bus cycles and the preamble, access by access.
#include <gtest/gtest.h>

#include "common/capture.h"
#include "common/flash_device.h"
#include "flash/fake_window.h"
#include "flash/device.h"
#include "flash/flash.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

// Runs the flash functions against a fake register window that logs each access, then compares the
// log with an exact list. A word cycle writes the page to 0x44, steps the control register 0x40
// and moves data through 0x48, reading back after each register write. The last test shows that
// read-back values do not influence what is sent. The fake is shared state, so it is reset before
// each run whose log is checked.
const uint32_t RB = 0xA5A55A5Au;  // the fake's default read-back

class BusTest : public ::testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

TEST_F(BusTest, WriteCycleStepsEveryRegisterWithReadBacks)
{
    flash_write_word(0x00800000, 0x0050);

    // Page and data are in place before the control register moves. Bit 30 is then raised and
    // dropped in separate steps (0x17, 0x57, 0x17 in the top byte).
    const std::vector<Access> expected = {
        {WRITE32, 0x44, 0x00800000}, {READ32, 0x44, RB},
        {WRITE16, 0x48, 0x0050},     {READ16, 0x48, RB & 0xFFFF},
        {WRITE32, 0x40, 0x17000000}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x57000000}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x17000000}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x07000000}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x00000000}, {READ32, 0x40, RB},
    };
    EXPECT_EQ(fake.accesses, expected);
}

TEST_F(BusTest, ReadCycleReturnsTheWordReadUnderTheStrobe)
{
    fake.script = [](const DataRead&) { return (uint16_t)0xBEEF; };

    EXPECT_EQ(flash_read_word(0x00A60234), 0xBEEF);

    // The one 16-bit read must fall while bit 29 is set (0x36000234); a read before or after that
    // step would fail the comparison.
    const std::vector<Access> expected = {
        {WRITE32, 0x44, 0x00A60000}, {READ32, 0x44, RB},
        {WRITE32, 0x40, 0x16000234}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x36000234}, {READ32, 0x40, RB},
        {READ16, 0x48, 0xBEEF},
        {WRITE32, 0x40, 0x16000234}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x06000234}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x00000234}, {READ32, 0x40, RB},
    };
    EXPECT_EQ(fake.accesses, expected);
}

TEST_F(BusTest, PreambleTouchesOnlyTheControlRegister)
{
    flash_preamble();

    const std::vector<Access> expected = {
        {WRITE32, 0x40, 0x88000000}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x08000000}, {READ32, 0x40, RB},
        {WRITE32, 0x40, 0x00000000}, {READ32, 0x40, RB},
    };
    EXPECT_EQ(fake.accesses, expected);
}

// How an address splits into the page register and the address field.
struct AddressCase {
    const char* name;
    uint32_t address;
    uint32_t page;
    uint32_t field;
};

// The page keeps bits 17 to 25 and the field bits 1 to 16: 0xFC820456 & 0x03FE0000 is 0x00820000,
// and & 0x0001FFFE is 0x456.
const AddressCase kAddressCases[] = {
    {"odd_acts_as_even_below", 0x0001FFFF, 0x00000000, 0x0001FFFE},
    {"bit_26_wraps_to_zero", 0x04000000, 0x00000000, 0x00000000},
    {"high_bits_dropped", 0xFC820456, 0x00820000, 0x00000456},
    {"top_of_window", 0x03FFFFFE, 0x03FE0000, 0x0001FFFE},
    {"odd_in_page", 0x00800001, 0x00800000, 0x00000000},
};

TEST_F(BusTest, AddressSplitsIntoPageAndField)
{
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        fake.script = [](const DataRead&) { return (uint16_t)0x1234; };
        flash_write_word(c.address, 0xABCD);
        EXPECT_EQ(flash_read_word(c.address), 0x1234);

        // The write cycle makes 14 accesses and the read cycle 13, so index 14 is the second page
        // write. A shorter log must stop the test before it is indexed.
        ASSERT_EQ(fake.accesses.size(), 27u);
        EXPECT_EQ(fake.accesses[0].value, c.page);
        EXPECT_EQ(fake.accesses[14].value, c.page);
        // Every control word of both cycles carries the field; the last one only the field.
        EXPECT_EQ(fake.accesses[12].value, c.field);
        EXPECT_EQ(fake.accesses[25].value, c.field);
        const std::vector<BusCycle> expected = {W(c.page | c.field, 0xABCD), R(c.page | c.field, 0x1234)};
        EXPECT_EQ(fake_cycles(), expected);
    }
}

// A fixed series of operations, with status reads that report ready and clean.
std::vector<Access> run_operations(uint32_t readback, std::wstring* output)
{
    fake_reset();
    fake.readback = readback;
    fake.script = [](const DataRead& d) { return d.last_written == 0xFF ? (uint16_t)0x3412 : (uint16_t)0x0080; };
    const uint8_t image[4] = {0x34, 0x12, 0x34, 0x12};
    FlashVerifyResult verify;
    OutputCapture capture;
    flash_preamble();
    EXPECT_EQ(flash_erase_block(&DEVICE, 0x00800000).failure, FLASH_OK);
    EXPECT_EQ(flash_program(&DEVICE, image, 0x00800000, 0x00800010, 4).failure, FLASH_OK);
    flash_verify(&DEVICE, 0x00800010, image, 4, &verify);
    EXPECT_EQ(verify.mismatches, 0u);
    *output = capture.text();
    return fake.accesses;
}

TEST_F(BusTest, ReadBackValuesChangeNothing)
{
    std::wstring quiet_output, noisy_output;
    const std::vector<Access> quiet = run_operations(0x00000000, &quiet_output);
    const std::vector<Access> noisy = run_operations(0xFFFFFFFF, &noisy_output);

    EXPECT_EQ(quiet_output, L"");
    EXPECT_EQ(noisy_output, quiet_output);
    ASSERT_EQ(noisy.size(), quiet.size());
    for (size_t i = 0; i < quiet.size(); i++) {
        // A 16-bit read is a read-back only straight after a 16-bit write; data and status reads
        // follow a control read-back, so they are still compared.
        const bool readback = quiet[i].op == READ32 || (i > 0 && quiet[i - 1].op == WRITE16);
        if (!readback) {
            ASSERT_EQ(noisy[i], quiet[i]) << "access " << i;
        }
    }
}

}  // namespace

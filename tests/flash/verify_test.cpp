// Read-back verification: byte order, the mismatches handed back, and the
// per-call limit of the ones given in detail.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/capture.h"
#include "common/flash_device.h"
#include "flash/fake_window.h"
#include "flash/device.h"
#include "flash/flash.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

// Flash contents by word address; every other word reads as erased.
void serve_flash(const std::map<uint32_t, uint16_t>& words)
{
    fake.script = [words](const DataRead& d) {
        auto it = words.find(d.address);
        return it == words.end() ? (uint16_t)0xFFFF : it->second;
    };
}

struct Mismatch {
    uint32_t address;
    uint8_t expected;
    uint8_t actual;
};

struct VerifyCase {
    const char* name;
    uint32_t address;
    std::vector<uint8_t> data;
    std::map<uint32_t, uint16_t> flash;
    std::vector<Mismatch> mismatches;
};

const VerifyCase kVerifyCases[] = {
    {"match", 0x00800000, {0x12, 0x34}, {{0x00800000, 0x1234}}, {}},
    {"low_byte_differs", 0x00800000, {0x12, 0x35}, {{0x00800000, 0x1234}}, {{0x800000, 0x35, 0x34}}},
    {"both_bytes_differ", 0x00800000, {0x21, 0x43}, {{0x00800000, 0x1234}},
     {{0x800000, 0x21, 0x12}, {0x800000, 0x43, 0x34}}},
    {"address_is_the_word_address", 0x00810000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, {}, {{0x810004, 0x07, 0xFF}}},
    {"count_1_compares_the_high_half", 0x00800000, {0x12}, {{0x00800000, 0x1299}}, {}},
    {"count_1_mismatch", 0x00800000, {0x13}, {{0x00800000, 0x1299}}, {{0x800000, 0x13, 0x12}}},
    {"odd_count_ignores_last_low_half", 0x00800000, {0x12, 0x34, 0x56}, {{0x00800000, 0x1234}, {0x00800002, 0x5600}},
     {}},
    {"count_0", 0x00800000, {}, {}, {}},
};

class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

TEST_F(VerifyTest, ComparesEveryByteInWordOrder)
{
    for (const VerifyCase& c : kVerifyCases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        serve_flash(c.flash);

        OutputCapture capture;
        FlashVerifyResult result;
        result.mismatches = 77;  // whatever a caller's record held before
        flash_verify(&DEVICE, c.address, c.data.data(), (uint32_t)c.data.size(), &result);
        EXPECT_EQ(capture.text(), L"") << "a flash operation prints nothing";
        ASSERT_EQ(result.mismatches, c.mismatches.size());
        ASSERT_EQ(flash_verify_details(&result), c.mismatches.size());
        for (size_t i = 0; i < c.mismatches.size(); i++) {
            EXPECT_EQ(result.first[i].address, c.mismatches[i].address) << i;
            EXPECT_EQ(result.first[i].expected, c.mismatches[i].expected) << i;
            EXPECT_EQ(result.first[i].actual, c.mismatches[i].actual) << i;
        }

        // Read array at the first address, then each word read once, in order.
        std::vector<BusCycle> expected = {W(c.address, 0xFF)};
        for (uint32_t i = 0; i < c.data.size(); i += 2) {
            auto it = c.flash.find(c.address + i);
            expected.push_back(R(c.address + i, it == c.flash.end() ? 0xFFFF : it->second));
        }
        EXPECT_EQ(fake_cycles(), expected);
    }
}

TEST_F(VerifyTest, DetailsAreLimitedPerCall)
{
    serve_flash({});
    const std::vector<uint8_t> zeros(12, 0x00);  // twelve mismatches against erased flash
    for (int call = 0; call < 2; call++) {
        SCOPED_TRACE(call);
        FlashVerifyResult result;
        flash_verify(&DEVICE, 0x00800000, zeros.data(), 12, &result);
        EXPECT_EQ(result.mismatches, 12u);
        ASSERT_EQ(flash_verify_details(&result), 10u);
        for (uint32_t i = 0; i < 10; i++) {
            EXPECT_EQ(result.first[i].address, 0x00800000u + (i & ~1u)) << i;
            EXPECT_EQ(result.first[i].expected, 0x00);
            EXPECT_EQ(result.first[i].actual, 0xFF);
        }
    }
}

}  // namespace

// Read-back verification: byte order, mismatch lines, the per-call detail
// limit and the running 64-bit total.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/capture.h"
#include "flash/fake_window.h"
#include "flash/flash.h"

namespace {

// Flash contents by word address; every other word reads as erased.
void serve_flash(const std::map<uint32_t, uint16_t>& words)
{
    fake.script = [words](const DataRead& d) {
        auto it = words.find(d.address);
        return it == words.end() ? (uint16_t)0xFFFF : it->second;
    };
}

struct VerifyCase {
    const char* name;
    uint32_t address;
    std::vector<uint8_t> data;
    std::map<uint32_t, uint16_t> flash;
    const wchar_t* output;
    uint64_t added;
};

const VerifyCase kVerifyCases[] = {
    {"match", 0x00800000, {0x12, 0x34}, {{0x00800000, 0x1234}}, L"", 0},
    {"low_byte_differs", 0x00800000, {0x12, 0x35}, {{0x00800000, 0x1234}},
     L"*** expected 0x35 actual 0x34 index 0x800000\n", 1},
    {"both_bytes_differ", 0x00800000, {0x21, 0x43}, {{0x00800000, 0x1234}},
     L"*** expected 0x21 actual 0x12 index 0x800000\n"
     L"*** expected 0x43 actual 0x34 index 0x800000\n", 2},
    {"index_is_the_word_address", 0x00810000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, {},
     L"*** expected 0x07 actual 0xff index 0x810004\n", 1},
    {"count_1_compares_the_high_half", 0x00800000, {0x12}, {{0x00800000, 0x1299}}, L"", 0},
    {"count_1_mismatch", 0x00800000, {0x13}, {{0x00800000, 0x1299}},
     L"*** expected 0x13 actual 0x12 index 0x800000\n", 1},
    {"odd_count_ignores_last_low_half", 0x00800000, {0x12, 0x34, 0x56}, {{0x00800000, 0x1234}, {0x00800002, 0x5600}},
     L"", 0},
    {"count_0", 0x00800000, {}, {}, L"", 0},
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
        uint64_t total = 7;

        OutputCapture capture;
        flash_verify(c.address, c.data.data(), (uint32_t)c.data.size(), &total);
        EXPECT_EQ(capture.text(), c.output);
        EXPECT_EQ(total, 7 + c.added);

        // Read array at the first address, then each word read once, in order.
        std::vector<BusCycle> expected = {W(c.address, 0xFF)};
        for (uint32_t i = 0; i < c.data.size(); i += 2) {
            auto it = c.flash.find(c.address + i);
            expected.push_back(R(c.address + i, it == c.flash.end() ? 0xFFFF : it->second));
        }
        EXPECT_EQ(fake_cycles(), expected);
    }
}

// Twelve mismatching bytes at 0x00800000 against erased flash.
std::wstring verify_twelve_mismatches(uint64_t* total)
{
    const std::vector<uint8_t> zeros(12, 0x00);
    OutputCapture capture;
    flash_verify(0x00800000, zeros.data(), 12, total);
    return capture.text();
}

TEST_F(VerifyTest, DetailLinesAreLimitedPerCall)
{
    serve_flash({});
    std::wstring expected;
    for (uint32_t i = 0; i < 10; i++) {
        wchar_t line[64];
        swprintf(line, 64, L"*** expected 0x00 actual 0xff index 0x%x\n", 0x00800000 + (i & ~1u));
        expected += line;
    }
    expected += L"*** more errors\n*** more errors\n";

    uint64_t total = 0;
    EXPECT_EQ(verify_twelve_mismatches(&total), expected);
    EXPECT_EQ(total, 12u);
    // The next call counts from zero again.
    EXPECT_EQ(verify_twelve_mismatches(&total), expected);
    EXPECT_EQ(total, 24u);
}

TEST_F(VerifyTest, TotalCarriesIntoTheUpperHalf)
{
    serve_flash({{0x00800000, 0x1234}});
    const uint8_t data[2] = {0x12, 0x35};
    uint64_t total = 0xFFFFFFFFu;
    OutputCapture capture;
    flash_verify(0x00800000, data, 2, &total);
    EXPECT_EQ(total, 0x100000000u);
}

}  // namespace

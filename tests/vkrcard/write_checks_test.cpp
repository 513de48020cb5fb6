// Safety checks of a write: which checks an image's bytes fail, and which
// failures +force overrides.
#include <gtest/gtest.h>

#include <string>

#include "images.h"
#include "bitstream/sync.h"
#include "vkrcard/engine/write_checks.h"

namespace {

std::string failed_of(const WriteChecks& checks)
{
    std::string text;
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        if (checks.failed[i]) {
            text += (text.empty() ? "" : " ") + std::string(check_key((WriteCheck)i));
        }
    }
    return text;
}

TEST(WriteChecksTest, ImageBytes)
{
    Bytes container = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
    const Bytes raw = raw_bytes(16, 1000);
    container.insert(container.end(), raw.begin(), raw.end());
    struct Case {
        const char* name;
        Bytes image;
        std::string failed;
    };
    const Case cases[] = {
        {"raw_image", raw, ""},
        {"empty", Bytes(), "empty_image"},
        {"container_holding_a_raw_image", container, "container_header"},
        {"intel_hex", bytes_of(":10000000FFFFFFFFAA995566\r\n"), "text_encoding sync_word"},
        {"padding_only", Bytes(8192, 0xFF), "sync_word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteChecks checks;
        checks_init(&checks, 0x800000);
        uint32_t offset = 0;
        const bool has_sync = bitstream_find_sync_word(c.image.data(), c.image.size(), &offset);
        checks_on_image(&checks, c.image.data(), (uint32_t)c.image.size(), has_sync);
        EXPECT_EQ(failed_of(checks), c.failed);
        EXPECT_EQ(checks_refuse(&checks, false), !c.failed.empty());
        EXPECT_FALSE(checks_refuse(&checks, true));
    }
}

TEST(WriteChecksTest, ForceOverridesAllButSizeFileFormatAndConversion)
{
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        const WriteCheck check = (WriteCheck)i;
        SCOPED_TRACE(check_key(check));
        WriteChecks checks;
        checks_init(&checks, 0x800000);
        checks.failed[check] = true;
        const bool forceable =
            check != WRITE_CHECK_SIZE && check != WRITE_CHECK_FILE_FORMAT && check != WRITE_CHECK_CONVERSION;
        EXPECT_TRUE(checks_refuse(&checks, false));
        EXPECT_EQ(checks_refuse(&checks, true), !forceable);
    }
}

// Only a byte swap of a sync word at an odd offset splits it; a raw image
// is never converted, so the check does not run for it.
TEST(WriteChecksTest, ConversionThatWouldSplitTheSyncWord)
{
    struct Case {
        const char* name;
        BitstreamForm from, to;
        uint32_t offset;
        bool raw;
        const char* outcome;
    };
    const Case cases[] = {
        {"swap_at_odd_offset", FORM_AS_BUILT, FORM_BYTES_SWAPPED, 0x31, false, "refused"},
        {"both_at_odd_offset", FORM_BITS_REVERSED, FORM_BYTES_SWAPPED, 0x31, false, "refused"},
        {"swap_at_even_offset", FORM_AS_BUILT, FORM_BYTES_SWAPPED, 0x30, false, "passed"},
        {"bit_reversal_at_odd_offset", FORM_AS_BUILT, FORM_BITS_REVERSED, 0x31, false, "passed"},
        {"no_conversion_at_odd_offset", FORM_BYTES_SWAPPED, FORM_BYTES_SWAPPED, 0x31, false, "passed"},
        {"raw_image", FORM_AS_BUILT, FORM_BYTES_SWAPPED, 0x31, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteChecks checks;
        checks_init(&checks, 0x800000);
        BitstreamFacts facts{};
        facts.sync.result = SYNC_FOUND;
        facts.sync.form = c.from;
        facts.sync.offset = c.offset;
        check_conversion(&checks, &facts, c.raw, c.to);
        const char* pOutcome = check_outcome(&checks, WRITE_CHECK_CONVERSION, true);
        EXPECT_STREQ(pOutcome, c.outcome);
    }
}

}  // namespace

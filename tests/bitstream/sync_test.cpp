// The sync word search in its four forms and its 4 KiB head, the
// transforms between the forms, and the rule that tells text from a raw
// image.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "bitstream/sync.h"
#include "common/bitstreams.h"
#include "vkrcard/images.h"

namespace {

// The sync word placed at offset in a head of 0xFF padding.
Bytes sync_at(size_t offset, size_t length)
{
    Bytes image(length, 0xFF);
    const uint8_t sync[] = {0xAA, 0x99, 0x55, 0x66};
    for (size_t i = 0; i < 4 && offset + i < length; i++) {
        image[offset + i] = sync[i];
    }
    return image;
}

struct SyncCase {
    const char* name;
    Bytes image;
    bool found;
    uint32_t offset;
};

TEST(SyncTest, SyncWordOnlyWholeWithinTheHead)
{
    Bytes late_repeat = raw_bytes(16, 64);
    late_repeat[raw_image_sync_offset(16)] = 0x00;  // spoils the first copy; a second one lies after the head
    late_repeat.resize(5000, 0x00);
    late_repeat[4500] = 0xAA, late_repeat[4501] = 0x99, late_repeat[4502] = 0x55, late_repeat[4503] = 0x66;

    const SyncCase cases[] = {
        {"after_padding_and_bus_width", raw_bytes(32, 1000), true, raw_image_sync_offset(32)},
        {"at_the_start", sync_at(0, 64), true, 0},
        {"odd_offset", sync_at(7, 64), true, 7},
        {"last_whole_place", sync_at(4092, 8192), true, 4092},
        {"straddles_the_head_end", sync_at(4093, 8192), false, 0},
        {"after_the_head", late_repeat, false, 0},
        {"image_ends_inside_it", sync_at(10, 13), false, 0},
        {"three_bytes", Bytes{0xAA, 0x99, 0x55}, false, 0},
        {"empty", Bytes(), false, 0},
        {"byte_swapped_at_an_odd_offset", Bytes{0xFF, 0x99, 0xAA, 0x66, 0x55}, false, 0},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t offset = 0xDEADu;
        EXPECT_EQ(bitstream_find_sync_word(c.image.data(), c.image.size(), &offset), c.found);
        EXPECT_EQ(offset, c.found ? c.offset : 0xDEADu);
    }
}

struct TextCase {
    const char* name;
    Bytes image;
    bool text;
};

Bytes utf16(const std::string& text, bool big_endian)
{
    Bytes out = big_endian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    for (char ch : text) {
        out.push_back(big_endian ? 0 : (uint8_t)ch);
        out.push_back(big_endian ? (uint8_t)ch : 0);
    }
    return out;
}

TEST(SyncTest, TextIsTheHeadAllAsciiOrUtf16)
{
    const std::string hex = ":020000040000FA\r\n:10000000FFFFFFFFFFFFFFFF000000BB11220044A6\r\n:00000001FF\r\n";
    Bytes long_text;
    while (long_text.size() < 4096) {
        long_text.insert(long_text.end(), hex.begin(), hex.end());
    }
    Bytes text_head_binary_after = long_text;
    text_head_binary_after.resize(4096);
    const Bytes raw = raw_bytes(0, 8000);
    text_head_binary_after.insert(text_head_binary_after.end(), raw.begin(), raw.end());
    Bytes hex_with_nul = long_text;
    hex_with_nul[4095] = 0x00;
    Bytes utf8 = {0xEF, 0xBB, 0xBF};
    utf8.insert(utf8.end(), hex.begin(), hex.end());
    Bytes utf16_with_binary = utf16(hex, false);
    utf16_with_binary[9] = 0x01;

    const TextCase cases[] = {
        {"intel_hex", bytes_of(hex), true},
        {"s_records", bytes_of("S00600004844521B\nS1130000FFFFFFFFAA995566\n"), true},
        {"hex_dump_with_tabs", bytes_of("aa 99 55 66\tff ff\f\v\n"), true},
        {"one_letter", bytes_of("A"), true},
        {"long_text_judged_by_its_head", long_text, true},
        {"only_the_head_counts", text_head_binary_after, true},
        {"nul_at_the_head_end", hex_with_nul, false},
        {"utf8_byte_order_mark", utf8, true},
        {"utf16_little_endian", utf16(hex, false), true},
        {"utf16_big_endian", utf16(hex, true), true},
        {"utf16_with_a_binary_character", utf16_with_binary, false},
        {"raw_image", raw_bytes(64, 4096), false},
        {"raw_image_without_padding", raw, false},
        {"padding_only", Bytes(100, 0xFF), false},
        {"byte_order_mark_only", Bytes{0xEF, 0xBB, 0xBF}, false},
        {"empty", Bytes(), false},
        {"delete_character", bytes_of("abc\x7f"), false},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bitstream_is_text(c.image.data(), c.image.size()), c.text);
    }
}

// Each form is found, and reported with its offset; the forms that swap
// bytes only where their words line up with the flash's 16-bit words.
TEST(SyncTest, EveryFormAndWhereItLies)
{
    uint32_t sync = 0;
    const std::string built = gen_bitstream(GenDesign{}, nullptr, &sync);
    for (unsigned form = 0; form < FORM_COUNT; form++) {
        SCOPED_TRACE(form);
        const std::string image = gen_in_form(built, form);
        SyncFind find;
        bitstream_find_sync((const uint8_t*)image.data(), image.size(), &find);
        EXPECT_EQ(find.result, SYNC_FOUND);
        EXPECT_EQ(find.form, (BitstreamForm)form);
        EXPECT_EQ(find.offset, sync);
        EXPECT_EQ(memcmp(image.data() + sync, bitstream_sync_bytes((BitstreamForm)form), 4), 0);

        std::string odd = "\xFF" + image;  // one byte later: only the forms that keep bytes in place still count
        bitstream_find_sync((const uint8_t*)odd.data(), odd.size(), &find);
        EXPECT_EQ(find.result, (form & FORM_BYTE_SWAP) != 0 ? SYNC_NONE : SYNC_FOUND);
    }
}

TEST(SyncTest, TwoFormsInTheHeadAreNoImage)
{
    std::string image = gen_bitstream(GenDesign{});
    const std::string swapped = gen_in_form(std::string("\xAA\x99\x55\x66"), 2);
    image.replace(1000, 4, swapped);
    SyncFind find;
    bitstream_find_sync((const uint8_t*)image.data(), image.size(), &find);
    EXPECT_EQ(find.result, SYNC_SEVERAL_FORMS);
    EXPECT_EQ(find.forms_seen, (1u << FORM_AS_BUILT) | (1u << FORM_BYTES_SWAPPED));
    EXPECT_EQ(find.first[FORM_BYTES_SWAPPED], 1000u);
    uint32_t offset = 0xDEADu;
    EXPECT_FALSE(bitstream_find_sync_word((const uint8_t*)image.data(), image.size(), &offset));
    EXPECT_EQ(offset, 0xDEADu);
}

// Every transform between two forms gives the bytes of the target form; an
// odd image that gets its bytes swapped gains the erased byte after it.
TEST(SyncTest, ConvertBetweenEveryPairOfForms)
{
    std::string built = gen_bitstream(GenDesign{});
    built += '\x5A';  // odd length
    for (unsigned from = 0; from < FORM_COUNT; from++) {
        for (unsigned to = 0; to < FORM_COUNT; to++) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            const std::string source = gen_in_form(built, from);
            std::string buffer = source + '\0';
            const uint32_t length = bitstream_convert((uint8_t*)buffer.data(), (uint32_t)source.size(),
                                                      (BitstreamForm)from, (BitstreamForm)to);
            EXPECT_EQ(length, bitstream_converted_length((uint32_t)source.size(), (BitstreamForm)from,
                                                         (BitstreamForm)to));
            buffer.resize(length);
            std::string expected = gen_in_form(source, from ^ to);
            EXPECT_EQ(buffer, expected);
            EXPECT_EQ(buffer.substr(0, built.size() - 1), gen_in_form(built, to).substr(0, built.size() - 1));
        }
    }
    const uint8_t raw[4] = {0x99, 0x55, 0x66, 0xAA};
    EXPECT_EQ(bitstream_word_as_built(raw, FORM_BOTH), 0xAA995566u);
}

}  // namespace

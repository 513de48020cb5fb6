// Intel-hex text: a sound file gives the chosen region's image, gaps
// erased, and notes the other region's data; the forms common tools write,
// each against the bytes it gives; each fault is refused with its line.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "bitstream/mcs_file.h"
#include "common/bitstreams.h"

namespace {

const McsRegion REGIONS[MCS_REGIONS] = {{0x000000u, 0x800000u}, {0x800000u, 0x800000u}};

struct Parsed {
    bool ok;
    McsImage image;
    std::string bytes;
};

Parsed parse(const std::string& text, unsigned chosen)
{
    Parsed p;
    p.ok = mcs_parse((const uint8_t*)text.data(), text.size(), REGIONS, chosen, &p.image);
    if (p.image.pBytes != nullptr)
        p.bytes.assign((const char*)p.image.pBytes, p.image.length);
    free(p.image.pBytes);
    return p;
}

TEST(McsFileTest, TheChosenRegionsImageWithGapsErased)
{
    const std::string image = gen_bitstream(GenDesign{});
    const std::string tail = "\x01\x02\x03";
    // Out of order, a gap, both regions, LF line ends and lower-case digits.
    std::string text = gen_mcs_data(tail, 0x800000u + 0x30000u, 16, "\n") + gen_mcs_data(image, 0x800000u, 32, "\n") +
                       gen_mcs_data("\x11\x22", 0x100u, 16, "\n") + gen_mcs_end("\n") + "\n\r\n";
    for (char& c : text)
        c = (char)tolower((unsigned char)c);
    Parsed def = parse(text, 1);
    ASSERT_TRUE(def.ok) << def.image.fault << " line " << def.image.line;
    std::string expected = image + std::string(0x30000u - image.size(), '\xFF') + tail;
    EXPECT_EQ(def.bytes, expected);
    EXPECT_TRUE(def.image.has_data[0]);
    EXPECT_TRUE(def.image.has_data[1]);
    EXPECT_GE(def.image.capacity, def.image.length + 1);

    Parsed failsafe = parse(text, 0);
    ASSERT_TRUE(failsafe.ok);
    EXPECT_EQ(failsafe.bytes, std::string(0x100u, '\xFF') + "\x11\x22");

    Parsed none = parse(gen_mcs_file("\x11", 0x10u), 1);
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.image.pBytes, nullptr);
    EXPECT_TRUE(none.image.has_data[0]);
    EXPECT_FALSE(none.image.has_data[1]);
}

TEST(McsFileTest, EachFaultNamesItsLine)
{
    const std::string data = gen_record(4, 0, std::string("\x00\x80", 2)) + gen_record(0, 0, "\x01\x02\x03\x04") +
                             gen_record(0, 4, "\x05\x06");  // lines 1 to 3
    const std::string end = gen_mcs_end();
    std::string bad_sum = data + end;
    bad_sum[bad_sum.find("\r\n:0200") - 1] ^= 1;  // 0xF2 becomes 0xF3  // the last digit of line 2's checksum
    struct Case {
        const char* name;
        std::string text;
        McsFault fault;
        uint32_t line;
    };
    const Case cases[] = {
        {"checksum", bad_sum, MCS_CHECKSUM, 2},
        {"record_type_06", data + gen_record(6, 0, std::string("\x00\x00\x00\x00", 4)) + end, MCS_RECORD_TYPE, 4},
        {"segment_of_one_byte", data + gen_record(2, 0, "\x10") + end, MCS_BAD_SEGMENT, 4},
        {"segment_at_an_address", data + gen_record(2, 2, std::string("\x10\x00", 2)) + end, MCS_BAD_SEGMENT, 4},
        {"start_of_two_bytes", data + gen_record(5, 0, std::string("\x00\x00", 2)) + end, MCS_BAD_START, 4},
        {"start_at_an_address", data + gen_record(3, 4, std::string("\x00\x00\x00\x00", 4)) + end, MCS_BAD_START,
         4},
        {"second_start", data + gen_record(5, 0, std::string(4, '\0')) + gen_record(3, 0, std::string(4, '\0')) + end,
         MCS_SECOND_START, 5},
        {"past_the_end_of_its_segment",
         data + gen_record(2, 0, std::string("\x80\x00", 2)) + gen_record(0, 0xFFFE, "\x01\x02\x03") + end,
         MCS_CROSSES_64K, 5},
        {"run_over_into_an_earlier_record",
         data + gen_record(0, 0xFFFE, "\x01\x02\x03") + gen_record(4, 0, std::string("\x00\x81", 2)) +
             gen_record(0, 0, "\x09") + end,
         MCS_OVERLAP, 6},
        {"run_over_the_flash_end",
         data + gen_record(4, 0, std::string("\x00\xFF", 2)) + gen_record(0, 0xFFFF, "\x01\x02") + end, MCS_OUTSIDE,
         5},
        {"overlap", data + gen_record(0, 5, "\x07") + end, MCS_OVERLAP, 4},
        {"second_end_record", data + end + end, MCS_AFTER_END, 5},
        {"text_after_the_end", data + end + "\r\nx\r\n", MCS_AFTER_END, 6},
        {"no_end_record", data, MCS_NO_END, 3},
        {"blank_line_before_the_end", data + "\r\n" + end, MCS_NOT_A_RECORD, 4},
        {"odd_digit_count", data + ":0100000000F\r\n" + end, MCS_NOT_A_RECORD, 4},
        {"length_field_disagrees", data + ":0200000000FF\r\n" + end, MCS_NOT_A_RECORD, 4},
        {"not_a_hex_digit", data + ":01000000G0EF\r\n" + end, MCS_NOT_A_RECORD, 4},
        {"trailing_space", data + gen_record(0, 8, "\x01", " \r\n") + end, MCS_NOT_A_RECORD, 4},
        {"lone_carriage_return", data + gen_record(0, 8, "\x01", "\r") + end, MCS_NOT_A_RECORD, 4},
        {"end_record_with_data", data + gen_record(1, 0, std::string(1, '\0')), MCS_BAD_END, 4},
        {"upper_of_one_byte", data + gen_record(4, 0, "\x01") + end, MCS_BAD_UPPER, 4},
        {"beyond_both_regions",
         data + gen_record(4, 0, std::string("\x01\x00", 2)) + gen_record(0, 0, "\x01") + end, MCS_OUTSIDE, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.text, 1);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.image.fault, c.fault);
        EXPECT_EQ(p.image.line, c.line);
        EXPECT_EQ(p.image.pBytes, nullptr);
    }
    Parsed sound = parse(data + end, 1);
    ASSERT_TRUE(sound.ok);
    EXPECT_EQ(sound.bytes, "\x01\x02\x03\x04\x05\x06");
}

// The forms common tools write, each against the bytes it must give from
// the chosen region's first byte: records of 255 bytes that run over 64 KiB
// boundaries (read on into the next 64 KiB), no address record at all,
// extended segment addresses (02, the base the value times 16), start
// addresses (03, 05: skipped), and a record over the two regions' bound.
TEST(McsFileTest, FormsCommonToolsWrite)
{
    std::string big;
    for (uint32_t i = 0; i < 0x24000u; i++)
        big += (char)(uint8_t)(i * 7u + (i >> 9));
    const std::string sixteen = big.substr(0, 16), thirty_two = big.substr(0, 32);
    const std::string end = gen_mcs_end();
    const std::string start_linear = gen_record(5, 0, std::string("\x00\x80\x00\x00", 4));
    const std::string start_segment = gen_record(3, 0, std::string("\x10\x00\x00\x00", 4));
    struct Case {
        const char* name;
        std::string text;
        unsigned chosen;
        std::string bytes;
    };
    const Case cases[] = {
        {"records_of_16_bytes_crlf", gen_mcs_file(big, 0x800000u), 1, big},
        {"records_of_255_bytes_over_64k", gen_mcs_data(big, 0x80FF00u, 255, "\r\n", GEN_MCS_CROSS) + end, 1,
         std::string(0xFF00u, '\xFF') + big},
        {"records_of_255_bytes_lf", gen_mcs_data(big, 0x800000u, 255, "\n", GEN_MCS_CROSS) + gen_mcs_end("\n"), 1, big},
        {"no_address_record_over_64k", gen_record(0, 0xFFF0, thirty_two) + end, 0,
         std::string(0xFFF0u, '\xFF') + thirty_two},
        {"segment_addresses", gen_mcs_data(big, 0x10u, 32, "\r\n", GEN_MCS_SEGMENTS) + end, 0,
         std::string(0x10u, '\xFF') + big},
        {"segment_of_a_paragraph_over_64k", gen_record(2, 0, std::string("\x00\x01", 2)) + gen_record(0, 0xFFE0, thirty_two) +
             end, 0, std::string(0xFFF0u, '\xFF') + thirty_two},
        {"segment_then_linear",
         gen_record(2, 0, std::string("\x10\x00", 2)) + gen_record(0, 0, sixteen) +
             gen_record(4, 0, std::string("\x00\x00", 2)) + gen_record(0, 0x20, sixteen) + end,
         0, std::string(0x20u, '\xFF') + sixteen + std::string(0x10000u - 0x30u, '\xFF') + sixteen},
        {"start_linear_first", start_linear + gen_mcs_file(big, 0x800000u), 1, big},
        {"start_segment_before_the_end", gen_mcs_data(big, 0x800000u) + start_segment + end, 1, big},
        {"over_the_regions_bound_default", gen_mcs_data(thirty_two, 0x7FFFF0u, 32, "\r\n", GEN_MCS_CROSS) + end, 1,
         big.substr(16, 16)},
        {"over_the_regions_bound_failsafe", gen_mcs_data(thirty_two, 0x7FFFF0u, 32, "\r\n", GEN_MCS_CROSS) + end, 0,
         std::string(0x7FFFF0u, '\xFF') + sixteen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.text, c.chosen);
        ASSERT_TRUE(p.ok) << p.image.fault << " line " << p.image.line;
        EXPECT_EQ(p.bytes.size(), c.bytes.size());
        EXPECT_TRUE(p.bytes == c.bytes);
    }
}

// The last byte of the flash is data; the image still needs no more than
// the region (the capacity is the region and the byte a conversion may add).
TEST(McsFileTest, HighestAddressStaysWithinTheRegion)
{
    const std::string text = gen_mcs_file("\x42", 0xFFFFFFu);
    Parsed p = parse(text, 1);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.image.length, 0x800000u);
    EXPECT_LE(p.image.capacity, 0x800001u);
    EXPECT_EQ(p.bytes.back(), '\x42');
}

}  // namespace

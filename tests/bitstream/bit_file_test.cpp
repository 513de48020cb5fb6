// The header of a bitstream file: a sound one gives its texts and payload;
// each fault is refused naming its field and the offset of its key byte.
#include <gtest/gtest.h>

#include <string>

#include "bitstream/bit_file.h"
#include "common/bitstreams.h"

namespace {

// A BitText holds a position and a length within the file, not a copy. The offset counts from the
// start of the file, and the length leaves out the terminating NUL.
std::string text_of(const std::string& file, const BitText& text)
{
    return file.substr(text.offset, text.length);
}

TEST(BitFileTest, SoundHeaderGivesTextsAndPayload)
{
    const std::string payload = gen_bitstream(GenDesign{});
    // The design text carries semicolons and equals signs, which the parser must hand over as one
    // text without splitting it.
    const std::string file = gen_bit_file(payload, "top;UserID=0X1;Version=2", "7a50t", "2026/12/18", "11:30:00");
    ASSERT_TRUE(bit_is_file((const uint8_t*)file.data(), file.size()));
    BitHeader header;
    ASSERT_TRUE(bit_parse((const uint8_t*)file.data(), file.size(), &header));
    EXPECT_EQ(text_of(file, header.texts[0]), "top;UserID=0X1;Version=2");
    EXPECT_EQ(text_of(file, header.texts[1]), "7a50t");
    EXPECT_EQ(text_of(file, header.texts[2]), "2026/12/18");
    EXPECT_EQ(text_of(file, header.texts[3]), "11:30:00");
    EXPECT_EQ(file.substr(header.payload_offset), payload);
    EXPECT_EQ(header.payload_length, payload.size());

    // The first key byte is at offset 13, so 12 bytes end inside the fixed prefix.
    EXPECT_FALSE(bit_is_file((const uint8_t*)file.data(), 12));
    EXPECT_FALSE(bit_is_file((const uint8_t*)payload.data(), payload.size()));
}

TEST(BitFileTest, EachFaultNamesItsFieldAndOffset)
{
    const std::string payload = gen_bitstream(GenDesign{});
    const std::string good = gen_bit_file(payload, "d", "p", "t", "h");  // each field: key, 00 02, char, NUL
    // Offsets of the key bytes: 'a' 13, 'b' 18, 'c' 23, 'd' 28, 'e' 33.
    struct Case {
        const char* name;
        std::string file;
        BitFault fault;
        // The key expected at that place, not the byte found there: an 'x' at offset 23 is
        // reported as field 'c'.
        char field;
        uint32_t offset;
    };
    std::string wrong_key = good;
    wrong_key[23] = 'x';
    std::string out_of_order = good;
    // Both keys are now wrong, but parsing stops at the first, so 'b' at 18 is reported.
    out_of_order[18] = 'c', out_of_order[23] = 'b';
    std::string text_too_long = good;
    // Raises the high byte of the length of 'b': 00 02 becomes 7F 02, which is 32514 bytes.
    text_too_long[19] = 0x7F;
    std::string no_nul = good;
    // Overwrites the NUL of 'd': key at 28, length at 29 and 30, character at 31, NUL at 32.
    no_nul[32] = '!';
    // The explicit length 3 is needed, since a plain literal would end at the inner NUL.
    std::string inner_nul = gen_bit_file(payload, "d", std::string("p\0q", 3));
    // Length 0 leaves no room even for the NUL, so it counts as not terminated.
    std::string empty_text = good.substr(0, 13) + std::string("a\x00\x00", 3) + good.substr(18);
    std::string e_short = good.substr(0, good.size() - 1);
    std::string e_long = good + '\xFF';
    // A file that ends where a key should stand counts as a wrong key. Cut at 19, it still has the
    // key 'b' but no length; cut at 36, it has 'e' and two bytes of its length.
    const Case cases[] = {
        {"wrong_key", wrong_key, BIT_WRONG_KEY, 'c', 23},
        {"fields_out_of_order", out_of_order, BIT_WRONG_KEY, 'b', 18},
        {"text_past_the_end", text_too_long, BIT_TEXT_OUTSIDE, 'b', 18},
        {"text_not_terminated", no_nul, BIT_NOT_TERMINATED, 'd', 28},
        {"nul_inside_the_text", inner_nul, BIT_NOT_TERMINATED, 'b', 18},
        {"empty_text", empty_text, BIT_NOT_TERMINATED, 'a', 13},
        {"ends_after_the_prefix", good.substr(0, 13), BIT_WRONG_KEY, 'a', 13},
        {"ends_inside_a_length", good.substr(0, 19), BIT_LENGTH_CUT, 'b', 18},
        {"ends_before_e", good.substr(0, 33), BIT_WRONG_KEY, 'e', 33},
        {"ends_inside_the_e_length", good.substr(0, 36), BIT_LENGTH_CUT, 'e', 33},
        {"payload_shorter_than_e_says", e_short, BIT_PAYLOAD_LENGTH, 'e', 33},
        {"payload_longer_than_e_says", e_long, BIT_PAYLOAD_LENGTH, 'e', 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitHeader header;
        EXPECT_FALSE(bit_parse((const uint8_t*)c.file.data(), c.file.size(), &header));
        EXPECT_EQ(header.fault, c.fault);
        EXPECT_EQ(header.field, c.field);
        // Points to the field's key even when the damaged byte lies later, as 32 does for 'd' at
        // 28.
        EXPECT_EQ(header.fault_offset, c.offset);
    }
    BitHeader header;
    ASSERT_FALSE(bit_parse((const uint8_t*)e_long.data(), e_long.size(), &header));
    // The length that 'e' states, against the bytes that really follow it, here one more.
    EXPECT_EQ(header.declared, payload.size());
    EXPECT_EQ(header.available, payload.size() + 1);
}

}  // namespace

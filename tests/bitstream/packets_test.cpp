// The packet walk: the ID code, IPROG with its WBSTAR, the length after
// DESYNC, in every form; the stream of several dies followed to its end;
// compression, encryption and the CRC register's value; and streams it
// cannot read, which stop it without a word read past the image.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "bitstream/packets.h"
#include "common/bitstreams.h"

namespace {

// Reads from memory through the module's reader and keeps every offset
// asked for.
struct Reads {
    BitstreamBytes bytes;
    std::vector<uint32_t> offsets;
};

bool counting_read(void* pContext, uint32_t offset, uint32_t* pWord)
{
    Reads* pReads = (Reads*)pContext;
    pReads->offsets.push_back(offset);
    EXPECT_LE((uint64_t)offset + 4u, pReads->bytes.length) << "read past the image";
    return bitstream_read_memory(&pReads->bytes, offset, pWord);
}

BitstreamIdentity decode(const std::string& image, unsigned form, uint32_t sync, Reads* pReads)
{
    pReads->bytes = BitstreamBytes{(const uint8_t*)image.data(), (uint32_t)image.size(), (BitstreamForm)form};
    BitstreamIdentity identity;
    bitstream_decode(sync, (uint32_t)image.size(), counting_read, pReads, &identity);
    return identity;
}

// The erased flash after the image (0xFF) ends the stream at its first word.
TEST(PacketsTest, IdCodeAndLengthInEveryForm)
{
    GenDesign design;
    design.frame_words = 100000;  // frame data is skipped by its count, never read
    uint32_t length = 0, sync = 0, crc = 0;
    const std::string built = gen_bitstream(design, &length, &sync, &crc);
    for (const std::string& image : {built, built + std::string(0x10000, '\xFF')}) {
        for (unsigned form = 0; form < FORM_COUNT; form++) {
            SCOPED_TRACE(form);
            Reads reads;
            const BitstreamIdentity id = decode(gen_in_form(image, form), form, sync, &reads);
            EXPECT_TRUE(id.recognised);
            EXPECT_TRUE(id.has_idcode);
            EXPECT_EQ(id.idcode, design.idcode);
            EXPECT_FALSE(id.has_iprog);
            EXPECT_EQ(id.length, length);
            EXPECT_EQ(id.die_count, 1u);
            EXPECT_EQ(id.dies[0].end, length);
            EXPECT_TRUE(id.has_crc_register);
            EXPECT_EQ(id.crc_register, crc);
            EXPECT_FALSE(id.compressed);
            EXPECT_FALSE(id.encrypted);
            EXPECT_LT(reads.offsets.size(), 40u);
            EXPECT_EQ(id.words_read, reads.offsets.size());
        }
    }
}

std::vector<GenDesign> four_dies(void)
{
    std::vector<GenDesign> dies(4);
    const uint32_t idcodes[] = {0x04B31093u, 0x04B32093u, 0x04B33093u, 0x04B34093u};
    const uint32_t frames[] = {33000, 57885, 250000, 270000};  // about 2.4 MB, as such a file
    for (size_t i = 0; i < dies.size(); i++) {
        dies[i].idcode = idcodes[i];
        dies[i].frame_words = frames[i];
        dies[i].seed = (uint32_t)i + 7u;
    }
    return dies;
}

// A device of several dies: the walk goes on after die 0's DESYNC through
// every die's payload; the length is the stream's end, and the CRC-32 over
// it changes with a byte of a later die, which the first die's length left
// out.  A few words are read per die, whatever the frame data.
TEST(PacketsTest, SeveralDiesToTheStreamsEnd)
{
    const std::vector<GenDesign> dies = four_dies();
    GenDies where;
    const std::string built = gen_dies(dies, &where);
    ASSERT_GT(where.length, 0x100000u + 4u);
    std::string changed = built;
    changed[0x100000] ^= 0x01;  // in die 2's frame data
    ASSERT_GT(0x100000u, where.ends[1]);
    for (unsigned form = 0; form < FORM_COUNT; form++) {
        SCOPED_TRACE(form);
        const std::string image = gen_in_form(built + std::string(0x1000, '\xFF'), form);
        Reads reads;
        const BitstreamIdentity id = decode(image, form, where.syncs[0], &reads);
        ASSERT_TRUE(id.recognised) << "stopped at " << id.stopped_at;
        EXPECT_EQ(id.length, where.length);
        ASSERT_EQ(id.die_count, dies.size());
        for (size_t i = 0; i < dies.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(id.dies[i].has_idcode);
            EXPECT_EQ(id.dies[i].idcode, dies[i].idcode);
            EXPECT_EQ(id.dies[i].sync_offset, where.syncs[i]);
            EXPECT_EQ(id.dies[i].end, where.ends[i]);
            EXPECT_EQ(id.dies[i].crc_register, where.crcs[i]);
        }
        EXPECT_EQ(id.idcode, dies[0].idcode);
        EXPECT_EQ(id.crc_register, where.crcs[0]);
        EXPECT_LT(id.words_read, 50u * dies.size());  // some 40, and the head of each payload

        const uint32_t crc = bitstream_crc32_memory((const uint8_t*)image.data(), id.length, (BitstreamForm)form);
        const std::string other = gen_in_form(changed + std::string(0x1000, '\xFF'), form);
        Reads otherReads;
        const BitstreamIdentity otherId = decode(other, form, where.syncs[0], &otherReads);
        ASSERT_TRUE(otherId.recognised);
        EXPECT_EQ(otherId.length, id.length);
        EXPECT_NE(bitstream_crc32_memory((const uint8_t*)other.data(), otherId.length, (BitstreamForm)form), crc);
        EXPECT_EQ(crc, bitstream_crc32_memory((const uint8_t*)built.data(), where.length, FORM_AS_BUILT));
    }
}

// What a stream of dies can hold besides: a payload with no sync word
// (skipped as data, no die), too many dies, a payload cut by the image's
// end, and a die stream that does not parse.
TEST(PacketsTest, DiePayloadsThatAreNotWhole)
{
    std::vector<GenDesign> dies = four_dies();
    for (GenDesign& die : dies)
        die.frame_words = 50;
    GenDies where;
    const std::string built = gen_dies(dies, &where, 0);
    // The type-2 header of die 2's payload, four words before its first padding byte.
    const uint32_t die2_header = where.syncs[2] - dies[2].padding - 16u - 4u;

    std::string no_sync = built;
    no_sync.replace(where.syncs[3], 4, std::string("\x20\x00\x00\x00", 4));
    std::string bad_die = built;
    bad_die.replace(where.syncs[2] + 4, 4, std::string("\xFF\xFF\xFF\xFF", 4));
    std::vector<GenDesign> many(BITSTREAM_MAX_DIES + 1u, dies[1]);
    GenDies manyWhere;
    const std::string too_many = gen_dies(many, &manyWhere);

    struct Case {
        const char* name;
        std::string image;
        bool recognised;
        uint32_t dies;
        uint32_t length_or_stop;
    };
    const Case cases[] = {
        {"payload_without_a_sync_word", no_sync, true, 3, where.length},
        {"cut_inside_a_payload", built.substr(0, where.ends[2]), false, 0, die2_header},
        {"die_stream_that_does_not_parse", bad_die, false, 0, where.syncs[2] + 4},
        {"more_dies_than_listed", too_many, false, 0, manyWhere.syncs[BITSTREAM_MAX_DIES]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reads reads;
        const BitstreamIdentity id = decode(c.image, FORM_AS_BUILT, where.syncs[0], &reads);
        EXPECT_EQ(id.recognised, c.recognised);
        EXPECT_EQ(id.die_count, c.dies);
        EXPECT_EQ(c.recognised ? id.length : id.stopped_at, c.length_or_stop);
    }
}

// Compression and encryption, each from the writes that mark it: the MFW
// command and MFWR; the decryption bit of CTL0 under MASK, and the IV in
// CBC.  A later die's marks count for the stream.
TEST(PacketsTest, CompressionAndEncryption)
{
    struct Case {
        const char* name;
        bool compressed, decryption, iv;
        uint32_t mask;
        bool expect_decryption;
    };
    const Case cases[] = {
        {"plain", false, false, false, 0x40u, false},
        {"compressed", true, false, false, 0x40u, false},
        {"decryption_bit", false, true, false, 0x40u, true},
        {"decryption_bit_masked_off", false, true, false, 0x01u, false},
        {"iv_only", false, false, true, 0x40u, false},
        {"encrypted_and_compressed", true, true, true, 0xFFFFFFFFu, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenDesign design;
        design.compressed = c.compressed;
        design.decryption = c.decryption;
        design.iv = c.iv;
        design.mask = c.mask;
        uint32_t length = 0, sync = 0, crc = 0;
        const std::string built = gen_bitstream(design, &length, &sync, &crc);
        std::vector<GenDesign> two(2);
        two[1] = design;
        GenDies where;
        const std::string dies = gen_dies(two, &where);
        for (int several = 0; several < 2; several++) {
            Reads reads;
            const BitstreamIdentity id = decode(several ? dies : built, FORM_AS_BUILT, sync, &reads);
            ASSERT_TRUE(id.recognised);
            const BitstreamDie& die = id.dies[several];
            EXPECT_EQ(die.compressed, c.compressed);
            EXPECT_EQ(die.decryption, c.expect_decryption);
            EXPECT_EQ(die.has_iv, c.iv);
            EXPECT_EQ(id.compressed, c.compressed);
            EXPECT_EQ(id.encrypted, c.expect_decryption || c.iv);
            EXPECT_EQ(id.length, several ? where.length : length);
            EXPECT_EQ(die.crc_register, crc);
        }
    }
}

TEST(PacketsTest, IprogWithWbstar)
{
    GenDesign design;
    design.iprog = true;
    design.wbstar = 0x00A00000u;
    design.with_idcode = false;
    uint32_t length = 0, sync = 0;
    const std::string built = gen_bitstream(design, &length, &sync);
    Reads reads;
    const BitstreamIdentity id = decode(built, FORM_AS_BUILT, sync, &reads);
    EXPECT_TRUE(id.recognised);
    EXPECT_FALSE(id.has_idcode);
    EXPECT_TRUE(id.has_iprog);
    EXPECT_TRUE(id.has_wbstar);
    EXPECT_EQ(id.wbstar, 0x00A00000u);
    EXPECT_EQ(id.iprog_offset, length - 4u);
    EXPECT_EQ(id.length, length);
}

// Streams the walk cannot read: each stops where the word is, unrecognised,
// with no word asked for outside the image.
TEST(PacketsTest, StreamsItCannotRead)
{
    GenDesign design;
    uint32_t length = 0, sync = 0;
    const std::string built = gen_bitstream(design, &length, &sync);
    const uint32_t first = sync + 4;
    const size_t frames = built.find(std::string("\x50\x00\x01\x2C", 4));  // the type-2 header of 300 words
    ASSERT_NE(frames, std::string::npos);

    struct Case {
        const char* name;
        std::string image;
        uint32_t stopped_at;
    };
    std::string other_family = built;
    other_family.replace(first, 4, std::string("\xFF\xFF\xFF\xFF", 4));
    std::string lone_type2 = built;
    lone_type2.replace(first, 4, std::string("\x50\x00\x00\x01", 4));
    std::string reserved_opcode = built;
    reserved_opcode.replace(first, 4, std::string("\x38\x00\x00\x00", 4));
    std::string frames_past_the_end = built;
    frames_past_the_end.replace(frames, 4, std::string("\x50\x10\x00\x00", 4));
    std::string packet_cut_after_desync = built.substr(0, length);
    gen_word(&packet_cut_after_desync, 0x30004005u);  // five words of FDRI, none there
    const Case cases[] = {
        {"other_family", other_family, first},
        {"type2_without_a_type1_write", lone_type2, first},
        {"reserved_opcode", reserved_opcode, first},
        {"frame_data_past_the_end", frames_past_the_end, (uint32_t)frames},
        {"cut_before_desync", built.substr(0, length - 2), (uint32_t)(length - 8)},
        {"cut_inside_the_frames", built.substr(0, frames + 100), (uint32_t)frames},
        {"sync_word_at_the_end", built.substr(0, first), first},
        {"packet_cut_after_desync", packet_cut_after_desync, length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reads reads;
        const BitstreamIdentity id = decode(c.image, FORM_AS_BUILT, sync, &reads);
        EXPECT_FALSE(id.recognised);
        EXPECT_EQ(id.length, 0u);
        EXPECT_EQ(id.stopped_at, c.stopped_at);
    }
}

// The example image of scripts/demo (made by scripts/make-example) is a
// bitstream the tools recognise: its sync word as built, its ID code, its
// length.
TEST(PacketsTest, ExampleImageIsARecognisedBitstream)
{
    FILE* pFile = fopen(VKR_SOURCE_DIR "/examples/demo.bin", "rb");
    ASSERT_NE(pFile, nullptr);
    std::string image;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pFile)) > 0;) image.append(chunk, n);
    fclose(pFile);

    SyncFind sync;
    bitstream_find_sync((const uint8_t*)image.data(), image.size(), &sync);
    ASSERT_EQ(sync.result, SYNC_FOUND);
    EXPECT_EQ(sync.form, FORM_AS_BUILT);
    BitstreamIdentity id;
    bitstream_decode_memory((const uint8_t*)image.data(), (uint32_t)image.size(), &sync, &id);
    EXPECT_TRUE(id.recognised);
    EXPECT_TRUE(id.has_idcode);
    EXPECT_EQ(id.idcode, 0x05A5E093u);
    EXPECT_EQ(id.length, image.size() - 32u);  // up to its DESYNC, before the eight no-ops
}

}  // namespace

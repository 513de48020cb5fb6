// The packet walk: the ID code, IPROG with its WBSTAR, the length after
// DESYNC, in every form; and streams it cannot read, which stop it without
// a word read past the image.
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

TEST(PacketsTest, IdCodeAndLengthInEveryForm)
{
    GenDesign design;
    design.frame_words = 100000;  // frame data is skipped by its count, never read
    uint32_t length = 0, sync = 0;
    const std::string built = gen_bitstream(design, &length, &sync);
    for (unsigned form = 0; form < FORM_COUNT; form++) {
        SCOPED_TRACE(form);
        Reads reads;
        const BitstreamIdentity id = decode(gen_in_form(built, form), form, sync, &reads);
        EXPECT_TRUE(id.recognised);
        EXPECT_TRUE(id.has_idcode);
        EXPECT_EQ(id.idcode, design.idcode);
        EXPECT_FALSE(id.has_iprog);
        EXPECT_EQ(id.length, length);
        EXPECT_LT(reads.offsets.size(), 40u);
        EXPECT_EQ(id.words_read, reads.offsets.size());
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
    const Case cases[] = {
        {"other_family", other_family, first},
        {"type2_without_a_type1_write", lone_type2, first},
        {"reserved_opcode", reserved_opcode, first},
        {"frame_data_past_the_end", frames_past_the_end, (uint32_t)frames},
        {"cut_before_desync", built.substr(0, length - 2), (uint32_t)(length - 8)},
        {"cut_inside_the_frames", built.substr(0, frames + 100), (uint32_t)frames},
        {"sync_word_at_the_end", built.substr(0, first), first},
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

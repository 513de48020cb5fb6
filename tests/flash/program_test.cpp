// Buffered programming: chunking at write-buffer boundaries, word order,
// where commands go, the decoded status and the two bounded waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/capture.h"
#include "common/flash_device.h"
#include "flash/fake_window.h"
#include "flash/device.h"
#include "flash/flash.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

// One buffered program sequence as the bus saw it.
struct Chunk {
    uint64_t buffer_polls = 0;
    bool sent = false;  // the count word, data and confirm followed the buffer poll
    // One less than the number of data words: a full buffer of 512 words is announced as 511.
    uint16_t count_word = 0;
    uint32_t start = 0;
    std::vector<uint16_t> words;
    uint64_t completion_polls = 0;
};

// Splits the cycles of flash_program into chunks.  Any cycle out of place
// fails the test: commands and polls must be at block, data words at
// consecutive addresses, and every chunk must end with 0x50 then 0xFF.
std::vector<Chunk> split_chunks(const std::vector<BusCycle>& c, uint32_t block)
{
    std::vector<Chunk> chunks;
    // The cursor that both lambdas and the loop below move; each cycle has to be consumed in
    // order.
    size_t i = 0;
    // Takes the run of status reads at the block and returns its length. A read at another address
    // ends the run, and the next step then reports it.
    auto polls = [&]() {
        uint64_t n = 0;
        while (i < c.size() && c[i].kind == CYCLE_READ && c[i].address == block) {
            i++, n++;
        }
        return n;
    };
    // Moves on only when the cycle matches, so after a mismatch i still names the offending cycle
    // in the failure message.
    auto take = [&](uint16_t value) {
        if (i < c.size() && c[i] == W(block, value)) {
            i++;
            return true;
        }
        return false;
    };
    while (i < c.size()) {
        Chunk chunk;
        if (!take(0xE8)) {
            ADD_FAILURE() << "cycle " << i << ": expected 0xE8 at the block";
            return chunks;
        }
        chunk.buffer_polls = polls();
        // 0x50 straight after the buffer poll means the chunk was given up before its count word.
        // This only peeks, because the common ending below consumes the 0x50.
        if (!(i < c.size() && c[i] == W(block, 0x50))) {
            chunk.sent = true;
            if (i >= c.size() || c[i].kind != CYCLE_WRITE || c[i].address != block) {
                ADD_FAILURE() << "cycle " << i << ": expected the count word at the block";
                return chunks;
            }
            chunk.count_word = c[i++].value;
            chunk.start = i < c.size() ? c[i].address : 0;
            // Runs up to and including count_word, since that is one less than the number of
            // words: a count word of 2 expects words at start, start + 2 and start + 4.
            for (uint32_t k = 0; k <= chunk.count_word; k++, i++) {
                if (i >= c.size() || c[i].kind != CYCLE_WRITE || c[i].address != chunk.start + 2 * k) {
                    ADD_FAILURE() << "cycle " << i << ": expected data word " << k;
                    return chunks;
                }
                chunk.words.push_back(c[i].value);
            }
            if (!take(0xD0)) {
                ADD_FAILURE() << "cycle " << i << ": expected 0xD0 at the block";
                return chunks;
            }
            chunk.completion_polls = polls();
        }
        // Both paths meet here, so a chunk that timed out or failed must also end with these two
        // commands, in this order.
        if (!take(0x50) || !take(0xFF)) {
            ADD_FAILURE() << "cycle " << i << ": expected 0x50, 0xFF at the block";
            return chunks;
        }
        chunks.push_back(chunk);
    }
    return chunks;
}

// Status answers by the number of the read within one poll (1 for the first).
using Answer = uint16_t (*)(uint64_t);
uint16_t ready(uint64_t) { return 0x0080; }
// Bits 1 to 7 set: ready together with every error bit the status cases use. It serves as a buffer
// poll answer, where the error bits must not stop the chunk.
uint16_t ready_with_errors(uint64_t) { return 0x00FE; }
uint16_t failed_0082(uint64_t) { return 0x0082; }
uint16_t ready_0081(uint64_t) { return 0x0081; }
uint16_t ready_0180(uint64_t) { return 0x0180; }
uint16_t busy_three_times(uint64_t k) { return k <= 3 ? 0x0000 : 0x0080; }
// The mask keeps bit 7 clear, so the device never looks ready, while the value changes with each
// read and shows which one the result kept: 1,000,002 is 7812 * 128 + 66, and 66 is 0x42.
uint16_t never_ready(uint64_t k) { return (uint16_t)(k & 0x7F); }  // the 1,000,002nd read gives 0x42
// An error bit without the ready bit: the wait must run to its limit and report a timeout, not a
// program failure.
uint16_t busy_with_error_bit(uint64_t) { return 0x0010; }
// Ready exactly on the last read the wait allows; a limit one read lower would turn this case into
// a timeout.
uint16_t ready_on_1000002(uint64_t k) { return k == 1000002 ? 0x0080 : 0x0000; }

// Answers the buffer poll (after 0xE8) and the completion poll (after 0xD0).
std::function<uint16_t(const DataRead&)> poll_script(Answer buffer, Answer completion)
{
    // The captured command and count live inside the returned function, so a newly made script
    // starts afresh. The count restarts when the last written word changes, as it does from 0xE8
    // to 0xD0 and back to 0xE8 in the next chunk; k is therefore the read's number within one
    // poll, not within the test.
    return [buffer, completion, command = uint16_t(0), k = uint64_t(0)](const DataRead& d) mutable {
        if (d.last_written != command) {
            command = d.last_written;
            k = 0;
        }
        k++;
        return command == 0xE8 ? buffer(k) : completion(k);
    };
}

std::vector<uint8_t> pattern(uint32_t count)
{
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; i++) {
        // Neighbouring bytes differ by 7 modulo 256 (3, 10, 17 and so on), so swapped halves or a
        // shift by one byte show up.
        bytes[i] = (uint8_t)(i * 7 + 3);
    }
    return bytes;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

// A chunk the bus should see: start address and number of words.
struct Expected {
    uint32_t start;
    uint32_t words;
};

struct LayoutCase {
    const char* name;
    uint32_t block;
    uint32_t address;
    // In bytes, while Expected counts 16-bit words.
    uint32_t count;
    std::vector<Expected> chunks;
};

const uint32_t B = 0x00820000;  // a 1 KiB boundary, and a block start

// Chunks end at 1 KiB boundaries. In the first case 0x300 bytes remain up to the boundary, which
// is 384 words; a full buffer of 512 words follows, and the last 2048 - 768 - 1024 = 256 bytes
// make 128 words. Commands go to the block even when the data lies in another page of it.
const LayoutCase kLayoutCases[] = {
    {"three_chunks_from_0x100_past_boundary", B, B + 0x100, 2048, {{B + 0x100, 384}, {B + 0x400, 512}, {B + 0x800, 128}}},
    {"two_words_across_boundary", B, B + 0x3FE, 4, {{B + 0x3FE, 1}, {B + 0x400, 1}}},
    {"one_full_buffer_when_aligned", B, B + 0x400, 1024, {{B + 0x400, 512}}},
    {"data_in_another_page_of_the_block", 0x00800000, 0x00830010, 6, {{0x00830010, 3}}},
    {"odd_count_adds_a_word", B, B, 5, {{B, 3}}},
    {"single_byte_is_one_word", B, B + 0x3FE, 1, {{B + 0x3FE, 1}}},
    {"odd_count_across_boundary", B, B + 0x3FC, 5, {{B + 0x3FC, 2}, {B + 0x400, 1}}},
    {"whole_block", B, B, 0x20000, [] {
         std::vector<Expected> v;
         // 0x20000 bytes in steps of 0x400 give 128 full buffers.
         for (uint32_t a = B; a < B + 0x20000; a += 0x400) v.push_back({a, 512});
         return v;
     }()},
};

TEST_F(ProgramTest, ChunksWordsAndCommandAddresses)
{
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        fake.keep_accesses = false;
        fake.script = poll_script(ready, ready);
        // Exactly count bytes on the heap, so a read past the end is caught.
        const std::vector<uint8_t> data = pattern(c.count);

        EXPECT_EQ(flash_program(&DEVICE, data.data(), c.block, c.address, c.count).failure, FLASH_OK);

        const std::vector<Chunk> chunks = split_chunks(fake_cycles(), c.block);
        ASSERT_EQ(chunks.size(), c.chunks.size());
        uint32_t offset = 0;
        for (size_t k = 0; k < chunks.size(); k++) {
            SCOPED_TRACE("chunk " + std::to_string(k));
            EXPECT_EQ(chunks[k].start, c.chunks[k].start);
            EXPECT_EQ(chunks[k].count_word, c.chunks[k].words - 1);
            ASSERT_EQ(chunks[k].words.size(), c.chunks[k].words);
            EXPECT_EQ(chunks[k].buffer_polls, 1u);
            EXPECT_EQ(chunks[k].completion_polls, 1u);
            for (uint16_t word : chunks[k].words) {
                const uint16_t low = offset + 1 < c.count ? data[offset + 1] : 0xFF;
                ASSERT_EQ(word, (data[offset] << 8) | low) << "byte offset " << offset;
                offset += 2;
            }
        }
    }
}

TEST_F(ProgramTest, FirstByteIsTheHighHalf)
{
    fake.script = poll_script(ready, ready);
    const uint8_t bytes[2] = {0x12, 0x34};
    EXPECT_EQ(flash_program(&DEVICE, bytes, B, B + 0x10, 2).failure, FLASH_OK);
    const std::vector<Chunk> chunks = split_chunks(fake_cycles(), B);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].start, B + 0x10);
    EXPECT_EQ(chunks[0].words, std::vector<uint16_t>{0x1234});
}

TEST_F(ProgramTest, OddFinalBytePaddedWithErasedValue)
{
    fake.script = poll_script(ready, ready);
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56};
    EXPECT_EQ(flash_program(&DEVICE, bytes.data(), B, B, 3).failure, FLASH_OK);
    const std::vector<Chunk> chunks = split_chunks(fake_cycles(), B);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].words, (std::vector<uint16_t>{0x1234, 0x56FF}));
}

TEST_F(ProgramTest, NothingToWriteMakesNoBusCycle)
{
    EXPECT_EQ(flash_program(&DEVICE, nullptr, B, B, 0).failure, FLASH_OK);
    EXPECT_TRUE(fake.accesses.empty());
}

uint16_t locked_0092(uint64_t) { return 0x0092; }
uint16_t program_error_0090(uint64_t) { return 0x0090; }
// Ready with both 0x20 and 0x10 set. The pair has its own failure, so it must be recognised before
// 0x10 alone is taken as a program error.
uint16_t sequence_00b0(uint64_t) { return 0x00B0; }
uint16_t voltage_low_0088(uint64_t) { return 0x0088; }
// Bit 0x40 has no failure of its own and is reported as FLASH_PROGRAM_FAILED.
uint16_t suspended_00c0(uint64_t) { return 0x00C0; }

struct StatusCase {
    const char* name;
    Answer buffer;
    Answer completion;
    FlashFailure failure;
    uint16_t status;            // the status the result holds
    uint32_t address;           // the chunk the result names
    size_t chunks;              // chunks started; the range below needs two
    bool first_sent;            // the first chunk got past its buffer poll
    uint64_t buffer_polls;      // of the first chunk
    uint64_t completion_polls;  // of the first chunk
};

const uint32_t STATUS_BLOCK = 0x00800000;
const uint32_t STATUS_RANGE = STATUS_BLOCK + 0x3FC;  // 8 bytes: two words on each side of a boundary
const uint32_t SECOND_CHUNK = STATUS_BLOCK + 0x400;

// An error or a timeout stops the programming in the first chunk, so chunks is 1 and the address
// is STATUS_RANGE. On success both chunks run, and the result holds the second one's address and
// final status. A buffer timeout sends no data and so has no completion polls.
const StatusCase kStatusCases[] = {
    {"error_bit_1", ready, failed_0082, FLASH_BLOCK_LOCKED, 0x82, STATUS_RANGE, 1, true, 1, 1},
    {"program_error", ready, program_error_0090, FLASH_PROGRAM_FAILED, 0x90, STATUS_RANGE, 1, true, 1, 1},
    {"locked_named_before_the_program_error", ready, locked_0092, FLASH_BLOCK_LOCKED, 0x92, STATUS_RANGE, 1, true, 1,
     1},
    {"sequence_error", ready, sequence_00b0, FLASH_SEQUENCE_ERROR, 0xB0, STATUS_RANGE, 1, true, 1, 1},
    {"voltage_low", ready, voltage_low_0088, FLASH_VOLTAGE_LOW, 0x88, STATUS_RANGE, 1, true, 1, 1},
    {"other_error_bit", ready, suspended_00c0, FLASH_PROGRAM_FAILED, 0xC0, STATUS_RANGE, 1, true, 1, 1},
    {"bit_0_is_not_an_error", ready, ready_0081, FLASH_OK, 0x81, SECOND_CHUNK, 2, true, 1, 1},
    {"upper_byte_is_not_an_error", ready, ready_0180, FLASH_OK, 0x180, SECOND_CHUNK, 2, true, 1, 1},
    {"buffer_poll_uses_only_ready", ready_with_errors, ready, FLASH_OK, 0x80, SECOND_CHUNK, 2, true, 1, 1},
    {"both_polls_wait", busy_three_times, busy_three_times, FLASH_OK, 0x80, SECOND_CHUNK, 2, true, 4, 4},
    {"buffer_ready_on_last_allowed_read", ready_on_1000002, ready, FLASH_OK, 0x80, SECOND_CHUNK, 2, true, 1000002,
     1},
    {"buffer_never_ready", never_ready, ready, FLASH_TIMEOUT_WRITE_BUFFER, 0x42, STATUS_RANGE, 1, false, 1000002, 0},
    {"completion_never_ready", ready, busy_with_error_bit, FLASH_TIMEOUT_PROGRAM, 0x10, STATUS_RANGE, 1, true, 1,
     1000002},
};

TEST_F(ProgramTest, ChunkStatusAndWaits)
{
    const std::vector<uint8_t> data = pattern(8);
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        fake_reset();
        fake.keep_accesses = false;
        fake.script = poll_script(c.buffer, c.completion);

        OutputCapture capture;
        const FlashResult result = flash_program(&DEVICE, data.data(), STATUS_BLOCK, STATUS_RANGE, 8);
        EXPECT_EQ(result.operation, FLASH_OP_PROGRAM);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.address, c.address);
        EXPECT_EQ(capture.text(), L"") << "a flash operation prints nothing";

        const std::vector<Chunk> chunks = split_chunks(fake_cycles(), STATUS_BLOCK);
        ASSERT_EQ(chunks.size(), c.chunks);
        EXPECT_EQ(chunks[0].sent, c.first_sent);
        EXPECT_EQ(chunks[0].buffer_polls, c.buffer_polls);
        EXPECT_EQ(chunks[0].completion_polls, c.completion_polls);
        if (c.first_sent) {
            EXPECT_EQ(chunks[0].words.size(), 2u);
        }
    }
}

}  // namespace

// The write engine's reads and steps on a recording fake of the window
// (tests/flash/fake_window.h) with a small flash model behind it: the
// survey's heads and compare, and the execution of a plan with each of its
// stops.  The region is four blocks of 2 KiB, so its first 4 KiB, the
// head, is two blocks; the image covers three of them.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "common/flash_device.h"
#include "flash/device.h"
#include "flash/fake_window.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/wait.h"
#include "vkrcard/engine/execute.h"
#include "vkrcard/engine/survey.h"
#include "vkrcard/engine/write_plan.h"

namespace {

const uint32_t FIRST = 0x10000u;
const uint32_t BLOCK = 0x800u;
const uint32_t BLOCKS = 4;
const uint32_t BYTES = BLOCK * BLOCKS;
const uint32_t IMAGE_BYTES = 0x1400u;  // into the third block
const uint32_t IMAGE_SYNC = 0x20u;
const uint32_t OLD_SYNC = 0x40u;
const uint8_t SYNC[4] = {0xAA, 0x99, 0x55, 0x66};
const FlashRegion REGION = {L"default", L"Default", FIRST, BYTES};
const FlashDevice DEVICE = test_flash_device();

// What the model does wrong, at a block's start or a word's address.
struct Faults {
    uint32_t erase_fails = 0;    // the erase reports an erase error and changes nothing
    uint32_t erase_ignored = 0;  // the erase reports success and changes nothing
    uint32_t stuck_word = 0;     // a program of this word reports success and changes nothing
};

// The region's words, the command set's modes that the engine uses, and the
// order in which buffered programs were confirmed (by their first address).
struct Model {
    std::vector<uint16_t> words = std::vector<uint16_t>(BYTES / 2, 0xFFFF);
    Faults faults;
    bool status_mode = false;
    uint16_t status = FLASH_SR_READY;
    uint16_t pending = 0;  // the setup command that waits for its next write
    uint32_t buffer_left = 0;
    std::vector<std::pair<uint32_t, uint16_t>> buffer;
    std::vector<uint32_t> programs;

    uint16_t* at(uint32_t address) { return &words[(address - FIRST) / 2]; }

    void write(const BusCycle& cycle)
    {
        const uint16_t value = cycle.value;
        if (pending == FLASH_CMD_BUFFERED_PROGRAM) {
            buffer_left = value + 1u;
            pending = 0x100;  // data words follow
            return;
        }
        if (pending == 0x100 && buffer_left != 0) {
            buffer.push_back({cycle.address, value});
            buffer_left--;
            return;
        }
        if (pending == 0x100 && value == FLASH_CMD_CONFIRM) {
            programs.push_back(buffer.front().first);
            for (const auto& word : buffer)
                if (word.first != faults.stuck_word)
                    *at(word.first) &= word.second;
            buffer.clear();
            pending = 0;
            return;
        }
        if (pending == FLASH_CMD_ERASE_SETUP && value == FLASH_CMD_CONFIRM) {
            const uint32_t start = cycle.address & ~(BLOCK - 1u);
            if (start == faults.erase_fails)
                status = FLASH_SR_READY | FLASH_SR_ERASE_ERROR;
            else if (start != faults.erase_ignored)
                for (uint32_t a = start; a < start + BLOCK; a += 2)
                    *at(a) = 0xFFFF;
            pending = 0;
            return;
        }
        pending = 0;
        switch (value) {
        case FLASH_CMD_READ_ARRAY: status_mode = false; break;
        case FLASH_CMD_CLEAR_STATUS: status = FLASH_SR_READY; break;
        case FLASH_CMD_LOCK_SETUP:
        case FLASH_CMD_ERASE_SETUP:
        case FLASH_CMD_BUFFERED_PROGRAM: pending = value; status_mode = true; break;
        default: status_mode = true; break;  // read status, and the unlock's confirm
        }
    }

    uint16_t read(uint32_t address)
    {
        if (status_mode)
            return status;
        return address >= FIRST && address < FIRST + BYTES ? *at(address) : 0xFFFF;
    }
};

Model model;

// The image: counting bytes with the sync word at IMAGE_SYNC.
std::vector<uint8_t> image_bytes()
{
    std::vector<uint8_t> image(IMAGE_BYTES);
    for (uint32_t i = 0; i < IMAGE_BYTES; i++)
        image[i] = (uint8_t)(i * 7u + 3u);
    for (uint32_t i = 0; i < 4; i++)
        image[IMAGE_SYNC + i] = SYNC[i];
    return image;
}

// Puts bytes into the model's region from its first byte.
void hold(const std::vector<uint8_t>& bytes)
{
    for (uint32_t i = 0; i + 1 < bytes.size(); i += 2)
        *model.at(FIRST + i) = (uint16_t)(bytes[i] << 8 | bytes[i + 1]);
}

// An old image: zeros, with its sync word at OLD_SYNC.
void hold_old_image()
{
    std::vector<uint8_t> old(BYTES, 0x00);
    for (uint32_t i = 0; i < 4; i++)
        old[OLD_SYNC + i] = SYNC[i];
    hold(old);
}

struct Gate {
    size_t closes_at;  // the step (or block) before which it closes
};

bool pass_until(void* pContext, size_t done)
{
    return done < ((Gate*)pContext)->closes_at;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_reset();
        fake.keep_accesses = false;
        model = Model();
        fake.on_write = [](const BusCycle& cycle) { model.write(cycle); };
        fake.script = [](const DataRead& read) { return model.read(read.address); };
    }

    // The plan of the image over the region, its blocks compared.
    void survey_into(WritePlan* pPlan, const std::vector<uint8_t>& image, SurveyCompare* pCompare, Gate gate = {99})
    {
        const RegionHead own = survey_region_head(&DEVICE, &REGION, 0x20000);
        plan_init(pPlan, FIRST, BYTES, (uint32_t)image.size(), true, IMAGE_SYNC);
        for (uint32_t i = 0; i < BLOCKS; i++)
            plan_add_block(pPlan, FIRST + i * BLOCK, BLOCK);
        plan_note_old_sync_word(pPlan, own.sync, own.offset);
        const StepGate step = {pass_until, &gate};
        *pCompare = SurveyCompare{};
        survey_compare(&DEVICE, pPlan, image.data(), &step, pCompare);
    }
};

TEST_F(EngineTest, TheHeadsSyncWordIsFoundWhereTheRegionLiesInTheFlash)
{
    RegionHead head = survey_region_head(&DEVICE, &REGION, 0x20000);
    EXPECT_FALSE(head.sync) << "a blank head";
    hold_old_image();
    head = survey_region_head(&DEVICE, &REGION, 0x20000);
    EXPECT_TRUE(head.sync);
    EXPECT_EQ(head.offset, OLD_SYNC);
    const uint64_t reads = fake.data_reads;
    head = survey_region_head(&DEVICE, &REGION, FIRST + BYTES - 2u);
    EXPECT_FALSE(head.sync) << "a region beyond the flash";
    EXPECT_EQ(fake.data_reads, reads) << "nothing is read beyond the flash";
}

struct CompareCase {
    const char* name;
    bool holds_image;      // the flash holds the image already, else an old one
    uint32_t changed;      // then a word changed at this address, or 0
    size_t gate_closes_at;
    std::vector<bool> matches;
    bool interrupted;
    uint32_t stopped_block;
};

TEST_F(EngineTest, TheCompareMarksTheBlocksThatHoldTheirBytes)
{
    const CompareCase cases[] = {
        {"image_already_there", true, 0, 99, {true, true, true, true}, false, 0},
        {"one_word_differs", true, FIRST + 2 * BLOCK + 0x100, 99, {true, true, false, true}, false, 0},
        {"a_word_after_the_image_is_not_blank", true, FIRST + 3 * BLOCK + 0x7FE, 99, {true, true, true, false},
         false, 0},
        {"old_image", false, 0, 99, {false, false, false, false}, false, 0},
        {"gate_closes_before_the_second_block", true, 0, 1, {true, false, false, false}, true, FIRST + BLOCK},
    };
    const std::vector<uint8_t> image = image_bytes();
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.holds_image)
            hold(image);
        else
            hold_old_image();
        if (c.changed != 0)
            *model.at(c.changed) ^= 0x0100;
        WritePlan plan;
        SurveyCompare compare;
        survey_into(&plan, image, &compare, Gate{c.gate_closes_at});
        for (uint32_t i = 0; i < BLOCKS; i++)
            EXPECT_EQ(plan.blocks[i].matches, c.matches[i]) << "block " << i;
        EXPECT_EQ(compare.interrupted, c.interrupted);
        EXPECT_EQ(compare.stopped_block, c.stopped_block);
        if (c.holds_image && c.changed == 0 && !c.interrupted) {
            EXPECT_EQ(compare.words_compared, BYTES / 2) << "every word of every block";
        }
    }
}

struct ExecuteCase {
    const char* name;
    Faults faults;
    size_t gate_closes_at;
    WriteEnd end;
    RegionState state;
    uint32_t stopped_block;
    uint32_t erased;
    uint32_t programmed;
};

TEST_F(EngineTest, ThePlanRunsStepByStepAndStopsAtTheFirstFault)
{
    const ExecuteCase cases[] = {
        {"written_and_read_back", {}, 99, WRITE_END_DONE, REGION_UNCHANGED, 0, 4, 3},
        // The old sync word's block is erased first; its failure leaves it.
        {"first_erase_fails", {FIRST, 0, 0}, 99, WRITE_END_FLASH_FAILED, REGION_SYNC_WORD, FIRST, 0, 0},
        {"head_keeps_its_sync_word", {0, FIRST, 0}, 99, WRITE_END_SYNC_LEFT, REGION_SYNC_WORD, FIRST, 2, 0},
        {"block_after_the_image_not_blank", {0, FIRST + 3 * BLOCK, 0}, 99, WRITE_END_NOT_BLANK,
         REGION_NO_SYNC_WORD, FIRST + 3 * BLOCK, 3, 1},
        {"stuck_word_reads_back_differently", {0, 0, FIRST + 2 * BLOCK + 0x10}, 99, WRITE_END_DATA_ERRORS,
         REGION_NO_SYNC_WORD, FIRST + 2 * BLOCK, 3, 0},
        // Steps: erase both head blocks, the head's read-back, then the rest.
        {"interrupted_after_the_head", {}, 3, WRITE_END_INTERRUPTED, REGION_NO_SYNC_WORD, FIRST + 2 * BLOCK, 2, 0},
    };
    const std::vector<uint8_t> image = image_bytes();
    for (const ExecuteCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        hold_old_image();
        WritePlan plan;
        SurveyCompare compare;
        survey_into(&plan, image, &compare);
        plan_write(&plan);
        model.faults = c.faults;
        Gate gate = {c.gate_closes_at};
        const StepGate step = {pass_until, &gate};
        ChangeResult result = ChangeResult{};
        execute_plan(&DEVICE, &plan, image.data(), &step, &result);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.erased, c.erased);
        EXPECT_EQ(result.programmed, c.programmed);
        if (c.end == WRITE_END_DONE) {
            std::vector<uint8_t> expected = image;
            expected.resize(BYTES, 0xFF);
            for (uint32_t i = 0; i < BYTES; i += 2)
                EXPECT_EQ(*model.at(FIRST + i), (uint16_t)(expected[i] << 8 | expected[i + 1])) << "offset " << i;
            ASSERT_FALSE(model.programs.empty());
            EXPECT_EQ(model.programs.back(), FIRST + IMAGE_SYNC) << "the sync word's words last";
            continue;
        }
        EXPECT_EQ(result.state, c.state);
        EXPECT_EQ(result.stopped_block, c.stopped_block);
        if (c.end == WRITE_END_NOT_BLANK) {
            EXPECT_EQ(result.not_blank_address, FIRST + 3 * BLOCK);
        }
        if (c.end == WRITE_END_DATA_ERRORS) {
            EXPECT_EQ(result.data_errors, 2u) << "both bytes of the stuck word";
        }
    }
}

}  // namespace

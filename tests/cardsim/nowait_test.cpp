// A flash library that never waits for the device must fail a normal run
// on the simulated card, with no fault injected: the strict device refuses
// the commands written while it is busy, counts them as misuse, and the
// flash does not end up holding the image.  This executable links the
// broken sequences of nowait_sequence.cpp in place of the real ones, and
// runs a vkrflash built with them as the end-to-end rows run the tool.
#include <vector>

#include "common/capture.h"
#include "e2e/expected.h"
#include "e2e/runner.h"
#include "common/flash_device.h"
#include "flash/device.h"
#include "flash/flash.h"
#include "sim_card.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

const uint32_t REGION = 0x800000;
const uint32_t BLOCK = 0x20000;
const uint32_t IMAGE_BYTES = 2 * BLOCK;

class NoWaitTest : public SimCardTest {};

// The three passes over two blocks, as vkrflash runs them; returns the
// verify's data errors.
uint64_t run_passes(const std::vector<uint8_t>& image)
{
    flash_preamble();
    for (uint32_t block = REGION; block < REGION + IMAGE_BYTES; block += BLOCK) flash_erase_block(&DEVICE, block);
    for (uint32_t done = 0; done < IMAGE_BYTES; done += BLOCK)
        flash_program(&DEVICE, image.data() + done, REGION + done, REGION + done, BLOCK);
    uint64_t errors = 0;
    for (uint32_t done = 0; done < IMAGE_BYTES; done += BLOCK) {
        FlashVerifyResult verify;
        flash_verify(&DEVICE, REGION + done, image.data() + done, BLOCK, &verify);
        errors += verify.mismatches;
    }
    return errors;
}

TEST_F(NoWaitTest, SequencesThatNeverWaitFailANormalRun)
{
    // Both rules for the end of busy: the default count of status reads,
    // and the modelled clock with the default times.
    const char* const timing[] = {nullptr, "1000"};
    for (const char* read_ns : timing) {
        SCOPED_TRACE(read_ns ? "busy ends by the clock" : "busy ends by status reads");
        close();
        if (read_ns) set_setting("VKRSIM_READ_NS", read_ns);
        open();
        std::vector<uint8_t> image(IMAGE_BYTES);
        for (uint32_t i = 0; i < IMAGE_BYTES; i++) image[i] = (uint8_t)(i * 13 + 1);
        OutputCapture capture;
        uint64_t errors = run_passes(image);
        CardsimCounters c = counters();
        EXPECT_EQ(c.violations, 0u) << "the bus cycles themselves are right";
        EXPECT_GT(c.misuse, 0u);
        EXPECT_GT(errors, IMAGE_BYTES / 2) << "the flash must not hold the image";
        std::vector<uint8_t> flash(IMAGE_BYTES);
        ASSERT_EQ(cardsim_peek_flash(handle_, REGION, flash.data(), IMAGE_BYTES), 0u);
        EXPECT_NE(flash, image);
    }
}

// The default-region row of the end-to-end table, run with that vkrflash:
// the run fails, with misuse and without the image in the flash file.
TEST(NoWaitTool, FailsANormalEndToEndRow)
{
    if (!*VKR_E2E_DEFAULT_EXE) GTEST_SKIP() << "no vkrflash built with the broken sequences";
    ScratchDir dir;
    const uint32_t flash_size = 0x1000000, length = 4096;
    std::string image(length, '\0'), old(flash_size, '\0');
    for (uint32_t i = 0; i < length; i++) image[i] = (char)(i * 13 + 1);
    for (uint32_t i = 0; i < flash_size; i++) old[i] = (char)((i * 29u) ^ (i >> 10) ^ 0x5Au);
    write_file(dir.path("image.bin"), image);
    write_file(dir.path("flash.bin"), old);
    Settings settings = {{"VKRSIM_FLASH", "flash.bin"}, {"VKRSIM_FLASH_SIZE", hex(flash_size)},
                         {"VKRSIM_STATS", "stats.txt"}};
    RunOutcome run = run_tool(dir.dir, {"image.bin"}, settings);
    EXPECT_NE(run.output, as_printed(report() + passing_run(DEFAULT_FIRST, length)));
    EXPECT_NE(run.output.find("*** FAILED with "), std::string::npos);
    EXPECT_EQ(run.exitStatus, exit_status_of(-1));
    std::map<std::string, uint64_t> stats = read_stats(dir.path("stats.txt"));
    EXPECT_EQ(stats["violations"], 0u);
    EXPECT_GT(stats["misuse"], 0u);
    EXPECT_NE(read_file(dir.path("flash.bin")).compare(DEFAULT_FIRST, length, image), 0);
}

}  // namespace

// The decoded levels of the card's trace: one line per bus cycle, or one
// per flash command with its status polls folded in, for the tool's own
// erase, program and verify sequences; violations at every level; and a
// trace file that cannot be written, reported once.
#include <string>
#include <vector>

#include "common/flash_device.h"
#include "flash/device.h"
#include "flash/flash.h"
#include "sim_card.h"
#include "temp_files.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

const uint32_t BLOCK = 0x00800000;

class TraceTest : public SimCardTest {
protected:
    void trace_at(const char* level) {
        path_ = temp_path("trace.txt");
        set_setting("VKRSIM_TRACE", path_.c_str());
        set_setting("VKRSIM_TRACE_LEVEL", level);
    }
    std::string trace() {
        close();
        std::string text = read_text(path_);
        remove(path_.c_str());
        return text;
    }
    std::string path_;
};

TEST_F(TraceTest, CommandsLevelShowsEraseProgramAndVerifyAsAFewLines)
{
    trace_at("commands");
    open();
    const std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    flash_preamble();
    EXPECT_EQ(flash_erase_block(&DEVICE, BLOCK).failure, FLASH_OK);
    EXPECT_EQ(flash_program(&DEVICE, data.data(), BLOCK, BLOCK + 0x10, (uint32_t)data.size()).failure, FLASH_OK);
    FlashVerifyResult verify;
    flash_verify(&DEVICE, BLOCK + 0x10, data.data(), (uint32_t)data.size(), &verify);
    EXPECT_EQ(verify.mismatches, 0u);
    EXPECT_EQ(trace(),
              "CLEAR_STATUS 0x00800000\n"
              "READ_ARRAY 0x00800000\n"
              "UNLOCK 0x00800000\n"
              "ERASE 0x00800000 -> 0x0080 (3 status reads)\n"
              "CLEAR_STATUS 0x00800000\n"
              "READ_ARRAY 0x00800000\n"
              "PROGRAM 0x00800010 4 words -> 0x0080 (4 status reads)\n"
              "CLEAR_STATUS 0x00800000\n"
              "READ_ARRAY 0x00800000\n"
              "READ_ARRAY 0x00800010\n"
              "READ 0x00800010 4 words\n");
}

TEST_F(TraceTest, CommandsLevelEndsACommandLeftUnfinished)
{
    trace_at("commands");
    set_setting("VKRSIM_FAULTS", "busy@0x800000");
    open();
    bus_preamble();
    bus_write(BLOCK, FLASH_CMD_ERASE_SETUP);
    bus_write(BLOCK, FLASH_CMD_CONFIRM);
    for (int i = 0; i < 5; i++) (void)bus_read(BLOCK);
    bus_write(BLOCK, FLASH_CMD_BUFFERED_PROGRAM);
    bus_write(BLOCK, 0x1234);
    EXPECT_EQ(trace(),
              "ERASE 0x00800000 -> 0x0000, not ready after 5 status reads\n"
              "BUFFERED_PROGRAM 0x00800000 -> 0x0000, no free buffer after 0 status reads\n"
              "WRITE 0x00800000 0x1234\n");
}

TEST_F(TraceTest, CyclesLevelShowsEachCycleAndEachViolation)
{
    trace_at("cycles");
    open();
    (void)window_read32(BUILD_DATE);  // no cycle: no line
    bus_preamble();
    bus_write(BLOCK, FLASH_CMD_READ_STATUS);
    EXPECT_EQ(bus_read(BLOCK), 0x0080u);
    testing::internal::CaptureStderr();
    (void)window_read32(0x100);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace(),
              "WRITE 0x00800000 0x0070\n"
              "READ 0x00800000 -> 0x0080\n"
              "VIOLATION access to an offset that holds no register (access 35: R32 100 00000000)\n");
}

TEST_F(TraceTest, LevelsAreCheckedAndNeedATraceFile)
{
    const struct {
        const char* level;
        bool trace;
        const char* text;  // the open's status text, or null when it opens
    } ROWS[] = {
        {"raw", true, nullptr},
        {"commands", true, nullptr},
        {"bus", true, "VKRSIM_TRACE_LEVEL is not raw, cycles or commands: bus"},
        {"cycles", false, "VKRSIM_TRACE_LEVEL is set without VKRSIM_TRACE: cycles"},
    };
    for (const auto& row : ROWS) {
        SCOPED_TRACE(row.level);
        clear_settings();
        std::string path = temp_path("trace_level.txt");
        if (row.trace) set_setting("VKRSIM_TRACE", path.c_str());
        set_setting("VKRSIM_TRACE_LEVEL", row.level);
        CardHandle handle = 0;
        CardStatus status = CARDLIB_Open(0, &handle);
        if (row.text) {
            EXPECT_EQ(status, CARDSIM_STATUS_BAD_SETTING);
            EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(status, 1)), row.text);
        } else {
            EXPECT_EQ(status, 0u);
            CARDLIB_Close(handle);
        }
        remove(path.c_str());
    }
}

#ifndef _WIN32
TEST_F(TraceTest, AFailedTraceWriteIsReportedOnceAndTracingStops)
{
    // Every write to /dev/full fails with "no space left on device".
    set_setting("VKRSIM_TRACE", "/dev/full");
    open();
    testing::internal::CaptureStderr();
    bus_preamble();
    for (int i = 0; i < 1000; i++) bus_write(BLOCK, FLASH_CMD_READ_ARRAY);
    close();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "vkrsim card 0: VKRSIM_TRACE file /dev/full could not be written: No space left on device\n");
}
#endif

}  // namespace

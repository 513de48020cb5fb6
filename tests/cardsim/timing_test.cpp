// The modelled clock: busy periods of erases and programs on it, which rule
// ends them when, and how long the tool's erase poll bound lasts against a
// slow block erase at realistic access times.
#include <vector>

#include "common/capture.h"
#include "device_fixture.h"
#include "cardsim/platform.h"
#include "common/flash_device.h"
#include "flash/device.h"
#include "flash/flash.h"

namespace {

const FlashDevice DEVICE = test_flash_device();

class TimingTest : public DeviceTest {
protected:
    // Times set, window accesses free: only advance() moves the clock.
    void SetUp() override {
        DeviceTest::SetUp();
        set_setting("VKRSIM_READ_NS", "0");
        set_setting("VKRSIM_WRITE_NS", "0");
    }
    void advance(uint64_t ns) { ASSERT_EQ(cardsim_advance_clock(handle_, ns), 0u); }
};

TEST_F(TimingTest, EraseAndProgramStayBusyUntilTheClockPassesTheirTime)
{
    set_setting("VKRSIM_ERASE_US", "1000");
    set_setting("VKRSIM_PROGRAM_US", "512");
    start();
    unlock(BLOCK0);
    start_erase(BLOCK0);
    advance(1);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    advance(1000000 - 2);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    bus_write(BLOCK0, FLASH_CMD_CLEAR_STATUS);  // refused: still busy
    EXPECT_EQ(counters().misuse, 1u);
    advance(1);
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);

    // 256 words take half the time of a full buffer; once the clock has
    // passed it, a write is taken without a status read first.
    bus_write(BLOCK0, FLASH_CMD_BUFFERED_PROGRAM);
    bus_write(BLOCK0, 255);
    for (uint32_t i = 0; i < 256; i++) bus_write(BLOCK0 + 2 * i, (uint16_t)i);
    bus_write(BLOCK0, FLASH_CMD_CONFIRM);
    advance(256000 - 1);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    advance(1);
    bus_write(BLOCK0, FLASH_CMD_READ_ARRAY);
    EXPECT_EQ(bus_read(BLOCK0 + 2 * 200), 200u);
    CardsimCounters c = counters();
    EXPECT_EQ(c.misuse, 1u);
    EXPECT_EQ(c.busy_erase_ns, 1000000u);
    EXPECT_EQ(c.busy_program_ns, 256000u);
    EXPECT_EQ(c.modelled_ns, 1000000u + 256000u);
}

// Where the accesses cost nothing, each reading of the tool's clock moves
// the card's own clock on by a microsecond, and the device ends its busy
// period by that clock: a wait that reads the clock after each busy status
// sees a 1 ms erase last 1 ms, and its last reading is the card's clock.
TEST_F(TimingTest, ReadingsOfTheToolsClockMoveTheCardsClockWhereAccessesCostNothing)
{
    set_setting("VKRSIM_ERASE_US", "1000");
    start();
    unlock(BLOCK0);
    start_erase(BLOCK0);
    const uint64_t start_ns = sim_window_clock_ns(window_base);
    uint64_t now_ns = start_ns;
    uint32_t busy = 0;
    while (bus_read(BLOCK0) == 0x0000u && busy < 2000) {
        busy++;
        now_ns = sim_window_clock_ns(window_base);
    }
    EXPECT_EQ(busy, 999u);
    EXPECT_EQ(now_ns - start_ns, 999u * SIM_CLOCK_READING_NS);
    EXPECT_EQ(counters().modelled_ns, 1000000u) << "the clock the device ended the erase by";
    EXPECT_EQ(sim_window_clock_ns(window_base), 1000000u + SIM_CLOCK_READING_NS);
    EXPECT_EQ(counters().modelled_ns, 1000000u + SIM_CLOCK_READING_NS);
}

// VKRSIM_PACE: once the modelled clock runs a pacing step ahead, the next
// bus cycle sleeps until the wall time is the clock times the factor; the
// card that is not paced never sleeps, however far its clock runs.
TEST_F(TimingTest, PacedCardSleepsUntilWallTimeFollowsItsClock)
{
    struct Row {
        const char* pace;        // nullptr: not set
        uint64_t advanceNs;
        double minSeconds, maxSeconds;
    };
    const Row rows[] = {
        {"0.5", 1000000000u, 0.45, 5.0},   // 1 s of card time at half speed
        {"0.05", 10000000000u, 0.45, 5.0}, // 10 s at a twentieth
        {nullptr, 10000000000u, 0.0, 0.3},
        {"0", 10000000000u, 0.0, 0.3},     // 0 is off
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pace ? row.pace : "not set");
        if (row.pace)
            set_setting("VKRSIM_PACE", row.pace);
        else
            unset_setting("VKRSIM_PACE");
        start();
        const uint64_t before = platform_clock_ns();
        advance(row.advanceNs);
        EXPECT_EQ(bus_read(BLOCK0), 0xFFFFu);
        const double seconds = (double)(platform_clock_ns() - before) / 1e9;
        EXPECT_GE(seconds, row.minSeconds);
        EXPECT_LE(seconds, row.maxSeconds);
        close();
    }
}

TEST_F(TimingTest, BusyPollsWinWhenSetAndTheClockStillCountsTheOperation)
{
    set_setting("VKRSIM_ERASE_US", "1000");
    set_setting("VKRSIM_BUSY_POLLS", "3");
    start();
    unlock(BLOCK0);
    start_erase(BLOCK0);
    advance(5000000);  // long past the erase time: the count decides
    for (int i = 0; i < 3; i++) EXPECT_EQ(bus_read(BLOCK0), 0x0000u) << i;
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);

    start_erase(BLOCK0);
    uint64_t before = counters().modelled_ns;
    EXPECT_EQ(poll(BLOCK0), 0x0080u);
    EXPECT_EQ(counters().modelled_ns, before + 1000000u) << "the clock moves on to the end of the erase";
}

TEST_F(TimingTest, WithoutTimeSettingsStatusReadsDecideAndTheDefaultTimesAreCounted)
{
    clear_settings();
    set_setting("VKRSIM_FLASH_SIZE", "0x40000");
    start();
    unlock(BLOCK0);
    start_erase(BLOCK0);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);
    EXPECT_GE(counters().modelled_ns, 800000000u);
    EXPECT_EQ(counters().busy_erase_ns, 800000000u);
}

// The erase bound counts status reads; a read cycle is 7 window reads and
// 6 window writes, so the bound lasts (FLASH_ERASE_POLL_LIMIT + 1) poll
// times after the first read.
uint64_t bound_ns(uint64_t read_ns, uint64_t write_ns)
{
    return (uint64_t)(FLASH_ERASE_POLL_LIMIT + 1) * (7 * read_ns + 6 * write_ns);
}

struct BoundRow {
    uint32_t read_ns, write_ns;
    uint32_t erase_us;
    bool erased;  // the bound outlasts the erase
};

// A block erase of this class of device takes about 0.8 s and at most
// about 4 s.  At the default access times (1000 ns reads, 100 ns writes)
// the bound lasts 7.6 s.  For a 4 s erase and writes a tenth of a read, it
// stops outlasting the erase below reads of 4e9 / (1000001 * 7.6) = 526 ns.
const BoundRow BOUND_ROWS[] = {
    {1000, 100, 800000, true},   // typical erase, default bus
    {1000, 100, 4000000, true},  // slowest erase, default bus
    {1000, 100, 7500000, true},  // just inside the 7.6 s of the bound
    {1000, 100, 7700000, false}, // just outside it
    {540, 54, 4000000, true},    // faster bus: still just enough
    {510, 51, 4000000, false},   // below the boundary: the tool gives up on a good erase
};

TEST(EraseBound, ComputedBoundaryOfTheErasePollBound)
{
    EXPECT_EQ(bound_ns(1000, 100), 7600007600u);
    // The slowest read time at which a 4 s erase still fits.
    uint64_t boundary = 0;
    while (bound_ns(boundary, boundary / 10) < 4000000000u) boundary++;
    EXPECT_EQ(boundary, 527u);
    for (const BoundRow& row : BOUND_ROWS)
        EXPECT_EQ(bound_ns(row.read_ns, row.write_ns) >= (uint64_t)row.erase_us * 1000u, row.erased)
            << row.read_ns << " ns reads, " << row.erase_us << " us erase";
}

class EraseBoundTest : public SimCardTest {};

TEST_F(EraseBoundTest, ToolEraseAgainstTheClockedDevice)
{
    for (const BoundRow& row : BOUND_ROWS) {
        SCOPED_TRACE(std::to_string(row.read_ns) + " ns reads, " + std::to_string(row.erase_us) + " us erase");
        close();
        set_setting("VKRSIM_READ_NS", std::to_string(row.read_ns).c_str());
        set_setting("VKRSIM_WRITE_NS", std::to_string(row.write_ns).c_str());
        set_setting("VKRSIM_ERASE_US", std::to_string(row.erase_us).c_str());
        open();
        flash_preamble();
        if (counters().modelled_ns == 0) GTEST_SKIP() << "the bridge does not run the clock";
        OutputCapture capture;
        const FlashResult result = flash_erase_block(&DEVICE, 0x800000);
        EXPECT_EQ(result.failure == FLASH_OK, row.erased);
        EXPECT_EQ(counters().erases, 1u);
        EXPECT_EQ(counters().misuse, row.erased ? 0u : 2u) << "a timed-out tool writes its close into the erase";
    }
}

}  // namespace

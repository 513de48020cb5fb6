// The bridge side of the simulated card: what each register reads back,
// the modelled time of each access, and the kill@N fault, which ends the
// process right after its N-th window access (run in a child process).
#include <stdio.h>

#include <string>

#include "sim_card.h"

namespace {

class BridgeTest : public SimCardTest {};

TEST_F(BridgeTest, RegistersReadBackAsTheHardwareLatchesThem)
{
    open();
    testing::internal::CaptureStderr();  // the departures below are flagged
    window_write32(FLASH_PAGE, 0xFFFFFFFFu);
    EXPECT_EQ(window_read32(FLASH_PAGE), 0xFFFFFFFFu);  // kept whole; a cycle uses bits 17-25
    window_write32(FLASH_CTRL, 0x12345678u);
    EXPECT_EQ(window_read32(FLASH_CTRL), 0x12345678u);
    window_write16(FLASH_DATA, 0xBEEF);
    EXPECT_EQ(window_read16(FLASH_DATA), 0xBEEFu);  // no read strobe: the latch
    window_write32(BUILD_DATE, 1);                  // read-only
    EXPECT_EQ(window_read32(BUILD_DATE), 0x12182026u);
    EXPECT_EQ(window_read32(BUILD_TIME), 0x11300000u);
    window_write32(0x100, 5);  // no register there
    EXPECT_EQ(window_read32(0x100), 0u);
    EXPECT_EQ(window_read16(FLASH_CTRL), 0u);  // a 32-bit register read with 16 bits
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(counters().write_cycles, 0u);  // 0x12345678 has no write strobe
}

TEST_F(BridgeTest, EachAccessCostsItsModelledTime)
{
    const struct {
        const char* read_ns;  // null: the defaults, 1000 and 100
        const char* write_ns;
        uint64_t read_cost, write_cost;
    } ROWS[] = {
        {nullptr, nullptr, 1000, 100},
        {"7", "3", 7, 3},
        {"0", "0", 0, 0},
    };
    for (const auto& row : ROWS) {
        SCOPED_TRACE(row.read_cost);
        close();
        clear_settings();
        if (row.read_ns) set_setting("VKRSIM_READ_NS", row.read_ns);
        if (row.write_ns) set_setting("VKRSIM_WRITE_NS", row.write_ns);
        open();
        // Nothing here makes the device busy.
        (void)window_read32(BUILD_DATE);
        bus_preamble();
        bus_write(0x20000, FLASH_CMD_READ_STATUS);
        EXPECT_EQ(bus_read(0x20000), FLASH_SR_READY);
        bus_write(0x20000, FLASH_CMD_READ_ARRAY);
        for (uint32_t a = 0; a < 8; a += 2) EXPECT_EQ(bus_read(0x20000 + a), 0xFFFFu);
        CardsimCounters c = counters();
        EXPECT_EQ(c.accesses, 1u + 6u + 2 * 14u + 5 * 13u);
        EXPECT_EQ(c.modelled_ns, c.reads * row.read_cost + c.writes * row.write_cost);
    }
}

struct Access {
    bool write;
    uint32_t offset;  // FLASH_DATA: 16 bits, others 32
    uint32_t value;
};

const Access PREAMBLE[] = {
    {false, BUILD_DATE, 0}, {true, FLASH_CTRL, 0x88000000u}, {false, FLASH_CTRL, 0}, {true, FLASH_CTRL, 0x08000000u},
    {false, FLASH_CTRL, 0}, {true, FLASH_CTRL, 0},           {false, FLASH_CTRL, 0},
};

const Access READ_CYCLE[] = {
    {true, FLASH_PAGE, 0x20000},      {false, FLASH_PAGE, 0}, {true, FLASH_CTRL, 0x16000000u},
    {false, FLASH_CTRL, 0},           {true, FLASH_CTRL, 0x36000000u}, {false, FLASH_CTRL, 0},
    {false, FLASH_DATA, 0},           {true, FLASH_CTRL, 0x16000000u}, {false, FLASH_CTRL, 0},
    {true, FLASH_CTRL, 0x06000000u}, {false, FLASH_CTRL, 0},           {true, FLASH_CTRL, 0},
    {false, FLASH_CTRL, 0},
};

void perform(const Access& access)
{
    if (access.offset == FLASH_DATA) {
        if (access.write) window_write16(access.offset, (uint16_t)access.value);
        else (void)window_read16(access.offset);
    } else {
        if (access.write) window_write32(access.offset, access.value);
        else (void)window_read32(access.offset);
    }
}

// The child's run: a card with kill@N driven one access at a time, each
// counted on stderr once it has returned; the preamble, then conforming
// read cycles, which the card runs on its fast path.
void run_until_killed(uint64_t n)
{
    clear_settings();
    set_setting("VKRSIM_FAULTS", ("kill@" + std::to_string(n)).c_str());
    CardHandle handle = 0;
    void* window = nullptr;
    if (CARDLIB_Open(0, &handle) != 0 || CARDLIB_MapWindow(handle, WINDOW_INDEX, 0, WINDOW_BYTES, &window) != 0)
        return;
    window_base = static_cast<volatile uint8_t*>(window);
    uint64_t done = 0;
    for (const Access& access : PREAMBLE) {
        perform(access);
        fprintf(stderr, "returned %llu\n", (unsigned long long)++done);
    }
    for (int cycle = 0; cycle < 100; cycle++)
        for (const Access& access : READ_CYCLE) {
            perform(access);
            fprintf(stderr, "returned %llu\n", (unsigned long long)++done);
        }
    CARDLIB_Close(handle);
    exit(0);  // past every N below: the fault did not fire
}

TEST(KillDeathTest, EndsTheProcessRightAfterTheNthAccess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Early accesses, one inside the first read cycle, and a late one
    // reached only on the fast path.
    for (uint64_t n : {1u, 2u, 7u, 14u, 1000u}) {
        SCOPED_TRACE(n);
        // Its output ends with the access before the N-th: nothing after it.
        std::string last = n == 1 ? "^$" : "returned " + std::to_string(n - 1) + "\n$";
        EXPECT_EXIT(run_until_killed(n), testing::ExitedWithCode(CARDSIM_KILL_EXIT_STATUS), last);
    }
}

}  // namespace

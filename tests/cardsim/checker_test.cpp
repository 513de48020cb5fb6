// The bus-protocol checker: conforming sequences pass silently, each kind
// of departure is flagged once with its description, and the checker picks
// the sequence up again at the next cycle.  The first table feeds the
// checker recorded access sequences alone, with no card; the second drives
// a card's window, so that the card's fast path and its slow path agree.
#include <functional>
#include <string>
#include <vector>

#include "cardsim/checker.h"
#include "sim_card.h"

namespace {

struct Access {
    AccessKind kind;
    uint32_t offset;
    uint32_t value;
};
typedef std::vector<Access> Accesses;

Accesses operator+(Accesses a, const Accesses& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A register write and its read-back, as the card would answer it.
Accesses put(uint32_t offset, uint32_t value)
{
    if (offset == FLASH_DATA) return {{ACCESS_W16, offset, value}, {ACCESS_R16, offset, value}};
    return {{ACCESS_W32, offset, value}, {ACCESS_R32, offset, value}};
}

Accesses preamble()
{
    return put(FLASH_CTRL, 0x88000000u) + put(FLASH_CTRL, 0x08000000u) + put(FLASH_CTRL, 0);
}

Accesses write_cycle(uint32_t address, uint16_t word)
{
    uint32_t field = address & FLASH_CTRL_ADDR;
    Accesses a = put(FLASH_PAGE, address & FLASH_PAGE_MASK) + put(FLASH_DATA, word);
    for (uint32_t bits : {0x17000000u, 0x57000000u, 0x17000000u, 0x07000000u, 0u}) a = a + put(FLASH_CTRL, field | bits);
    return a;
}

Accesses read_cycle(uint32_t address, uint16_t word)
{
    uint32_t field = address & FLASH_CTRL_ADDR;
    return put(FLASH_PAGE, address & FLASH_PAGE_MASK) + put(FLASH_CTRL, field | 0x16000000u) +
           put(FLASH_CTRL, field | 0x36000000u) + Accesses{{ACCESS_R16, FLASH_DATA, word}} +
           put(FLASH_CTRL, field | 0x16000000u) + put(FLASH_CTRL, field | 0x06000000u) + put(FLASH_CTRL, field);
}

const Accesses BUILD_READS = {{ACCESS_R32, BUILD_DATE, 0x12182026u}, {ACCESS_R32, BUILD_TIME, 0x11300000u}};

struct Recorded {
    const char* name;
    Accesses accesses;
    uint64_t violations;
    const char* first;  // the first violation's whole text, or ""
};

const Recorded RECORDED[] = {
    {"a run: build registers, preamble, write and read cycles",
     BUILD_READS + preamble() + write_cycle(0x00800000, 0x0050) + read_cycle(0x00800000, 0x0080) +
         read_cycle(0x03FFFFFE, 0xFFFF) + BUILD_READS,
     0, ""},
    {"read-back values are not checked",
     preamble() + Accesses{{ACCESS_W32, FLASH_PAGE, 0x20000}, {ACCESS_R32, FLASH_PAGE, 0xDEADBEEF}}, 0, ""},
    {"cycle before the preamble, flagged once",
     write_cycle(0x1000, 0x50) + write_cycle(0x1000, 0x50), 1,
     "flash cycle before the preamble (access 1: W32 044 00000000)"},
    {"a departure inside a cycle is flagged once, the next cycle is clean",
     preamble() + Accesses{{ACCESS_W32, FLASH_PAGE, 0}, {ACCESS_W16, FLASH_DATA, 0x50}} +
         put(FLASH_CTRL, 0x17000000u) + put(FLASH_CTRL, 0x57000000u) + write_cycle(0x2468, 0xFF),
     1, "write of FLASH_PAGE not read back at once (access 8: W16 048 0050)"},
    {"picked up at a new address after a departure at a strobe word",
     preamble() + put(FLASH_PAGE, 0) + put(FLASH_DATA, 0x50) + put(FLASH_CTRL, 0x57000010u) +
         write_cycle(0x00020020, 0x70) + read_cycle(0x00020020, 0x80),
     1, "wrong control word 0x57000010, expected 0x17000010 (access 11: W32 040 57000010)"},
    {"one violation in each of two cycles",
     preamble() + put(FLASH_PAGE, 0) + Accesses{{ACCESS_R32, BUILD_DATE, 0}} + write_cycle(0, 0x50) +
         put(FLASH_PAGE, 0) + put(FLASH_CTRL, 0x16000000u) + Accesses{{ACCESS_R16, FLASH_DATA, 0}},
     2, "build register read inside a flash cycle (access 9: R32 008 00000000)"},
    {"a preamble may follow a departure", preamble() + Accesses{{ACCESS_R32, 0x4C, 0}} + preamble() +
         write_cycle(0, 0x50), 1, "access to an offset that holds no register (access 7: R32 04c 00000000)"},
};

TEST(CheckerAlone, RecordedSequences)
{
    for (const Recorded& row : RECORDED) {
        SCOPED_TRACE(row.name);
        Checker checker;
        checker_reset(&checker, 0);
        testing::internal::CaptureStderr();
        uint64_t number = 0;
        for (const Access& access : row.accesses)
            (void)checker_observe(&checker, access.kind, access.offset, access.value, ++number);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(checker.violations, row.violations);
        EXPECT_STREQ(checker.first_violation, row.first);
        EXPECT_EQ(printed.empty(), row.violations == 0) << printed;
    }
}

TEST(CheckerAlone, ReturnsTheTextOfEachViolationAndTheStepItStopsAt)
{
    Checker checker;
    checker_reset(&checker, 3);
    uint64_t number = 0;
    for (const Access& access : preamble() + write_cycle(0x40000, 0x20))
        EXPECT_EQ(checker_observe(&checker, access.kind, access.offset, access.value, ++number), nullptr);
    EXPECT_EQ(checker.step, (uint32_t)BUS_IDLE);
    testing::internal::CaptureStderr();
    const char* text = checker_observe(&checker, ACCESS_W16, FLASH_DATA, 0x50, ++number);
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "cycle does not start with a write of FLASH_PAGE (access 21: W16 048 0050)");
    EXPECT_EQ(printed, std::string("vkrsim card 3: bus protocol violation: ") + text + "\n");
    EXPECT_EQ(checker.step, (uint32_t)BUS_RESYNC);
    for (const Access& access : read_cycle(0x40000, 0x80))
        EXPECT_EQ(checker_observe(&checker, access.kind, access.offset, access.value, ++number), nullptr);
    EXPECT_EQ(checker.step, (uint32_t)BUS_IDLE);
}

struct Departure {
    const char* name;
    bool preamble;                 // send the preamble first
    std::function<void()> accesses;
    const char* description;       // start of the first violation's text
};

const Departure DEPARTURES[] = {
    {"missing read-back", true,
     [] {
         window_write32(FLASH_PAGE, 0);
         put_data(0x50);
     },
     "write of FLASH_PAGE not read back at once"},
    {"read-back of another register", true,
     [] {
         window_write32(FLASH_PAGE, 0);
         (void)window_read32(FLASH_CTRL);
     },
     "write of FLASH_PAGE not read back at once"},
    {"read-back of another width", true,
     [] {
         window_write32(FLASH_PAGE, 0);
         (void)window_read16(FLASH_PAGE);
     },
     "32-bit register accessed with 16 bits"},
    {"cycle not starting with FLASH_PAGE", true, [] { put_data(0x50); },
     "cycle does not start with a write of FLASH_PAGE"},
    {"FLASH_DATA written with 32 bits", true,
     [] {
         put32(FLASH_PAGE, 0);
         window_write32(FLASH_DATA, 0x50);
     },
     "FLASH_DATA accessed with 32 bits; it is a 16-bit register"},
    {"FLASH_CTRL written with 16 bits", true, [] { window_write16(FLASH_CTRL, 0); },
     "32-bit register accessed with 16 bits"},
    {"unknown offset", true, [] { (void)window_read32(0x4C); }, "access to an offset that holds no register"},
    {"flash cycle before the preamble", false, [] { bus_write(0, FLASH_CMD_READ_ARRAY); },
     "flash cycle before the preamble"},
    {"control word before the preamble", false,
     [] {
         put32(FLASH_CTRL, 0x08000000u);
         bus_preamble();
     },
     "flash register used before the preamble"},
    {"strobe before the frame word", true,
     [] {
         put32(FLASH_PAGE, 0);
         put_data(0x50);
         put32(FLASH_CTRL, 0x57000000u);
     },
     "wrong control word 0x57000000, expected 0x17000000"},
    {"address field changing inside a cycle", true,
     [] {
         put32(FLASH_PAGE, 0);
         put_data(0x50);
         put32(FLASH_CTRL, 0x17000010u);
         put32(FLASH_CTRL, 0x57000012u);
     },
     "wrong control word 0x57000012, expected 0x57000010"},
    {"cycle end leaving a control bit", true,
     [] {
         put32(FLASH_PAGE, 0);
         put32(FLASH_CTRL, 0x16000000u);
         put32(FLASH_CTRL, 0x36000000u);
         (void)window_read16(FLASH_DATA);
         put32(FLASH_CTRL, 0x16000000u);
         put32(FLASH_CTRL, 0x06000000u);
         put32(FLASH_CTRL, 0x02000000u);
     },
     "wrong control word 0x02000000, expected 0x00000000"},
    {"data read without the read strobe", true,
     [] {
         put32(FLASH_PAGE, 0);
         put32(FLASH_CTRL, 0x16000000u);
         (void)window_read16(FLASH_DATA);
     },
     "FLASH_DATA where the cycle expects its next FLASH_CTRL word"},
    {"read cycle skipping its data read", true,
     [] {
         put32(FLASH_PAGE, 0);
         put32(FLASH_CTRL, 0x16000000u);
         put32(FLASH_CTRL, 0x36000000u);
         put32(FLASH_CTRL, 0x16000000u);
     },
     "read cycle without its 16-bit FLASH_DATA read under the read strobe"},
    {"preamble words out of order", true,
     [] {
         put32(FLASH_CTRL, 0x88000000u);
         put32(FLASH_CTRL, 0);
     },
     "wrong control word 0x00000000, expected 0x08000000"},
    {"write to a build register", true, [] { window_write32(BUILD_DATE, 1); },
     "write to a read-only build register"},
    {"build register read inside a cycle", true,
     [] {
         put32(FLASH_PAGE, 0);
         (void)window_read32(BUILD_TIME);
     },
     "build register read inside a flash cycle"},
    {"page value beyond address bit 25", true,
     [] {
         put32(FLASH_PAGE, 0x04000000u);
         put_data(FLASH_CMD_READ_ARRAY);
         for (uint32_t word : {0x17000000u, 0x57000000u, 0x17000000u, 0x07000000u, 0u}) put32(FLASH_CTRL, word);
     },
     "FLASH_PAGE value has bits outside address bits 17-25"},
};

class CheckerTest : public SimCardTest {};

TEST_F(CheckerTest, EachDepartureIsFlaggedOnceAndTheNextCycleIsAccepted)
{
    for (const Departure& row : DEPARTURES) {
        SCOPED_TRACE(row.name);
        close();
        open();
        if (row.preamble) bus_preamble();
        testing::internal::CaptureStderr();
        row.accesses();
        // A conforming cycle after the departure: unflagged, and it works.
        bus_write(0x1000, FLASH_CMD_READ_STATUS);
        uint16_t status = bus_read(0x1000);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(counters().violations, 1u);
        EXPECT_EQ(std::string(cardsim_first_violation(handle_)).rfind(row.description, 0), 0u)
            << cardsim_first_violation(handle_);
        EXPECT_NE(printed.find(row.description), std::string::npos) << printed;
        EXPECT_EQ(status, 0x0080u);
    }
}

TEST_F(CheckerTest, ConformingRunIsSilent)
{
    open();
    testing::internal::CaptureStderr();
    (void)window_read32(BUILD_TIME);
    (void)window_read32(BUILD_DATE);
    bus_preamble();
    bus_write(0x2468, FLASH_CMD_READ_ARRAY);
    EXPECT_EQ(bus_read(0x2468), 0xFFFFu);
    (void)window_read32(BUILD_DATE);  // between cycles
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    CardsimCounters c = counters();
    EXPECT_EQ(c.violations, 0u);
    EXPECT_EQ(c.accesses, 3u + 6u + 14u + 13u);
    EXPECT_EQ(c.reads, 3u + 3u + 7u + 7u);
    EXPECT_EQ(c.write_cycles, 1u);
    EXPECT_EQ(c.read_cycles, 1u);
    EXPECT_STREQ(cardsim_first_violation(handle_), "");
}

TEST_F(CheckerTest, PrintsTheFirstTenViolationsAndCountsThemAll)
{
    open();
    bus_preamble();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 12; i++) (void)window_read32(0x100);
    std::string printed = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = 0; (at = printed.find("bus protocol violation", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, 10u);
    EXPECT_NE(printed.find("further violations are counted, not shown"), std::string::npos);
    EXPECT_EQ(counters().violations, 12u);
}

TEST_F(CheckerTest, StrobeLatchesTheWordEvenInAFlaggedCycle)
{
    // The hardware latches on the rising strobe whatever the sequence: a
    // cycle missing its read-backs still reaches the device.
    open();
    bus_preamble();
    window_write32(FLASH_PAGE, 0);
    window_write16(FLASH_DATA, FLASH_CMD_READ_STATUS);
    window_write32(FLASH_CTRL, 0x17000000u);
    window_write32(FLASH_CTRL, 0x57000000u);
    window_write32(FLASH_CTRL, 0);
    EXPECT_EQ(counters().write_cycles, 1u);
    EXPECT_EQ(bus_read(0), 0x0080u);
    EXPECT_EQ(counters().violations, 1u);
}

}  // namespace

// End-to-end runs of vkrcard's waits against the simulated card, whose
// device ends an erase or a program on its modelled clock, the clock the
// tool's waits read there.  A table of bus speeds against erase and
// program times: a normal erase or write passes at every bus speed; a block
// slower than twice the CFI maximum (a slow@ fault, which the table does
// not show) stops the command with status 3 and one line that names the
// block, the time waited and the CFI maximum, and nothing more goes to the
// busy device (misuse 0).  Then the start-up reset against an erase left
// running by a killed run, longer than the reset's assumed bound.
#include <gtest/gtest.h>

#include <stdint.h>

#include <regex>
#include <string>
#include <vector>

#include "expected.h"
#include "rows.h"
#include "runner.h"
#include "vkrcard_lines.h"

namespace {

const uint32_t FLASH_SIZE = 0x1000000u;  // both regions, nothing more
const uint32_t BLOCK = 0x400000u;        // two blocks per region
const uint32_t IMAGE_SIZE = 0x3000u;

// The bus speeds: the card's defaults (1 us reads, 0.1 us writes, 7.6 us a
// status read), ten times faster, ten times slower, and a bus whose
// accesses cost nothing, where each reading of the clock moves it on by a
// microsecond: the waits still see time pass while the device is busy.
struct Bus {
    const char* name;
    const char* read_ns;
    const char* write_ns;
};
const Bus BUSES[] = {{"DefaultBus", "1000", "100"},
                     {"FastBus", "100", "10"},
                     {"SlowBus", "10000", "1000"},
                     {"FreeBus", "0", "0"}};

// The card's default times, set so that every busy period runs on the
// modelled clock: erases of 0.8 s, whose CFI maximum is 2048 ms (a time-out
// after 4096 ms), and programs of 0.9 ms per 1 KiB, 2048 us at most (4096 us).
Settings base_settings(const std::string& dir, const Bus& bus)
{
    return {{"VKRSIM_FLASH", "card0.bin"},    {"VKRSIM_FLASH_SIZE", hex(FLASH_SIZE)},
            {"VKRSIM_BLOCK_SIZE", hex(BLOCK)}, {"VKRSIM_ERASE_US", "800000"},
            {"VKRSIM_READ_NS", bus.read_ns},   {"VKRSIM_WRITE_NS", bus.write_ns},
            {"VKRSIM_STATS", "stats.txt"},     {"VKR_LOCK_DIR", dir}};
}

// The failsafe region holds a bootable image, the default region old bytes.
std::string flash_before()
{
    std::string flash = old_flash_bytes(FLASH_SIZE);
    const std::string fallback = raw_image(0x10000, 7);
    flash.replace(FAILSAFE_FIRST, fallback.size(), fallback);
    return flash;
}

const std::string CARD_LINE =
    "Card 0: VKR-41A, bridge build date 12/18/2026 11:30:00, flash VKRSIM 512Mbit, 16384(0x4000) kiB\n";
const std::string ERASING = "Erasing Flash 0x800000 - 0xffffff...\n";
// The write's image is a raw image of unrecognised identity.
const std::string IMAGE_LINE = "image.bin: sync word as built (AA 99 55 66) at offset 0x2c; identity not recognised\n";
const std::string WRITING = "Comparing Flash 0x800000 - 0xffffff with image.bin...\n"
                            "Writing Flash 0x800000 - 0xffffff, 2 of 2 blocks...\n";
const std::string NO_SYNC_STATE = "the region holds no sync word and will not boot until it is written again";

std::string erase_timeout(const std::string& block, const std::string& waited)
{
    return "*** Stopped at block " + block + ", as its erase failed: timed out waiting for the erase to end: "
           "still busy after " + waited + " ms, twice the CFI maximum of 2048 ms (status 0x00); ";
}

std::string program_timeout(const std::string& waited)
{
    return "*** Stopped at block 0x800000, as its programming failed: timed out waiting for the program to end: "
           "still busy after " + waited + " us, twice the CFI maximum of 2048 us (status 0x00); ";
}

struct Row : RowBuilder<Row> {
    Row(const std::string& rowName, const Bus& rowBus) : RowBuilder(""), bus(rowBus) { name = rowName; }
    Bus bus;
};

// Each bus speed against each time: the erase rows erase the default
// region, the write rows write a 12 KiB image into its first block.  The
// time waited is measured, one status read at a time: on the slow bus a
// program's wait ends at 54 reads of 76 us, 4104 us.
std::vector<Row> rows()
{
    std::vector<Row> list;
    const char* const programWaited[] = {"4096", "4096", "4104", "4096"};
    static_assert(sizeof(programWaited) / sizeof(programWaited[0]) == sizeof(BUSES) / sizeof(BUSES[0]));
    for (size_t b = 0; b < sizeof(BUSES) / sizeof(BUSES[0]); b++) {
        const Bus& bus = BUSES[b];
        const std::string n = bus.name;
        list.push_back(Row(n + "NormalErase", bus).args({"erase"})
                           .prints(CARD_LINE + ERASING + "2 blocks erased in T s\n")
                           .leaves(AFTER_WRITTEN).stat("erases", 2));
        // Slower than the CFI maximum, within twice it.
        list.push_back(Row(n + "EraseWithinTwiceTheMaximum", bus).args({"erase"}).faults("slow@0xc00000=4000")
                           .prints(CARD_LINE + ERASING + "2 blocks erased in T s\n")
                           .leaves(AFTER_WRITTEN).stat("erases", 2));
        list.push_back(Row(n + "EraseOverTwiceTheMaximum", bus).args({"erase"}).faults("slow@0xc00000=4200")
                           .prints(CARD_LINE + ERASING + erase_timeout("0xc00000", "4096") +
                                   "the region is partly erased\n")
                           .ends(3).leaves(AFTER_OUTSIDE_ONLY).stat("erases", 2));
        list.push_back(Row(n + "NormalWrite", bus).args({"write", "image.bin"})
                           .prints(IMAGE_LINE + CARD_LINE + WRITING + "2 blocks: 0 skipped, 2 erased, 1 programmed, in T s\n"
                                   "PASSED\n")
                           .leaves(AFTER_WRITTEN));
        // Programs of 5 ms on the block that the image goes to.
        list.push_back(Row(n + "ProgramOverTwiceTheMaximum", bus).args({"write", "image.bin"})
                           .faults("slow@0x800000=5")
                           .prints(IMAGE_LINE + CARD_LINE + WRITING + program_timeout(programWaited[b]) + NO_SYNC_STATE + "\n" +
                                   "2 blocks: 0 skipped, 2 erased, 0 programmed, in T s\n")
                           .ends(3).leaves(AFTER_NO_SYNC));
    }
    // An erase time of 9 s comes with its own table, a maximum of 16384 ms:
    // on the fast bus, where vkrflash's bound of status reads lasts 0.76 s,
    // the erase is waited out.
    list.push_back(Row("FastBusLongEraseOfItsTable", BUSES[1]).args({"erase"}).set("VKRSIM_ERASE_US", "9000000")
                       .prints(CARD_LINE + ERASING + "2 blocks erased in T s\n")
                       .leaves(AFTER_WRITTEN).stat("erases", 2));
    return list;
}

class WaitRows : public ::testing::TestWithParam<Row> {
protected:
    ScratchDir dir_;
};

TEST_P(WaitRows, Run)
{
    const Row& row = GetParam();
    const std::string before = flash_before();
    const std::string image = raw_image(IMAGE_SIZE);
    write_file(dir_.path("card0.bin"), before);
    write_file(dir_.path("image.bin"), image);
    RunOutcome outcome = run_tool(dir_.dir, row.words, with_settings(base_settings(dir_.dir, row.bus), row.settings));
    check_row_output(row, masked(outcome.output), outcome);
    const bool erase = row.words[0] == "erase";
    check_flash_file(read_file(dir_.path("card0.bin")), before, row.region(), row.after, erase ? "" : image);
    check_row_stats(row, dir_.path("stats.txt"));
}

INSTANTIATE_TEST_SUITE_P(Wait, WaitRows, ::testing::ValuesIn(rows()), row_name<Row>);

// A run killed inside a 60 s erase leaves the device busy for the rest of
// it (VKRSIM_STATE keeps the card powered).  The next command's reset
// cannot read the CFI table while the erase runs, so it waits by the
// assumed maximum of 15 s: it gives up after 30 s, sends nothing more and
// stops with status 3.  The erase ends during that wait's successor: the
// run after passes.  The slow bus keeps the waits to few status reads.
TEST(WaitReset, GivesUpOnAnEraseLongerThanItsAssumedBound)
{
    ScratchDir dir;
    const std::string before = flash_before();
    write_file(dir.path("card0.bin"), before);
    const Settings settings = with_settings(base_settings(dir.dir, BUSES[2]), {{"VKRSIM_STATE", "state.bin"}});

    RunOutcome killed = run_tool(dir.dir, {"erase"}, with_settings(settings, {{"VKRSIM_FAULTS",
                                                                             "slow@0x800000=60000,kill@200000"}}));
    ASSERT_EQ(killed.exitStatus, 137) << killed.output;
    const std::string left = read_file(dir.path("card0.bin"));

    RunOutcome stopped = run_tool(dir.dir, {"info"}, settings);
    EXPECT_EQ(stopped.exitStatus, 3);
    EXPECT_EQ(stopped.output.substr(stopped.output.find("Card 0:")),
              as_printed(CARD_LINE + "*** Card 0: the flash at 0x800000 did not become ready: still busy after "
                                     "30000 ms, twice the assumed maximum of 15000 ms (status 0x00)\n"));
    std::map<std::string, uint64_t> stats = check_card_stats(dir.path("stats.txt"), true);
    EXPECT_EQ(stats["write_cycles"], 514u) << "anything but read status went to the busy device";
    EXPECT_TRUE(read_file(dir.path("card0.bin")) == left) << "the stopped run changed the flash";
    check_flash_file(left, before, DEFAULT_FIRST, AFTER_OUTSIDE_ONLY, "");

    RunOutcome after = run_tool(dir.dir, {"info"}, settings);
    EXPECT_EQ(after.exitStatus, 0) << after.output;
    check_card_stats(dir.path("stats.txt"), true);
}

}  // namespace

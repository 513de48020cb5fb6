// End-to-end runs of vkrcard on several simulated cards at once
// (/cards LIST): each row gives every card its own backing and stats file,
// runs one command, and asserts the exit status, the cards' lines (in the
// order they end, so compared as a set), the closing table, and every
// card's whole backing file afterwards: the region as the card's outcome
// leaves it and everything else byte for byte as before, with no
// violation, no misuse and as many closes as opens on every card that was
// opened.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bitstreams.h"
#include "expected.h"
#include "rows.h"
#include "runner.h"
#include "vkrcard_lines.h"

namespace {

const uint32_t FLASH_SIZE = 0x1000000u;  // both regions, nothing more
const uint32_t CARDS = 4;
const uint32_t IMAGE_SIZE = 3 * SIM_BLOCK + 0x123;
const std::string FALLBACK = raw_image(0x10000, 7);

// A card's flash before the run: its own old bytes, and a bootable image
// in the failsafe region unless the row says it holds none.
std::string flash_before(uint32_t card, bool fallback)
{
    std::string flash = old_flash_bytes(FLASH_SIZE, card);
    if (fallback)
        flash.replace(FAILSAFE_FIRST, FALLBACK.size(), FALLBACK);
    return flash;
}

std::string card_file(uint32_t card) { return "card" + std::to_string(card) + ".bin"; }

// The image file and every card's flash in dir, the failsafe region of
// each bootable but where noFallback says; the flash of each as it was.
std::vector<std::string> prepare_cards(const ScratchDir& dir, const std::string& image,
                                       const std::vector<bool>& noFallback = std::vector<bool>(CARDS, false))
{
    write_file(dir.path("image.bin"), image);
    std::vector<std::string> before;
    for (uint32_t card = 0; card < noFallback.size(); card++) {
        before.push_back(flash_before(card, !noFallback[card]));
        write_file(dir.path(card_file(card)), before.back());
    }
    return before;
}
std::string stats_file(uint32_t card) { return "stats" + std::to_string(card) + ".txt"; }

std::string listed(std::string (*name)(uint32_t))
{
    std::string list = name(0);
    for (uint32_t card = 1; card < CARDS; card++)
        list = path_list(list, name(card));
    return list;
}

// A line of the closing table, its time masked as the runs show it.  The
// simulated card N has the flash number 5a3c96e1d2b4000N; a card whose run
// gave no document, or that did not open, shows none.
std::string table_line(const std::string& card, const std::string& outcome, const std::string& skipped,
                       const std::string& erased, const std::string& programmed, bool timed = true,
                       bool numbered = true)
{
    char text[160];
    const std::string number = numbered ? "5a3c96e1d2b4000" + card : "-";
    snprintf(text, sizeof(text), "%-6s %-16s  %-11s %7s %7s %10s %9s\n", card.c_str(), number.c_str(), outcome.c_str(),
             skipped.c_str(), erased.c_str(), programmed.c_str(), timed ? "T" : "-");
    return text;
}

// A table line of a card the run could not place: no index, its flash
// number as the list gave it, no child and so no time.
std::string unplaced_line(const std::string& number, const std::string& outcome)
{
    char text[160];
    snprintf(text, sizeof(text), "%-6s %-16s  %-11s %7s %7s %10s %9s\n", "-", number.c_str(), outcome.c_str(), "-", "-",
             "-", "-");
    return text;
}

const std::string TABLE_HEAD =
    "Card   Flash number      Outcome     Skipped  Erased Programmed      Time\n";

// The table of info: each region's sync word, ID code and length.
const std::string INFO_HEAD = "Card   Flash number      Outcome     Failsafe sync ID code      Length  Default sync  "
                              "ID code      Length      Time\n";
struct RegionCells {
    std::string sync, idcode, length;
};
const RegionCells NO_SYNC = {"none", "-", "-"};
const RegionCells NO_DOCUMENT = {"-", "-", "-"};

std::string info_line(const std::string& card, const std::string& outcome, const RegionCells& failsafe,
                      const RegionCells& standard, bool timed = true, bool numbered = true)
{
    char text[200];
    const std::string number = numbered ? "5a3c96e1d2b4000" + card : "-";
    snprintf(text, sizeof(text), "%-6s %-16s  %-11s %-13s %-10s %8s  %-13s %-10s %8s %9s\n", card.c_str(),
             number.c_str(), outcome.c_str(), failsafe.sync.c_str(), failsafe.idcode.c_str(), failsafe.length.c_str(),
             standard.sync.c_str(), standard.idcode.c_str(), standard.length.c_str(), timed ? "T" : "-");
    return text;
}

// The table of verify: the verdict and the count of differing bytes.
// verify reads no flash number.
const std::string VERIFY_HEAD = "Card   Flash number      Outcome     Verdict Differing bytes      Time\n";

std::string verify_line(const std::string& card, const std::string& outcome, const std::string& verdict,
                        const std::string& differing)
{
    char text[160];
    snprintf(text, sizeof(text), "%-6s %-16s  %-11s %-7s %15s %9s\n", card.c_str(), "-", outcome.c_str(),
             verdict.c_str(), differing.c_str(), "T");
    return text;
}

// The output split into the cards' lines, sorted, and the table.
struct Shown {
    std::vector<std::string> cardLines;
    std::string table;
};

Shown shown_of(const std::string& output)
{
    std::string text = std::regex_replace(output, std::regex("\r\n"), "\n");
    text = std::regex_replace(text, std::regex(" +[0-9]+\\.[0-9] s\n"), " T\n");
    // The time column is right-aligned in 9 characters.
    text = std::regex_replace(text, std::regex(" T\n"), "         T\n");
    Shown shown;
    size_t table = text.find(TABLE_HEAD.substr(0, 20));
    std::string lines = text.substr(0, table == std::string::npos ? text.size() : table);
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        shown.cardLines.push_back(lines.substr(start, end - start));
        start = end == std::string::npos ? lines.size() : end + 1;
    }
    std::sort(shown.cardLines.begin(), shown.cardLines.end());
    if (table != std::string::npos)
        shown.table = std::regex_replace(text.substr(table), std::regex(" +T\n"), "         T\n");
    return shown;
}

struct CardAfter {
    FlashAfter after = AFTER_WRITTEN;
    bool opened = true;       // it was opened and closed (its stats file was written)
    bool fallback = true;     // the failsafe region holds a bootable image before the run
};

typedef std::function<void(const std::string& output, const std::string& dir)> RackCheck;

struct Row : RowBuilder<Row> {
    explicit Row(const char* pName) : RowBuilder(pName) {}
    Row& card(uint32_t index, FlashAfter how, bool wasOpened = true)
    {
        cards[index].after = how;
        cards[index].opened = wasOpened;
        return *this;
    }
    Row& noFallback(uint32_t index) { cards[index].fallback = false; return *this; }
    Row& lines(const std::vector<std::string>& list) { cardLines = list; return *this; }
    Row& table(const std::string& text) { tableText = text; return *this; }
    Row& check(RackCheck c) { checks.push_back(c); return *this; }
    Row& locked(uint32_t index) { lockedCards.push_back(index); return *this; }
    Row& control(const RunControl& c) { runControl = c; return *this; }
    Row& head(const std::string& text) { tableHead = text; return *this; }
    // Bytes put into a card's flash at offset before the run.
    Row& patch(uint32_t index, uint32_t offset, const std::string& bytes)
    {
        patches.push_back({index, {offset, bytes}});
        return *this;
    }

    std::vector<CardAfter> cards = std::vector<CardAfter>(CARDS);
    std::vector<std::string> cardLines;   // sorted
    std::string tableText;
    std::string tableHead = TABLE_HEAD;
    std::vector<std::pair<uint32_t, std::pair<uint32_t, std::string>>> patches;
    std::vector<RackCheck> checks;
    std::vector<uint32_t> lockedCards;
    RunControl runControl;
};

Settings base_settings(const std::string& dir)
{
    return {{"VKRSIM_CARDS", std::to_string(CARDS)},
            {"VKRSIM_FLASH", listed(card_file)},
            {"VKRSIM_STATS", listed(stats_file)},
            {"VKRSIM_ERASE_US", "20000"},
            {"VKRSIM_FLASH_SIZE", hex(FLASH_SIZE)},
            {"VKR_LOCK_DIR", dir}};
}

class RackRows : public ::testing::TestWithParam<Row> {
protected:
    void run_row(const Row& row)
    {
        if (!row.lockedCards.empty() && runs_wrapped())
            GTEST_SKIP() << "the test holds the lock as a POSIX process; the Windows build locks by mutex";
        if (row.runControl.signalNumber != 0 && runs_wrapped())
            GTEST_SKIP() << "POSIX signals";
        const std::string image = raw_image(IMAGE_SIZE);
        std::vector<bool> noFallback;
        for (const CardAfter& card : row.cards)
            noFallback.push_back(!card.fallback);
        std::vector<std::string> before = prepare_cards(dir_, image, noFallback);
        for (const auto& p : row.patches) {
            before[p.first].replace(p.second.first, p.second.second.size(), p.second.second);
            write_file(dir_.path(card_file(p.first)), before[p.first]);
        }
        std::vector<int> locks;
        for (uint32_t index : row.lockedCards) {
            locks.push_back(hold_card_lock(dir_.dir, index));
            EXPECT_GE(locks.back(), 0) << "the lock of card " << index << " could not be taken";
        }
        RunOutcome outcome =
            run_tool(dir_.dir, row.words, with_settings(base_settings(dir_.dir), row.settings), row.runControl);
        for (int fd : locks)
            close(fd);

        EXPECT_EQ(outcome.exitStatus, row.status);
        const Shown shown = shown_of(outcome.output);
        if (!row.cardLines.empty() || !row.tableText.empty()) {
            std::vector<std::string> expected = row.cardLines;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(shown.cardLines, expected) << outcome.output;
            EXPECT_EQ(shown.table, row.tableHead + row.tableText) << outcome.output;
        }
        for (const RackCheck& check : row.checks)
            check(outcome.output, dir_.dir);
        for (uint32_t card = 0; card < CARDS; card++) {
            SCOPED_TRACE("card " + std::to_string(card));
            check_flash_file(read_file(dir_.path(card_file(card))), before[card], row.region(),
                             row.cards[card].after, image);
            check_card_stats(dir_.path(stats_file(card)), row.cards[card].opened);
        }
    }

    ScratchDir dir_;
};

const std::string WRITE_ALL = table_line("0", "ok", "0", "64", "4") + table_line("1", "ok", "0", "64", "4") +
                              table_line("2", "ok", "0", "64", "4") + table_line("3", "ok", "0", "64", "4");

// A line of info's table for a card the run could not place.
std::string unplaced_info_line(const std::string& number, const std::string& outcome)
{
    std::string line = info_line("-", outcome, NO_DOCUMENT, NO_DOCUMENT, false, false);
    return line.replace(7, 16, number);
}

// The failsafe region's image of every card, a sync word whose stream the
// walk does not recognise.
const RegionCells FALLBACK_CELLS = {"0x2c", "unknown", "-"};

// What verify says of a card whose region holds flash where image is
// expected, the region's other bytes being the card's old ones.
std::string differ_line(const std::string& flash, const std::string& image)
{
    return "FAILED: " + differ(flash, image) +
           "; write the image to the card again, and should the same bytes differ after it, the flash may be failing";
}

uint64_t differing_bytes(const std::string& flash, const std::string& image)
{
    uint64_t count = 0;
    for (size_t i = 0; i < image.size(); i++)
        count += flash[i] != image[i];
    return count;
}

std::vector<Row> rack_rows()
{
    const std::string image = raw_image(IMAGE_SIZE);
    GenDesign design;
    uint32_t designLength = 0;
    const std::string bitstream = gen_bitstream(design, &designLength);
    const std::string card2 = flash_before(2, true).substr(DEFAULT_FIRST, IMAGE_SIZE);
    const std::string OTHER_REASON = "Refused by the other region check: the failsafe region holds no sync word in "
                                     "its first 4 KiB, so an interrupted write would leave the card with no bootable "
                                     "image; +force overrides it";
    return {
        Row("AllWritten").args({"/cards", "0-3", "write", "image.bin"})
            .lines({"Card 0: ok", "Card 1: ok", "Card 2: ok", "Card 3: ok"}).table(WRITE_ALL),
        // The row the Windows build runs under wine: two children through
        // CreateProcessW, their words quoted, and their documents read back.
        Row("TwoCardsWritten").args({"/cards", "0,2", "write", "image.bin"})
            .card(1, AFTER_UNCHANGED, false).card(3, AFTER_UNCHANGED, false)
            .lines({"Card 0: ok", "Card 2: ok"})
            .table(table_line("0", "ok", "0", "64", "4") + table_line("2", "ok", "0", "64", "4")),
        // Cards named by their flash numbers: each child finds its card by
        // /serial, wherever it sits, opening the cards before it to read
        // their numbers.
        Row("CardsByFlashNumber").args({"/cards", "5a3c96e1d2b40003,5a3c96e1d2b40001", "write", "image.bin"})
            .card(0, AFTER_UNCHANGED).card(2, AFTER_UNCHANGED)
            .lines({"Card 1: ok", "Card 3: ok"})
            .table(table_line("3", "ok", "0", "64", "4") + table_line("1", "ok", "0", "64", "4")),
        Row("AllOfThemWritten").args({"/cards", "all", "write", "image.bin"})
            .lines({"Card 0: ok", "Card 1: ok", "Card 2: ok", "Card 3: ok"}).table(WRITE_ALL),
        // Card 2's other region cannot boot: it is refused and left alone,
        // the others are written.
        Row("OneRefused").args({"/cards", "0-3", "write", "image.bin"}).noFallback(2).card(2, AFTER_UNCHANGED)
            .lines({"Card 0: ok", "Card 1: ok", "Card 2: refused: " + OTHER_REASON, "Card 3: ok"})
            .table(table_line("0", "ok", "0", "64", "4") + table_line("1", "ok", "0", "64", "4") +
                   table_line("2", "refused", "-", "-", "-") + table_line("3", "ok", "0", "64", "4"))
            .ends(4),
        // An erase checks each card's other region as a write does: card 2
        // would be left with nothing to boot, and only it is refused.
        Row("EraseOneRefused").args({"/cards", "0-3", "erase"}).noFallback(2)
            .card(0, AFTER_ERASED).card(1, AFTER_ERASED).card(2, AFTER_UNCHANGED).card(3, AFTER_ERASED)
            .lines({"Card 0: ok", "Card 1: ok",
                    "Card 2: refused: Refused by the other region check: the failsafe region holds no sync word in "
                    "its first 4 KiB, so the erase would leave the card with no bootable image; +force overrides it",
                    "Card 3: ok"})
            .table(table_line("0", "ok", "-", "64", "-") + table_line("1", "ok", "-", "64", "-") +
                   table_line("2", "refused", "-", "-", "-") + table_line("3", "ok", "-", "64", "-"))
            .ends(4),
        // An erase that fails on card 1 alone: status 3 for it and the run.
        Row("OneEraseFault").args({"/cards", "0-3", "write", "image.bin"}).faults("1:erase@0x800000=0xa0")
            .card(1, AFTER_UNCHANGED)
            .lines({"Card 0: ok",
                    "Card 1: failed: Stopped at block 0x800000, as its erase failed: the flash reported an erase "
                    "error (status 0xa0); the region holds no sync word and will not boot until it is written "
                    "again",
                    "Card 2: ok", "Card 3: ok"})
            .table(table_line("0", "ok", "0", "64", "4") + table_line("1", "failed", "0", "0", "0") +
                   table_line("2", "ok", "0", "64", "4") + table_line("3", "ok", "0", "64", "4"))
            .ends(3),
        Row("OneHeldByAnotherRun").args({"/cards", "0-3", "write", "image.bin"}).locked(3)
            .card(3, AFTER_UNCHANGED, false)
            .lines({"Card 0: ok", "Card 1: ok", "Card 2: ok", "Card 3: refused: in use by another program"})
            .table(table_line("0", "ok", "0", "64", "4") + table_line("1", "ok", "0", "64", "4") +
                   table_line("2", "ok", "0", "64", "4") + table_line("3", "refused", "-", "-", "-", true, false))
            .ends(4),
        // The child on card 0 dies in the middle of its erases; it leaves no
        // document and no stats, and the others go on.
        Row("ACrashedChild").args({"/cards", "0-3", "write", "image.bin"}).faults("0:kill@300000")
            .card(0, AFTER_OUTSIDE_ONLY, false)
            .lines({"Card 0: failed: the run ended with exit status 137 (0x89) without a report", "Card 1: ok",
                    "Card 2: ok", "Card 3: ok"})
            .table(table_line("0", "failed", "-", "-", "-", false, false) + table_line("1", "ok", "0", "64", "4") +
                   table_line("2", "ok", "0", "64", "4") + table_line("3", "ok", "0", "64", "4"))
            .ends(3),
        // Card 7 is not there: its child says so, the others are written.
        Row("ALostCardInTheList").args({"/cards", "0,7", "write", "image.bin"})
            .card(1, AFTER_UNCHANGED, false).card(2, AFTER_UNCHANGED, false).card(3, AFTER_UNCHANGED, false)
            .lines({"Card 0: ok", "Card 7: failed: failed to open: No such card"})
            .table(table_line("0", "ok", "0", "64", "4") + table_line("7", "failed", "-", "-", "-", true, false))
            .ends(3),
        // Each card's region in a file of its own; the flash is unchanged.
        Row("ReadWithIndexNames").args({"/cards", "0-3", "read", "backup-{index}.bin"})
            .card(0, AFTER_UNCHANGED).card(1, AFTER_UNCHANGED).card(2, AFTER_UNCHANGED).card(3, AFTER_UNCHANGED)
            .lines({"Card 0: ok", "Card 1: ok", "Card 2: ok", "Card 3: ok"})
            // read does not read the flash number, so the table has none.
            .table(table_line("0", "ok", "-", "-", "-", true, false) + table_line("1", "ok", "-", "-", "-", true, false) +
                   table_line("2", "ok", "-", "-", "-", true, false) + table_line("3", "ok", "-", "-", "-", true, false))
            .check([](const std::string&, const std::string& dir) {
                for (uint32_t card = 0; card < CARDS; card++) {
                    const std::string saved = read_file(dir + "/backup-" + std::to_string(card) + ".bin");
                    EXPECT_TRUE(saved == flash_before(card, true).substr(DEFAULT_FIRST, REGION_SIZE))
                        << "backup of card " << card;
                }
            }),
        // A file whose name begins with "-" follows "--", for the user and
        // in each child's command line, which reads its options anywhere.
        Row("ReadIntoDashNamesAfterTheEndOfTheOptions").args({"/cards", "0,1", "read", "+force", "--", "-b{index}.bin"})
            .card(0, AFTER_UNCHANGED).card(1, AFTER_UNCHANGED).card(2, AFTER_UNCHANGED, false)
            .card(3, AFTER_UNCHANGED, false)
            .lines({"Card 0: ok", "Card 1: ok"})
            .table(table_line("0", "ok", "-", "-", "-", true, false) + table_line("1", "ok", "-", "-", "-", true, false))
            .check([](const std::string&, const std::string& dir) {
                for (uint32_t card = 0; card < 2; card++) {
                    const std::string saved = read_file(dir + "/-b" + std::to_string(card) + ".bin");
                    EXPECT_TRUE(saved == flash_before(card, true).substr(DEFAULT_FIRST, REGION_SIZE))
                        << "backup of card " << card;
                }
            }),
        // Each card's region saved to a backup file of its own before its
        // write, named by its flash number.
        // The children's progress records, "Backing up" among them, stay
        // between the children and the parent.
        Row("BackupWithSerialNames").args({"/cards", "0,2", "/backup", "old-{serial}.bin", "write", "image.bin"})
            .card(1, AFTER_UNCHANGED, false).card(3, AFTER_UNCHANGED, false)
            .control([] {
                RunControl control;
                control.errorsFile = "errors.txt";
                return control;
            }())
            .check([](const std::string&, const std::string& dir) {
                EXPECT_EQ(read_file(dir + "/errors.txt"), "");
            })
            .lines({"Card 0: ok", "Card 2: ok"})
            .table(table_line("0", "ok", "0", "64", "4") + table_line("2", "ok", "0", "64", "4"))
            .check([](const std::string&, const std::string& dir) {
                for (uint32_t card : {0u, 2u}) {
                    const std::string saved = read_file(dir + "/old-5a3c96e1d2b4000" + std::to_string(card) + ".bin");
                    EXPECT_TRUE(saved == flash_before(card, true).substr(DEFAULT_FIRST, REGION_SIZE))
                        << "backup of card " << card;
                }
            }),
        // Card 1 is held by another run: the list run that places the
        // numbers cannot check it, and only that card is refused, named
        // as held; the free cards' children are pinned to their indices
        // and never meet each other's locks.
        Row("NumbersWithOneCardHeld").args({"/cards", "5a3c96e1d2b40000,5a3c96e1d2b40001,5a3c96e1d2b40002", "info"})
            .locked(1).card(0, AFTER_UNCHANGED).card(1, AFTER_UNCHANGED, false).card(2, AFTER_UNCHANGED)
            .card(3, AFTER_UNCHANGED)
            .lines({"Card 0: ok", "Card 2: ok",
                    "Card 5a3c96e1d2b40001: refused: No card checked has flash number 5a3c96e1d2b40001; not "
                    "checked, as in use by another program: card 1"})
            .head(INFO_HEAD)
            .table(info_line("0", "ok", FALLBACK_CELLS, NO_SYNC) + unplaced_info_line("5a3c96e1d2b40001", "refused") +
                   info_line("2", "ok", FALLBACK_CELLS, NO_SYNC))
            .ends(4),
        // info's columns: each region's sync word, ID code and length, as
        // each card's document gives them; a card without a bootable image
        // in its failsafe region, one with a bitstream in its default one.
        Row("InfoColumns").args({"/cards", "0-2", "info"}).noFallback(2).patch(1, DEFAULT_FIRST, bitstream)
            .card(0, AFTER_UNCHANGED).card(1, AFTER_UNCHANGED).card(2, AFTER_UNCHANGED)
            .card(3, AFTER_UNCHANGED, false)
            .lines({"Card 0: ok", "Card 1: ok", "Card 2: ok"}).head(INFO_HEAD)
            .table(info_line("0", "ok", FALLBACK_CELLS, NO_SYNC) +
                   info_line("1", "ok", FALLBACK_CELLS, {"0x30", "0x0362d093", std::to_string(designLength)}) +
                   info_line("2", "ok", NO_SYNC, NO_SYNC)),
        // verify's columns: the verdict and the count of differing bytes;
        // card 0 holds the image, card 1 the image with bits stuck at 0,
        // card 2 its old bytes.  Each card's line gives its whole verdict.
        Row("VerifyColumns").args({"/cards", "0-2", "verify", "image.bin"}).patch(0, DEFAULT_FIRST, image)
            .patch(1, DEFAULT_FIRST, image).faults("1:stuck@0x800010=0xffff")
            .card(0, AFTER_UNCHANGED).card(1, AFTER_UNCHANGED).card(2, AFTER_UNCHANGED)
            .card(3, AFTER_UNCHANGED, false)
            .lines({"Card 0: ok",
                    "Card 1: differs: FAILED: 2 bytes differ from the image, from 0x800010 to 0x800011; write the "
                    "image to the card again, and should the same bytes differ after it, the flash may be failing",
                    "Card 2: differs: " + differ_line(card2, image)})
            .head(VERIFY_HEAD)
            .table(verify_line("0", "ok", "PASSED", "0") + verify_line("1", "differs", "FAILED", "2") +
                   verify_line("2", "differs", "FAILED", std::to_string(differing_bytes(card2, image))))
            .ends(1),
        // A number no card has: every card was checked, none is blamed.
        Row("NumberNoCardHas").args({"/cards", "0,5a3c96e1d2b40009", "info"})
            .card(0, AFTER_UNCHANGED).card(1, AFTER_UNCHANGED).card(2, AFTER_UNCHANGED).card(3, AFTER_UNCHANGED)
            .lines({"Card 0: ok", "Card 5a3c96e1d2b40009: failed: No card at indices 0 to 15 has flash number "
                    "5a3c96e1d2b40009"})
            .head(INFO_HEAD)
            .table(info_line("0", "ok", FALLBACK_CELLS, NO_SYNC) + unplaced_info_line("5a3c96e1d2b40009", "failed"))
            .ends(3),
        // Every card reports one flash number: it names no card, and
        // nothing is written.
        Row("SharedFlashNumber").args({"/cards", "1111222233334444", "write", "image.bin"})
            .set("VKRSIM_FLASH_UID", "0x1111222233334444")
            .card(0, AFTER_UNCHANGED).card(1, AFTER_UNCHANGED).card(2, AFTER_UNCHANGED).card(3, AFTER_UNCHANGED)
            .lines({"Card 1111222233334444: refused: Flash number 1111222233334444 is reported by more than one "
                    "card, cards 0, 1, 2, 3; name the card by its index"})
            .table(unplaced_line("1111222233334444", "refused"))
            .ends(4),
        // One card named by its index and by its number is a command-line
        // error, found by the list run, before any child starts on it.
        Row("OneCardNamedTwice").args({"/cards", "0,5a3c96e1d2b40000", "write", "image.bin"})
            .card(0, AFTER_UNCHANGED).card(1, AFTER_UNCHANGED).card(2, AFTER_UNCHANGED).card(3, AFTER_UNCHANGED)
            .ends(2)
            .check([](const std::string& output, const std::string&) {
                EXPECT_EQ(output, as_printed("/cards card 0 is named twice, the second time by its flash number "
                                             "5a3c96e1d2b40000. Use vkrcard /? to get help.\n"));
            }),
        // One document, the children's in its runs.
        Row("Json").args({"/cards", "1,3", "+json", "write", "image.bin"}).faults("3:erase@0x820000=0xa0")
            .card(0, AFTER_UNCHANGED, false).card(2, AFTER_UNCHANGED, false).card(3, AFTER_NO_SYNC).ends(3)
            .check([](const std::string& output, const std::string&) {
                nlohmann::json doc = nlohmann::json::parse(output);
                EXPECT_EQ(doc["tool"], "vkrcard");
                EXPECT_EQ(doc["command"], "write");
                EXPECT_EQ(doc["result"], "failed");
                EXPECT_EQ(doc["exit_status"], 3);
                ASSERT_EQ(doc["runs"].size(), 2u);
                EXPECT_EQ(doc["runs"][0]["index"], 1);
                EXPECT_EQ(doc["runs"][0]["result"], "ok");
                EXPECT_EQ(doc["runs"][0]["blocks"]["programmed"], 4);
                EXPECT_EQ(doc["runs"][1]["index"], 3);
                EXPECT_EQ(doc["runs"][1]["exit_status"], 3);
                EXPECT_EQ(doc["runs"][1]["flash_failure"]["address"], 0x820000);
                EXPECT_EQ(doc["messages"].size(), 2u + 1u + 2u);  // the cards' lines, the table
            }),
    };
}

TEST_P(RackRows, Run) { run_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rack, RackRows, ::testing::ValuesIn(rack_rows()), row_name<Row>);

// Command lines that name no set of cards a run can use: status 2, and no
// card is opened.
TEST(RackUsage, EveryMalformedRequestIsACommandLineError)
{
    struct Case {
        std::vector<std::string> words;
        std::string line;
    };
    const std::string help = ". Use vkrcard /? to get help.\n";
    const Case cases[] = {
        {{"/cards", "0-x", "info"}, "/cards \"0-x\" is no card index from 0 to 15, range of them or flash number "
                                    "of 16 hexadecimal digits" + help},
        {{"/cards", "1,1", "info"}, "/cards card 1 is named twice" + help},
        {{"/cards", "0", "/index", "1", "info"}, "/cards cannot be given with /index" + help},
        {{"/cards", "0", "list"}, "The list command does not take /cards. Use vkrcard help list to get its help.\n"},
        {{"/cards", "0,1", "read", "backup.bin"},
         "The read command with /cards needs {index} or {serial} in its file name" + help},
        {{"/cards", "0,1", "/backup", "old.bin", "write", "image.bin"},
         "/backup with /cards needs {index} or {serial} in its file name" + help},
        // Two spellings of one file, by folder and name, and by identity.
        {{"/cards", "0,1", "read", "d{index}/../x.bin"},
         "The read command would write one file for two cards, as d0/../x.bin and d1/../x.bin" + help},
        {{"/cards", "0,1", "/backup", "same{index}.bin", "erase"},
         "/backup would write one file for two cards, as same0.bin and same1.bin" + help},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + c.words.back());
        ScratchDir dir;
        mkdir(dir.path("d0").c_str(), 0755);
        mkdir(dir.path("d1").c_str(), 0755);
        write_file(dir.path("same0.bin"), "old");
        link(dir.path("same0.bin").c_str(), dir.path("same1.bin").c_str());
        RunOutcome outcome = run_tool(dir.dir, c.words, base_settings(dir.dir));
        EXPECT_EQ(outcome.output, as_printed(c.line));
        EXPECT_EQ(outcome.exitStatus, 2);
        for (uint32_t card = 0; card < CARDS; card++)
            EXPECT_FALSE(file_exists(dir.path(stats_file(card)))) << "card " << card << " was opened";
    }
}

// Each card keeps its own powered device state: a child killed in the
// middle of its card's erases leaves that card's state file as the kill
// found it, and the same run again completes every card, the others' writes
// being skipped as already done.
TEST(RackStates, AKilledChildsCardIsCompletedByTheSameRunAgain)
{
    ScratchDir dir;
    const std::string image = raw_image(IMAGE_SIZE);
    const std::vector<std::string> before = prepare_cards(dir, image);
    const Settings settings =
        with_settings(base_settings(dir.dir), {{"VKRSIM_STATE", listed([](uint32_t card) {
                                                    return "state" + std::to_string(card) + ".bin";
                                                })}});
    const std::vector<std::string> words = {"/cards", "0-3", "write", "image.bin"};
    RunOutcome killed = run_tool(dir.dir, words, with_settings(settings, {{"VKRSIM_FAULTS", "2:kill@300000"}}));
    EXPECT_EQ(killed.exitStatus, 3) << killed.output;
    EXPECT_NE(killed.output.find("Card 2: failed: the run ended with exit status 137"), std::string::npos)
        << killed.output;
    RunOutcome again = run_tool(dir.dir, words, settings);
    EXPECT_EQ(again.exitStatus, 0) << again.output;
    // The cards written before are skipped whole; card 2 is completed.
    const std::string table = shown_of(again.output).table;
    for (uint32_t card : {0u, 1u, 3u})
        EXPECT_NE(table.find(table_line(std::to_string(card), "ok", "64", "0", "0")), std::string::npos) << table;
    EXPECT_NE(table.find("\n2      5a3c96e1d2b40002  ok "), std::string::npos) << table;
    for (uint32_t card = 0; card < CARDS; card++) {
        SCOPED_TRACE("card " + std::to_string(card));
        check_flash_file(read_file(dir.path(card_file(card))), before[card], DEFAULT_FIRST, AFTER_WRITTEN, image);
        if (card != 2) {
            check_card_stats(dir.path(stats_file(card)), true);
            continue;
        }
        // The killed card's device may still be busy with the erase the
        // kill left running: its first commands are refused until it ends,
        // as after any killed run, and nothing else.
        std::map<std::string, uint64_t> stats = read_stats(dir.path(stats_file(card)));
        EXPECT_EQ(stats["opens"], stats["closes"]);
        EXPECT_EQ(stats["violations"], 0u);
    }
}

// Ctrl-C during the write: the parent hands it on, each child finishes its
// block and stops with 5, and the run ends with 5 after every card's
// line.  Paced cards keep the write going while the signal travels; card 3
// is no card at all, and its quick line is the moment to interrupt.
struct InterruptCase {
    const char* name;
    SignalTarget target;
    bool twice;
};

class RackInterrupt : public ::testing::TestWithParam<InterruptCase> {};

// The request goes to the parent alone (handed on by it), or to the whole
// process group from another process (kill -INT -PGID, a service manager),
// or to the parent and then its group, as timeout(1) sends it: the
// children get it directly and handed on, and count it once.
TEST_P(RackInterrupt, EveryCardStopsAndTheRunEndsWithFive)
{
    if (runs_wrapped())
        GTEST_SKIP() << "POSIX signals";
    const bool twice = GetParam().twice;
    ScratchDir dir;
    const std::string image = raw_image(IMAGE_SIZE);
    const std::vector<std::string> before = prepare_cards(dir, image);
    RunControl control;
    control.marker = "Card 3: failed";
    // The request goes once every card's write has begun to change its
    // region (its head differs from before), whatever the machine's load:
    // each card then stops with no sync word in its head.
    control.atMarker = [&dir, &before] {
        for (int tries = 0; tries < 6000; tries++) {
            uint32_t changed = 0;
            for (uint32_t card = 0; card < 3; card++) {
                const std::string flash = read_file(dir.path(card_file(card)));
                if (flash.compare(DEFAULT_FIRST, 0x1000, before[card], DEFAULT_FIRST, 0x1000) != 0)
                    changed++;
            }
            if (changed == 3)
                return;
            usleep(10000);
        }
        ADD_FAILURE() << "a card's write did not begin within 60 s";
    };
    control.signalNumber = SIGINT;
    control.signalTarget = GetParam().target;
    control.repeatAfterMs = twice ? 300 : 0;
    // With a second request each erase takes 5 s, so that a card is most
    // likely still inside the step the first request let it finish when the
    // second comes.
    Settings settings = with_settings(base_settings(dir.dir), {{"VKRSIM_PACE", "1"}, {"VKRSIM_FAULTS", "3:open"}});
    if (twice)
        settings = with_settings(settings, {{"VKRSIM_ERASE_US", "5000000"}});
    RunOutcome outcome = run_tool(dir.dir, {"/cards", "0-3", "write", "image.bin"}, settings, control);
    ASSERT_TRUE(outcome.killed) << outcome.output;
    EXPECT_EQ(outcome.exitStatus, 5) << outcome.output;
    const Shown shown = shown_of(outcome.output);
    ASSERT_EQ(shown.cardLines.size(), CARDS) << outcome.output;
    // A card that finished its step before the second request reached it
    // has stopped as after one request; at least one card is stopped at
    // once by the second.
    const std::string atOnce = ": interrupted: Stopped at once by a second interruption request: ";
    const std::string once = ": interrupted: Interrupted before ";
    uint32_t stoppedAtOnce = 0;
    for (uint32_t card = 0; card < 3; card++) {
        SCOPED_TRACE("card " + std::to_string(card));
        const std::string prefix = "Card " + std::to_string(card);
        const bool cut = shown.cardLines[card].rfind(prefix + atOnce, 0) == 0;
        stoppedAtOnce += cut ? 1u : 0u;
        EXPECT_TRUE(cut ? twice : shown.cardLines[card].rfind(prefix + once, 0) == 0) << outcome.output;
        check_flash_file(read_file(dir.path(card_file(card))), before[card], DEFAULT_FIRST, AFTER_NO_SYNC, image);
        if (!cut)
            check_card_stats(dir.path(stats_file(card)), true);
    }
    if (twice) {
        EXPECT_GE(stoppedAtOnce, 1u) << outcome.output;
    }
    EXPECT_EQ(shown.cardLines[3], "Card 3: failed: failed to open: Simulated fault injected");
    EXPECT_NE(shown.table.find(TABLE_HEAD), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rack, RackInterrupt,
                         ::testing::Values(InterruptCase{"CtrlC", SIGNAL_TOOL, false},
                                           InterruptCase{"SecondCtrlCEndsThemAtOnce", SIGNAL_TOOL, true},
                                           InterruptCase{"GroupSignalCountsOnce", SIGNAL_GROUP, false},
                                           InterruptCase{"ParentThenGroupCountsOnce", SIGNAL_TOOL_THEN_GROUP, false}),
                         [](const ::testing::TestParamInfo<InterruptCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace

namespace {

// What a terminal shows after the output: carriage returns, line feeds,
// the cursor moved up (ESC [ n A) and lines erased to their end (ESC [ K)
// as a terminal takes them, with no wrapping, so that a line longer than
// the terminal shows whole.
std::vector<std::string> rendered(const std::string& output)
{
    std::vector<std::string> lines(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < output.size(); i++) {
        const char c = output[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            if (++row == lines.size())
                lines.emplace_back();
        } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            size_t end = i + 2;
            while (end < output.size() && isdigit((unsigned char)output[end]))
                end++;
            const unsigned count = end > i + 2 ? (unsigned)std::stoul(output.substr(i + 2, end - i - 2)) : 1u;
            if (end < output.size() && output[end] == 'A')
                row = count > row ? 0 : row - count;
            if (end < output.size() && output[end] == 'K' && lines[row].size() > col)
                lines[row].resize(col);
            i = end;
        } else {
            if (lines[row].size() <= col)
                lines[row].resize(col + 1, ' ');
            lines[row][col++] = c;
        }
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// A run on cards 0 to 2 with its output a terminal of each width: the view
// shows one line per card, none reaching the last column, each the start
// of the card's true last line; a line that was cut is printed whole below
// the view, once, and the table follows.
struct LiveCase {
    const char* name;
    int columns;
    bool interrupted;  // a write stopped by Ctrl-C; else a verify of an image that two cards do not hold
};

void PrintTo(const LiveCase& c, std::ostream* pOut) { *pOut << c.name; }

class RackLiveView : public ::testing::TestWithParam<LiveCase> {};

TEST_P(RackLiveView, EveryLineFitsAndTheWholeLinesFollow)
{
    if (runs_wrapped())
        GTEST_SKIP() << "a POSIX terminal";
    const LiveCase& c = GetParam();
    ScratchDir dir;
    const std::string image = raw_image(IMAGE_SIZE);
    std::vector<std::string> before = prepare_cards(dir, image);
    RunControl control;
    control.terminalColumns = c.columns;
    Settings settings = base_settings(dir.dir);
    std::vector<std::string> words;
    std::vector<std::string> lastLines;  // each card's whole last line, or its start
    if (c.interrupted) {
        // Card 2 is no card at all; its quick line is the moment to
        // interrupt.  Paced erases of 0.2 s keep the writes going for some
        // 13 s, however late the signal comes, and each stops within a
        // block once it arrives.
        control.marker = "Card 2: failed";
        control.signalNumber = SIGINT;
        settings = with_settings(settings, {{"VKRSIM_PACE", "1"}, {"VKRSIM_ERASE_US", "200000"},
                                            {"VKRSIM_FAULTS", "2:open"}});
        words = {"/cards", "0-2", "write", "image.bin"};
        lastLines = {"Card 0: interrupted: ", "Card 1: interrupted: ",
                     "Card 2: failed: failed to open: Simulated fault injected"};
    } else {
        before[0].replace(DEFAULT_FIRST, image.size(), image);
        write_file(dir.path(card_file(0)), before[0]);
        words = {"/cards", "0-2", "verify", "image.bin"};
        const std::string card1 = flash_before(1, true).substr(DEFAULT_FIRST, IMAGE_SIZE);
        const std::string card2 = flash_before(2, true).substr(DEFAULT_FIRST, IMAGE_SIZE);
        lastLines = {"Card 0: ok", "Card 1: differs: " + differ_line(card1, image),
                     "Card 2: differs: " + differ_line(card2, image)};
    }
    RunOutcome outcome = run_tool(dir.dir, words, settings, control);
    EXPECT_EQ(outcome.exitStatus, c.interrupted ? 5 : 1) << outcome.output;
    const std::vector<std::string> screen = rendered(outcome.output);
    ASSERT_GE(screen.size(), 3u) << outcome.output;
    const size_t room = (size_t)c.columns - 1;
    size_t below = 3;
    for (size_t card = 0; card < 3; card++) {
        SCOPED_TRACE("card " + std::to_string(card));
        const std::string& shown = screen[card];
        EXPECT_LE(shown.size(), room) << shown;
        std::string whole = shown;
        if (shown.size() == room && below < screen.size() && screen[below].compare(0, 8, shown, 0, 8) == 0)
            whole = screen[below++];
        EXPECT_EQ(shown, whole.substr(0, room));
        if (c.interrupted && card < 2)
            EXPECT_EQ(whole.rfind(lastLines[card], 0), 0u) << whole;
        else
            EXPECT_EQ(whole, lastLines[card]);
    }
    // Nothing else comes between the whole lines and the table.
    ASSERT_LT(below, screen.size()) << outcome.output;
    EXPECT_EQ(screen[below].rfind("Card   Flash number", 0), 0u) << outcome.output;
    for (uint32_t card = 0; card < CARDS; card++) {
        SCOPED_TRACE("card " + std::to_string(card));
        const FlashAfter after = !c.interrupted || card >= 2 ? AFTER_UNCHANGED : AFTER_NO_SYNC;
        check_flash_file(read_file(dir.path(card_file(card))), before[card], DEFAULT_FIRST, after, image);
        check_card_stats(dir.path(stats_file(card)), card < 2 || (!c.interrupted && card == 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Rack, RackLiveView,
                         ::testing::Values(LiveCase{"Verify40", 40, false}, LiveCase{"Verify80", 80, false},
                                           LiveCase{"Verify120", 120, false}, LiveCase{"CtrlC40", 40, true},
                                           LiveCase{"CtrlC80", 80, true}, LiveCase{"CtrlC120", 120, true}),
                         [](const ::testing::TestParamInfo<LiveCase>& param) { return std::string(param.param.name); });

}  // namespace

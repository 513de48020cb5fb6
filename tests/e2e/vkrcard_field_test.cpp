// End-to-end runs of vkrcard in the field: picking a card by its flash
// number with /serial, the history of every write and erase, the dry run
// and the backup before a write.  Each row runs on its own cards (each
// with its own old bytes and, in the failsafe region, a bootable image),
// compares the output byte for byte, and checks every backing file after
// the run: the card written holds what the row says, every other card is
// as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "expected.h"
#include "rows.h"
#include "runner.h"

namespace {

const uint32_t FLASH_SIZE = 0x1000000u;  // both regions, nothing more
const uint32_t BLOCKS = REGION_SIZE / SIM_BLOCK;
const uint64_t DEFAULT_NUMBER = 0x5a3c96e1d2b40000ull;  // card N's flash number is this plus N

std::string number_of(uint64_t number)
{
    char text[24];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)number);
    return text;
}

std::string card_number(unsigned card) { return number_of(DEFAULT_NUMBER + card); }

// The image the failsafe region of every card holds before a run, so that
// writes of the default region pass the other region's check.
const std::string FALLBACK = raw_image(0x10000, 7);

std::string flash_before(unsigned card)
{
    std::string flash = old_flash_bytes(FLASH_SIZE, card);
    flash.replace(FAILSAFE_FIRST, FALLBACK.size(), FALLBACK);
    return flash;
}

std::string card_line(unsigned card, const std::string& tail = "")
{
    return "Card " + std::to_string(card) +
           ": VKR-41A, bridge build date 12/18/2026 11:30:00, flash VKRSIM 512Mbit, 16384(0x4000) kiB" + tail +
           "\n";
}

unsigned long crc_of(const std::string& bytes)
{
    return crc32(crc32(0L, Z_NULL, 0), (const Bytef*)bytes.data(), (uInt)bytes.size());
}

std::string region_of(const std::string& flash, uint32_t first = DEFAULT_FIRST)
{
    return flash.substr(first, REGION_SIZE);
}

// What read prints after the card line for a region's bytes.
std::string read_lines(const std::string& file, const std::string& region)
{
    size_t used = region.find_last_not_of('\xff');
    used = used == std::string::npos ? 0 : used + 1;
    char text[200];
    snprintf(text, sizeof(text), "Reading Flash 0x800000 - 0xffffff...\nSaved %s: %zu bytes, CRC-32 0x%08lx, used length %zu (0x%zx)\n",
             file.c_str(), region.size(), crc_of(region), used, used);
    return text;
}

// The run time of a summary line, which no row can know.
std::string masked(const std::string& output)
{
    std::string text = std::regex_replace(output, std::regex("in [0-9]+\\.[0-9] s"), "in T s");
    return std::regex_replace(text, std::regex("vkrcard version [^\r\n]*"), "vkrcard version VERSION");
}

struct Row;
// Extra checks of a row, given the run's scratch directory and outcome.
typedef std::function<void(const Row&, const ScratchDir&, const RunOutcome&)> RowCheck;

struct Row : RowBuilder<Row> {
    explicit Row(const char* pName) : RowBuilder(pName) {}
    Row& cards(unsigned count) { cardCount = count; return *this; }
    Row& locked(unsigned index) { lockedCards.push_back(index); return *this; }
    Row& image(const std::string& bytes) { imageBytes = bytes; hasImage = true; return *this; }
    // The card whose region the row changes; every other card stays as it was.
    Row& writes(unsigned card) { writtenCard = card; return *this; }
    Row& check(RowCheck c) { checks.push_back(c); return *this; }

    unsigned cardCount = 1;
    std::vector<unsigned> lockedCards;  // held by the test while the row runs
    std::string imageBytes;
    bool hasImage = false;
    unsigned writtenCard = 0;
    std::vector<RowCheck> checks;
};

nlohmann::json parse_json(const std::string& text)
{
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << text;
    return doc;
}

// A row whose output is one JSON document, checked by fields.
RowCheck json_fields(std::function<void(const nlohmann::json&)> fields)
{
    return [fields](const Row&, const ScratchDir&, const RunOutcome& outcome) {
        nlohmann::json doc = parse_json(outcome.output);
        if (!doc.is_discarded())
            fields(doc);
    };
}

RowCheck file_holds(const std::string& name, std::function<std::string()> bytes)
{
    return [name, bytes](const Row&, const ScratchDir& dir, const RunOutcome&) {
        ASSERT_TRUE(file_exists(dir.path(name))) << name;
        EXPECT_TRUE(read_file(dir.path(name)) == bytes()) << name << " does not hold what it must";
    };
}

RowCheck no_file(const std::string& name)
{
    return [name](const Row&, const ScratchDir& dir, const RunOutcome&) {
        EXPECT_FALSE(file_exists(dir.path(name))) << name << " was made";
    };
}

class FieldRun : public ::testing::Test {
protected:
    Settings settings_for(const Row& row) const
    {
        std::string flashList;
        for (unsigned i = 0; i < row.cardCount; i++) {
            std::string name = "card" + std::to_string(i) + ".bin";
            flashList = i == 0 ? name : path_list(flashList, name);
        }
        Settings settings = {{"VKRSIM_FLASH", flashList},
                             {"VKRSIM_CARDS", std::to_string(row.cardCount)},
                             {"VKRSIM_FLASH_SIZE", hex(FLASH_SIZE)},
                             {"VKRSIM_ERASE_US", "20000"},
                             {"VKRSIM_STATS", "stats.txt"}};
        return with_settings(settings, row.settings);
    }

    // Holds the lock of a card as another run would.
    int hold_lock(unsigned index)
    {
        std::string path = dir_.path("vkr-card-" + std::to_string(index) + ".lock");
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    }

    void run_row(const Row& row)
    {
        if (!row.lockedCards.empty() && runs_wrapped())
            GTEST_SKIP() << "the test holds the lock as a POSIX process; the Windows build locks by mutex";
        std::vector<std::string> before;
        for (unsigned i = 0; i < row.cardCount; i++) {
            before.push_back(flash_before(i));
            write_file(dir_.path("card" + std::to_string(i) + ".bin"), before.back());
        }
        if (row.hasImage)
            write_file(dir_.path("image.bin"), row.imageBytes);
        std::vector<int> locks;
        for (unsigned index : row.lockedCards)
            locks.push_back(hold_lock(index));
        outcome_ = run_tool(dir_.dir, row.words, settings_for(row));
        const RunOutcome& outcome = outcome_;
        for (int fd : locks)
            close(fd);
        check_row_output(row, masked(outcome.output), outcome);
        for (unsigned i = 0; i < row.cardCount; i++) {
            SCOPED_TRACE("the flash of card " + std::to_string(i));
            check_flash_file(read_file(dir_.path("card" + std::to_string(i) + ".bin")), before[i], row.region(),
                             i == row.writtenCard ? row.after : AFTER_UNCHANGED, row.imageBytes);
        }
        for (const RowCheck& c : row.checks)
            c(row, dir_, outcome);
        check_row_stats(row, dir_.path("stats.txt"));
    }

    ScratchDir dir_;
    RunOutcome outcome_;
};

// ---- /serial ---------------------------------------------------------------

std::vector<Row> serial_rows()
{
    const std::string region1 = region_of(flash_before(1));
    std::vector<Row> rows;
    // Each of three cards is found by its number, and only that one is read.
    for (unsigned card = 0; card < 3; card++) {
        std::string name = "SerialPicksCard" + std::to_string(card);
        rows.push_back(Row(name.c_str()).cards(3).args({"/serial", card_number(card), "read", "b.bin"})
                           .prints(card_line(card) + read_lines("b.bin", region_of(flash_before(card)))));
    }
    rows.push_back(Row("SerialWithPrefixAndCapitals").cards(3)
                       .args({"/serial", "0X" + std::string("5A3C96E1D2B40001"), "read", "b.bin"})
                       .prints(card_line(1) + read_lines("b.bin", region1))
                       .check(file_holds("b.bin", [region1] { return region1; })));
    rows.push_back(Row("SerialNoCardHasIt").cards(3).args({"/serial", "0123456789abcdef", "read", "b.bin"})
                       .prints("*** No card at indices 0 to 15 has flash number 0123456789abcdef\n").ends(3)
                       .check(no_file("b.bin")));
    // Card 1 is held: it cannot be checked, so "no card has it" cannot be said.
    rows.push_back(Row("SerialHeldCardNotChecked").cards(3).locked(1)
                       .args({"/serial", card_number(1), "read", "b.bin"})
                       .prints("*** No card checked has flash number " + card_number(1) +
                               "; not checked, as in use or failing to open: card 1\n")
                       .ends(4).check(no_file("b.bin")));
    rows.push_back(Row("SerialFoundBesideAHeldCard").cards(3).locked(0)
                       .args({"/serial", card_number(2), "read", "b.bin"})
                       .prints(card_line(2) + read_lines("b.bin", region_of(flash_before(2)))));
    rows.push_back(Row("SerialAgreesWithIndex").cards(3)
                       .args({"/index", "1", "/serial", card_number(1), "read", "b.bin"})
                       .prints(card_line(1) + read_lines("b.bin", region1)));
    rows.push_back(Row("SerialDisagreesWithIndex").cards(3)
                       .args({"/index", "1", "/serial", card_number(2), "read", "b.bin"})
                       .prints("*** Card 1: flash number " + card_number(1) + ", /serial asks for " + card_number(2) +
                               "\n")
                       .ends(4).check(no_file("b.bin")));
    // Card 1's flash gives no number: it never matches, and shows as such.
    rows.push_back(Row("SerialCardWithoutNumber").cards(2).set("VKRSIM_FLASH_UID", "0x1111111111111111,0")
                       .args({"/index", "1", "/serial", "1111111111111111", "read", "b.bin"})
                       .prints("*** Card 1: flash number not available, /serial asks for 1111111111111111\n")
                       .ends(4));
    rows.push_back(Row("ListShowsNumbers").cards(2).set("VKRSIM_FLASH_UID", "0x1111111111111111,0xffffffffffffffff")
                       .args({"list"})
                       .prints(card_line(0, ", flash number 1111111111111111") +
                               card_line(1, ", flash number not available")));
    rows.push_back(Row("ListJsonNumbers").cards(2).set("VKRSIM_FLASH_UID", "0x00000000000000ab,0")
                       .args({"+json", "list"})
                       .check(json_fields([](const nlohmann::json& doc) {
                           ASSERT_EQ(doc["cards"].size(), 2u);
                           EXPECT_EQ(doc["cards"][0]["flash_number"], "00000000000000ab");
                           EXPECT_TRUE(doc["cards"][1]["flash_number"].is_null());
                       })));
    rows.push_back(Row("InfoJsonNumber").args({"+json", "info"})
                       .check(json_fields([](const nlohmann::json& doc) {
                           EXPECT_EQ(doc["card"]["flash_number"], number_of(DEFAULT_NUMBER));
                       })));
    // Words that are no flash number, and a number that names no card.
    struct Bad {
        const char* name;
        const char* word;
        const char* reason;
    } bad[] = {
        {"SerialTooShort", "5a3c96e1d2b4000", "is not a flash number of 16 hexadecimal digits"},
        {"SerialTooLong", "5a3c96e1d2b400000", "is not a flash number of 16 hexadecimal digits"},
        {"SerialNotHex", "5a3c96e1d2b4000g", "is not a flash number of 16 hexadecimal digits"},
        {"SerialSigned", "-a3c96e1d2b40000", "is not a flash number of 16 hexadecimal digits"},
        {"SerialPrefixOnly", "0x", "is not a flash number of 16 hexadecimal digits"},
        {"SerialTrailingBlank", "5a3c96e1d2b40000 ", "is not a flash number of 16 hexadecimal digits"},
        {"SerialAllOnes", "ffffffffffffffff",
         "names no card: a flash number of all zeros or all ones is not available"},
        {"SerialAllZeros", "0x0000000000000000",
         "names no card: a flash number of all zeros or all ones is not available"},
    };
    for (const Bad& b : bad)
        rows.push_back(Row(b.name).args({"/serial", b.word, "read", "b.bin"})
                           .prints(std::string("The /serial value ") + b.word + " " + b.reason +
                                   ". Use vkrcard /? to get help.\n")
                           .ends(2).cardOpened(false));
    rows.push_back(Row("SerialNotForList").args({"/serial", card_number(0), "list"})
                       .prints("The list command shows every card; /serial does not apply to it. Use vkrcard /? to "
                               "get help.\n")
                       .ends(2).cardOpened(false));
    return rows;
}

class Rows : public FieldRun, public ::testing::WithParamInterface<Row> {};

TEST_P(Rows, Run) { run_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Serial, Rows, ::testing::ValuesIn(serial_rows()), row_name<Row>);

}  // namespace

// End-to-end runs of vkrcard in the field: picking a card by its flash
// number with /serial, the history of every write and erase, the dry run
// and the backup before a write.  Each row runs on its own cards (each
// with its own old bytes and, in the failsafe region, a bootable image),
// compares the output byte for byte, and checks every backing file after
// the run: the card written holds what the row says, every other card is
// as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "common/bitstreams.h"
#include "expected.h"
#include "rows.h"
#include "runner.h"
#include "vkrcard_lines.h"

namespace {

// The flash is 16 MiB, 0x000000 to 0xffffff, with the default region as its upper 8 MiB.
// settings_for passes the same value to the simulator, so the files written by flash_before and
// the flash the tool sees have one size.
const uint32_t FLASH_SIZE = 0x1000000u;  // both regions, nothing more
// The default region, 0x800000 to 0xffffff, holds 8 MiB, which at 0x20000 bytes a block makes 64
// blocks. Some expected texts below spell out 64 and the block addresses, so a change of either
// size means changing those texts too.
const uint32_t BLOCKS = REGION_SIZE / SIM_BLOCK;
// Card 0 has the number 5a3c96e1d2b40000 and card 1 has 5a3c96e1d2b40001. Rows that set
// VKRSIM_FLASH_UID give their cards other numbers, so card_number does not hold for them.
const uint64_t DEFAULT_NUMBER = 0x5a3c96e1d2b40000ull;  // card N's flash number is this plus N

// Zeros on the left are kept and letters are lower case, because the tool's output is compared as
// text: 0xab becomes 00000000000000ab.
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

// Builds the same bytes twice over: once for the backing file and again when a row works out what
// read or a backup should give. Both uses must agree, so the result may depend on nothing but the
// card index. The index goes into the old bytes, so reading the wrong card shows up as a different
// CRC-32.
std::string flash_before(unsigned card)
{
    std::string flash = old_flash_bytes(FLASH_SIZE, card);
    // The count replaced equals the length of FALLBACK, so the flash keeps its size and the
    // default region stays at its offset.
    flash.replace(FAILSAFE_FIRST, FALLBACK.size(), FALLBACK);
    return flash;
}

// The inner call with Z_NULL yields zlib's starting value, and the outer one runs over the bytes.
// The length is cast to uInt, which is ample for the 8 MiB regions and small images used here.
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
    // The used length leaves out trailing 0xff bytes, which is how erased flash reads. For the
    // bytes AA FF 00 FF FF the last other byte is at index 2, so the used length is 3; the 0xff in
    // the middle counts. A region of nothing but 0xff gives npos, which must become 0 before the 1
    // is added.
    size_t used = region.find_last_not_of('\xff');
    used = used == std::string::npos ? 0 : used + 1;
    char text[200];
    snprintf(text, sizeof(text), "Reading Flash 0x800000 - 0xffffff...\nSaved %s: %zu bytes, CRC-32 0x%08lx, used length %zu (0x%zx)\n",
             file.c_str(), region.size(), crc_of(region), used, used);
    return text;
}

// Row and RowCheck need each other: a check takes a Row, and a Row stores a list of checks. The
// forward declaration breaks the circle.
struct Row;
// Extra checks of a row, given the run's scratch directory and outcome.
typedef std::function<void(const Row&, const ScratchDir&, const RunOutcome&)> RowCheck;

// Passing Row to its own base lets the inherited setters, such as args and prints, hand back a
// Row, so they can be chained in any order with the setters added here. What is set here is used
// by run_row; nothing happens at the time of the call.
struct Row : RowBuilder<Row> {
    explicit Row(const char* pName) : RowBuilder(pName) {}
    Row& cards(unsigned count) { cardCount = count; return *this; }
    Row& locked(unsigned index) { lockedCards.push_back(index); return *this; }
    // The flag is kept apart from the bytes so that run_row can tell a row without an image from
    // one whose image is empty.
    Row& image(const std::string& bytes) { imageBytes = bytes; hasImage = true; return *this; }
    // The card whose region the row changes; every other card stays as it was.
    Row& writes(unsigned card) { writtenCard = card; return *this; }
    // Checks add up rather than replace each other, and run_row calls them in the order they were
    // added. dry_run_rows relies on this when it adds its trace check to rows that already have
    // one.
    Row& check(RowCheck c) { checks.push_back(c); return *this; }

    unsigned cardCount = 1;
    std::vector<unsigned> lockedCards;  // held by the test while the row runs
    std::string imageBytes;
    bool hasImage = false;
    unsigned writtenCard = 0;
    std::vector<RowCheck> checks;
};

// The third argument of parse turns exceptions off, so bad text comes back as a discarded value
// and fails the test with the whole text shown. The failure does not stop the caller, which has to
// test is_discarded itself before it looks up fields.
nlohmann::json parse_json(const std::string& text)
{
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << text;
    return doc;
}

// A row whose output is one JSON document, checked by fields.
RowCheck json_fields(std::function<void(const nlohmann::json&)> fields)
{
    // The fields are looked at only when the parse worked. The function is captured by value, as
    // the row outlives the call that built it.
    return [fields](const Row&, const ScratchDir&, const RunOutcome& outcome) {
        nlohmann::json doc = parse_json(outcome.output);
        if (!doc.is_discarded())
            fields(doc);
    };
}

// The expected bytes come from a function that runs at check time, after the tool has finished.
RowCheck file_holds(const std::string& name, std::function<std::string()> bytes)
{
    return [name, bytes](const Row&, const ScratchDir& dir, const RunOutcome&) {
        // Stops this check when the file is missing, so the read below is not tried on it.
        ASSERT_TRUE(file_exists(dir.path(name))) << name;
        // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both sides on
        // failure, and a region is 8 MiB.
        EXPECT_TRUE(read_file(dir.path(name)) == bytes()) << name << " does not hold what it must";
    };
}

// Used where a read is refused: the target must not exist at all, not even empty.
RowCheck no_file(const std::string& name)
{
    return [name](const Row&, const ScratchDir& dir, const RunOutcome&) {
        EXPECT_FALSE(file_exists(dir.path(name))) << name << " was made";
    };
}

class RunOptions : public ::testing::Test {
protected:
    // Makes the environment for one run: a backing file name for each card, then the defaults,
    // then the row's own settings laid over them. The names have no directory, and run_row writes
    // the files under the same names in the scratch directory.
    Settings settings_for(const Row& row) const
    {
        std::string flashList;
        for (unsigned i = 0; i < row.cardCount; i++) {
            std::string name = "card" + std::to_string(i) + ".bin";
            // The first name starts the list, so there is no separator in front of it; path_list
            // joins each later one on.
            flashList = i == 0 ? name : path_list(flashList, name);
        }
        Settings settings = {{"VKRSIM_FLASH", flashList},
                             {"VKRSIM_CARDS", std::to_string(row.cardCount)},
                             {"VKRSIM_FLASH_SIZE", hex(FLASH_SIZE)},
                             {"VKRSIM_ERASE_US", "20000"},
                             {"VKRSIM_STATS", "stats.txt"}};
        return with_settings(settings, row.settings);
    }

    // The order matters: the files are laid down first, then the locks are taken, then the tool
    // runs, and the comparisons come last. It returns void because GTEST_SKIP and the ASSERT
    // macros leave by a plain return, and such a return ends just the function it stands in.
    void run_row(const Row& row)
    {
        if (!row.lockedCards.empty() && runs_wrapped())
            GTEST_SKIP() << "the test holds the lock as a POSIX process; the Windows build locks by mutex";
        // The old bytes are kept in memory as well as written out, since the tool may change the
        // files and the flash check needs both states.
        std::vector<std::string> before;
        for (unsigned i = 0; i < row.cardCount; i++) {
            before.push_back(flash_before(i));
            write_file(dir_.path("card" + std::to_string(i) + ".bin"), before.back());
        }
        if (row.hasImage)
            write_file(dir_.path("image.bin"), row.imageBytes);
        std::vector<int> locks;
        for (unsigned index : row.lockedCards) {
            // A lock that cannot be taken fails the test without leaving the function, so the
            // descriptors already collected are still closed below.
            locks.push_back(hold_card_lock(dir_.dir, index));
            EXPECT_GE(locks.back(), 0) << "the lock of card " << index << " could not be taken";
        }
        outcome_ = run_tool(dir_.dir, row.words, settings_for(row));
        const RunOutcome& outcome = outcome_;
        // The descriptors stay open until run_tool has returned, so the cards are held for the
        // whole run, and are closed before the checks start.
        for (int fd : locks)
            close(fd);
        // Just the text comparison sees the masked output. The row's own checks below get the
        // outcome as it came, so JSON documents reach them unchanged.
        check_row_output(row, masked(outcome.output), outcome);
        for (unsigned i = 0; i < row.cardCount; i++) {
            SCOPED_TRACE("the flash of card " + std::to_string(i));
            // What the row says about the flash afterwards applies to the written card alone; the
            // others are held to AFTER_UNCHANGED. With three cards and writtenCard at 0, cards 1
            // and 2 must match their old bytes even when the row expects card 0 to change.
            check_flash_file(read_file(dir_.path("card" + std::to_string(i) + ".bin")), before[i], row.region(),
                             i == row.writtenCard ? row.after : AFTER_UNCHANGED, row.imageBytes);
        }
        // An ASSERT that fails inside a check leaves that check and not this loop, so the
        // remaining checks and the stats are still looked at.
        for (const RowCheck& c : row.checks)
            c(row, dir_, outcome);
        check_row_stats(row, dir_.path("stats.txt"));
    }

    // GoogleTest builds a new fixture object for each test, so each row has its own ScratchDir and
    // no row finds the history or the stats of another.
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
    // Two cards report one number: /serial picks neither, and list warns.
    // Every card is looked at and closed, none is read.
    rows.push_back(Row("SerialSharedByTwoCards").cards(3).set("VKRSIM_FLASH_UID", "0x1111222233334444,0x1111222233334444,0x5a3c96e1d2b40002")
                       .args({"/serial", "1111222233334444", "read", "b.bin"})
                       .prints("*** Flash number 1111222233334444 is reported by more than one card, cards 0, 1; "
                               "name the card by its index\n")
                       .ends(4).check(no_file("b.bin")));
    rows.push_back(Row("ListMarksASharedNumber").cards(3)
                       .set("VKRSIM_FLASH_UID", "0x1111222233334444,0x5a3c96e1d2b40001,0x1111222233334444")
                       .args({"list"})
                       .prints(card_line(0, "VKR-41A", SIM_FLASH_TEXT, ", flash number 1111222233334444") +
                               card_line(1, "VKR-41A", SIM_FLASH_TEXT, ", flash number 5a3c96e1d2b40001") +
                               card_line(2, "VKR-41A", SIM_FLASH_TEXT, ", flash number 1111222233334444") +
                               "*** Warning: flash number 1111222233334444 is reported by more than one card, cards "
                               "0, 2; /serial and /cards cannot pick a card by it\n"));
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
                       .prints(card_line(0, "VKR-41A", SIM_FLASH_TEXT, ", flash number 1111111111111111") +
                               card_line(1, "VKR-41A", SIM_FLASH_TEXT, ", flash number not available")));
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
                       .prints("The list command does not take /serial. Use vkrcard help list to get its help.\n")
                       .ends(2).cardOpened(false));
    return rows;
}

// ---- Writes and erases: history, dry run, backup ---------------------------

const uint32_t IMAGE_SIZE = 3 * SIM_BLOCK + 0x123;  // ends inside block 3
// At 0x60123 bytes the image fills blocks 0 to 2 and puts 0x123 bytes into block 3. That is where
// the 4 programmed blocks in the expected counts come from; the other 60 blocks of the region are
// erased and left blank.
const std::string IMAGE = raw_image(IMAGE_SIZE);
const std::string NO_SYNC_STATE = "the region holds no sync word and will not boot until it is written again";

// The line a write prints for its image before the card opens: the rows'
// raw images carry a sync word but no bitstream the packet walk recognises.
const std::string IMAGE_LINE = "image.bin: sync word as built (AA 99 55 66) at offset 0x2c; identity not recognised\n";

// The whole output of a write over old bytes that match the image nowhere: all 64 blocks are
// erased and none is skipped. The image line comes ahead of the card line because the file is
// examined before the card opens.
std::string passing_write() { return IMAGE_LINE + card_line(0) + comparing() + writing(BLOCKS) + summary(0, BLOCKS, 4) + "PASSED\n"; }

// The records of the run's history file, each line parsed.
std::vector<nlohmann::json> history_records(const ScratchDir& dir, const std::string& name = "history.jsonl")
{
    std::vector<nlohmann::json> records;
    // A missing file gives an empty list rather than a failed read, so the caller's check of the
    // record count is what reports it.
    const std::string text = file_exists(dir.path(name)) ? read_file(dir.path(name)) : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the last record has no line end";
        // A last line without its line end has already failed the test above, but is still parsed,
        // so its contents are reported too. Setting end to the text's size puts start past it, and
        // the loop stops.
        if (end == std::string::npos)
            end = text.size();
        // Each line has to be a JSON document by itself, so a blank or half-written line fails
        // here.
        records.push_back(parse_json(text.substr(start, end - start)));
        start = end + 1;
    }
    return records;
}

// The fields both records of a run hold.
void expect_common_fields(const nlohmann::json& record, const std::string& command)
{
    // The form is that of 2026-12-01T10:00:01.000Z: exactly three digits of milliseconds and a Z
    // for UTC.
    const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
    // The default value makes a missing time an empty string, which fails the match instead of
    // throwing.
    EXPECT_TRUE(std::regex_match(record.value("time", std::string()), utc)) << record.dump();
    // The contains test must come first: indexing a const JSON object by a key it lacks is
    // undefined.
    for (const char* key : {"host", "user", "version", "run"})
        EXPECT_TRUE(record.contains(key) && record[key].is_string()) << key;
    EXPECT_EQ(record["tool"], "vkrcard");
    EXPECT_EQ(record["command"], command);
    // The index and the flash number are those of card 0, so this holds for rows that run on the
    // first card with its default number.
    EXPECT_EQ(record["card"]["index"], 0);
    EXPECT_EQ(record["card"]["model_name"], "VKR-41A");
    EXPECT_EQ(record["card"]["bridge_build_date"], "12/18/2026 11:30:00");
    EXPECT_EQ(record["card"]["flash_number"], card_number(0));
    EXPECT_EQ(record["region"]["name"], "default");
    EXPECT_EQ(record["region"]["first"], DEFAULT_FIRST);
}

// A begin and then its end, with the end's outcome and counts.
RowCheck records_of(const std::string& command, int status, const std::string& result,
                    std::function<void(const nlohmann::json& begin, const nlohmann::json& end)> more = nullptr)
{
    // Everything is captured by value, as the check runs after the row tables have been built. The
    // optional extra check stays an empty function when not given, which is why it is tested
    // before the call.
    return [=](const Row&, const ScratchDir& dir, const RunOutcome&) {
        std::vector<nlohmann::json> records = history_records(dir);
        // Exactly two records, and an ASSERT, because both are indexed right below.
        ASSERT_EQ(records.size(), 2u);
        const nlohmann::json& begin = records[0];
        const nlohmann::json& end = records[1];
        EXPECT_EQ(begin["record"], "begin");
        EXPECT_EQ(end["record"], "end");
        // The shared run value is what ties an end to its begin, and the history command pairs
        // them by it. A begin must not carry an exit status, as it is written before the result is
        // known.
        EXPECT_EQ(begin["run"], end["run"]);
        expect_common_fields(begin, command);
        expect_common_fields(end, command);
        EXPECT_FALSE(begin.contains("exit_status"));
        EXPECT_EQ(end["exit_status"], status);
        EXPECT_EQ(end["result"], result);
        EXPECT_EQ(end["blocks"]["total"], BLOCKS);
        EXPECT_TRUE(end["duration_s"].is_number());
        if (more)
            more(begin, end);
    };
}

// The file itself must be missing: a run refused or stopped before it changes the flash leaves not
// even an empty history.
RowCheck no_history()
{
    return [](const Row&, const ScratchDir& dir, const RunOutcome&) {
        EXPECT_FALSE(file_exists(dir.path("history.jsonl"))) << "a history record was written";
    };
}

// The image's file fields, its ID code among them.
void expect_image_fields(const nlohmann::json& record, const std::string& image, const nlohmann::json& idCode)
{
    EXPECT_EQ(record["file"]["name"], "image.bin");
    EXPECT_EQ(record["file"]["bytes"], image.size());
    EXPECT_EQ(record["file"]["crc32"], crc_of(image));
    EXPECT_EQ(record["file"]["idcode"], idCode);
}

// The image with a write of the ID code register after its sync word.
std::string image_with_id_code()
{
    GenDesign design;
    // HistoryImageIdCode expects this value back as the text 0x03651093, with its leading zero.
    design.idcode = 0x03651093u;
    return gen_bitstream(design);
}

std::vector<Row> history_rows()
{
    const std::string noSync = std::string(SYNC_HEAD, '\xFF') + raw_image(SIM_BLOCK, 5).substr(64);
    const std::string idImage = image_with_id_code();
    return {
        Row("HistoryPassingWrite").args({"write", "image.bin"}).image(IMAGE).leaves(AFTER_WRITTEN)
            .prints(passing_write())
            .check(records_of("write", 0, "ok", [](const nlohmann::json& begin, const nlohmann::json& end) {
                expect_image_fields(begin, IMAGE, nullptr);
                expect_image_fields(end, IMAGE, nullptr);
                EXPECT_TRUE(begin["backup"].is_null());
                EXPECT_EQ(end["blocks"]["skipped"], 0);
                EXPECT_EQ(end["blocks"]["erased"], BLOCKS);
                EXPECT_EQ(end["blocks"]["programmed"], 4);
                EXPECT_EQ(end["data_errors"], 0);
            })),
        Row("HistoryImageIdCode").args({"write", "image.bin"}).image(idImage).leaves(AFTER_WRITTEN)
            .check(records_of("write", 0, "ok", [idImage](const nlohmann::json& begin, const nlohmann::json&) {
                expect_image_fields(begin, idImage, 0x03651093u);
            })),
        Row("HistoryRefusedWrite").args({"write", "image.bin"}).image(noSync).ends(4).cardOpened(false)
            .prints("*** Refused by the sync word check: image.bin holds no sync word (AA 99 55 66, in any of its four "
                    "byte forms) in its first 4 KiB; +force overrides it\n")
            .check(no_history()),
        // The third block's erase fails: the records say so, with what was done.
        Row("HistoryFailingWrite").args({"write", "image.bin"}).image(IMAGE).faults("erase@0x840000=0xa2")
            .leaves(AFTER_NO_SYNC).ends(3)
            .check(records_of("write", 3, "failed", [](const nlohmann::json&, const nlohmann::json& end) {
                EXPECT_GE(end["blocks"]["erased"], 1);
                EXPECT_LT(end["blocks"]["erased"], BLOCKS);
                EXPECT_LT(end["blocks"]["programmed"], 4);
            })),
        Row("HistoryErase").args({"erase"})
            .prints(card_line(0) + "Erasing Flash 0x800000 - 0xffffff...\n64 blocks erased in T s\n")
            .leaves(AFTER_OUTSIDE_ONLY)
            .check(records_of("erase", 0, "ok", [](const nlohmann::json& begin, const nlohmann::json& end) {
                EXPECT_TRUE(begin["file"].is_null());
                EXPECT_EQ(end["blocks"]["erased"], BLOCKS);
            })),
        // A history that cannot be written: one warning, and the write passes.
        Row("HistoryUnwritable").args({"write", "image.bin"}).image(IMAGE).set("VKRCARD_HISTORY", "no/such/dir/h.jsonl")
            .leaves(AFTER_WRITTEN)
            .prints(IMAGE_LINE + card_line(0) + comparing() +
                    "*** Warning: the history was not written to no/such/dir/h.jsonl: No such file or directory\n" +
                    writing(BLOCKS) + summary(0, BLOCKS, 4) + "PASSED\n"),
        Row("HistoryUnwritableJson").args({"+json", "write", "image.bin"}).image(IMAGE)
            .set("VKRCARD_HISTORY", "no/such/dir/h.jsonl").leaves(AFTER_WRITTEN)
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["exit_status"], 0);
                EXPECT_EQ(doc["history"]["written"], false);
                EXPECT_EQ(doc["history"]["file"], "no/such/dir/h.jsonl");
                EXPECT_EQ(doc["history"]["warning"], "No such file or directory");
                size_t warnings = 0;
                for (const auto& message : doc["messages"])
                    warnings += message.get<std::string>().rfind("*** Warning: the history", 0) == 0;
                EXPECT_EQ(warnings, 1u);
            })),
        Row("HistoryWrittenJson").args({"+json", "write", "image.bin"}).image(IMAGE).leaves(AFTER_WRITTEN)
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["history"]["written"], true);
                EXPECT_EQ(doc["card"]["flash_number"], card_number(0));
            })),
    };
}

// The plan of a dry run as the document gives it, and the checks every dry
// run makes: nothing erased, programmed or locked, and no history.
RowCheck dry_run_plan(uint32_t skipped, uint32_t erased, uint32_t programmed)
{
    // Serves for write and erase alike; an erase passes 0 for programmed. The document is parsed
    // from the unmasked output.
    return [=](const Row&, const ScratchDir& dir, const RunOutcome& outcome) {
        nlohmann::json doc = parse_json(outcome.output);
        ASSERT_FALSE(doc.is_discarded());
        const nlohmann::json& plan = doc["dry_run"]["plan"];
        EXPECT_EQ(plan["skipped"], skipped);
        EXPECT_EQ(plan["erased"], erased);
        EXPECT_EQ(plan["programmed"], programmed);
        // The plan has an entry for every block of the region, whatever is to be done with it.
        EXPECT_EQ(plan["blocks"].size(), BLOCKS);
        // The time depends on a measured read speed, so its type is checked and not its value.
        EXPECT_TRUE(doc["dry_run"]["projected"]["card_s"].is_number());
        EXPECT_FALSE(file_exists(dir.path("history.jsonl")));
    };
}

// The trace at the commands level holds no command that changes the flash
// or its locks.
RowCheck trace_changes_nothing()
{
    return [](const Row&, const ScratchDir& dir, const RunOutcome&) {
        const std::string trace = read_file(dir.path("trace.txt"));
        // An empty trace would pass the search below without proving anything.
        EXPECT_FALSE(trace.empty());
        // A name must start a line and be followed by a blank or a line end, so ERASE does not
        // match inside ERASE_SETUP; the longer names are listed by themselves. Matching the line
        // break explicitly avoids relying on ^ to match after one.
        const std::regex changing("(^|\n)(ERASE|PROGRAM|LOCK|UNLOCK|LOCK_SETUP|ERASE_SETUP)[ \n]");
        EXPECT_FALSE(std::regex_search(trace, changing)) << "a changing command reached the flash";
        EXPECT_FALSE(file_exists(dir.path("history.jsonl"))) << "a dry run wrote a history record";
    };
}

// The projected time's line, with what the survey measured masked.
std::string projected(uint32_t erases, uint32_t buffers, uint32_t sent, uint32_t readBack)
{
    return "Projected card time T s: the survey's S s as measured, " + std::to_string(erases) +
           " block erases of 16 ms, " + std::to_string(buffers) + " buffer programs of 1024 us, " +
           std::to_string(sent) + " bytes sent and " + std::to_string(readBack) + " read back at R MB/s\n";
}

std::vector<Row> dry_run_rows()
{
    const Settings trace = {{"VKRSIM_TRACE", "trace.txt"}, {"VKRSIM_TRACE_LEVEL", "commands"}};
    const std::string noSync = std::string(SYNC_HEAD, '\xFF') + raw_image(SIM_BLOCK, 5).substr(64);
    // The sync word's words are programmed apart: their buffer is split in
    // two, and they take one of their own.
    const uint32_t buffers = (IMAGE_SIZE - 3 * SIM_BLOCK + 1023) / 1024 + 3 * (SIM_BLOCK / 1024) + 2;
    // Every erased block read back blank, and the region's first 4 KiB read
    // back for a sync word between the head's erase and the rest.
    const uint32_t readBack = REGION_SIZE + 4096;
    std::vector<Row> rows = {
        Row("DryRunWrite").args({"+dryrun", "write", "image.bin"}).image(IMAGE)
            .prints(IMAGE_LINE + card_line(0) + comparing() + "Dry run: the flash is not changed\n"
                    "Plan for 64 blocks: 0 skipped, 64 erased, 4 programmed\n"
                    "  0x800000 - 0x87ffff: 4 blocks erased and programmed\n"
                    "  0x880000 - 0xffffff: 60 blocks erased\n" +
                    projected(BLOCKS, buffers, IMAGE_SIZE, readBack)),
        Row("DryRunErase").args({"+dryrun", "erase"})
            .prints(card_line(0) + "Dry run: the flash is not changed\n"
                    "Plan for 64 blocks: 0 skipped, 64 erased, 0 programmed\n"
                    "  0x800000 - 0xffffff: 64 blocks erased\n" +
                    projected(BLOCKS, 0, 0, readBack)),
        Row("DryRunRefusedBySyncWord").args({"+dryrun", "write", "image.bin"}).image(noSync).ends(4).cardOpened(false)
            .prints("*** Refused by the sync word check: image.bin holds no sync word (AA 99 55 66, in any of its four "
                    "byte forms) in its first 4 KiB; +force overrides it\n"),
        Row("DryRunRefusedFailsafeErase").args({"+dryrun", "+failsafe", "erase"}).ends(4).cardOpened(false)
            .prints("*** Refused by the failsafe region check: the failsafe region holds the image the card falls "
                    "back to; +force overrides it\n"),
        Row("DryRunJsonWrite").args({"+json", "+dryrun", "write", "image.bin"}).image(IMAGE)
            .check(dry_run_plan(0, BLOCKS, 4)),
        Row("DryRunJsonErase").args({"+json", "+dryrun", "erase"}).check(dry_run_plan(0, BLOCKS, 0)),
        Row("DryRunNotForRead").args({"+dryrun", "read", "b.bin"})
            .prints("The read command does not take +dryrun. Use vkrcard help read to get its help.\n").ends(2)
            .cardOpened(false),
    };
    for (Row& row : rows) {
        row.settings.insert(row.settings.end(), trace.begin(), trace.end());
        if (row.opened)
            row.stat("erases", 0).stat("programs", 0).check(trace_changes_nothing());
    }
    return rows;
}

std::vector<Row> backup_rows()
{
    const std::string oldRegion = region_of(flash_before(0));
    char saved[120];
    snprintf(saved, sizeof(saved), "Saved backup b.bin: 8388608 bytes, CRC-32 0x%08lx\n", crc_of(oldRegion));
    const std::string backingUp = "Backing up Flash 0x800000 - 0xffffff...\n" + std::string(saved);
    return {
        Row("BackupBeforeWrite").args({"/backup", "b.bin", "write", "image.bin"}).image(IMAGE).leaves(AFTER_WRITTEN)
            .prints(IMAGE_LINE + card_line(0) + comparing() + backingUp + writing(BLOCKS) + summary(0, BLOCKS, 4) + "PASSED\n")
            .check(file_holds("b.bin", [oldRegion] { return oldRegion; }))
            .check(records_of("write", 0, "ok", [oldRegion](const nlohmann::json& begin, const nlohmann::json& end) {
                EXPECT_EQ(begin["backup"]["name"], "b.bin");
                EXPECT_EQ(end["backup"]["crc32"], crc_of(oldRegion));
            })),
        Row("BackupBeforeErase").args({"/backup", "b.bin", "erase"}).leaves(AFTER_OUTSIDE_ONLY)
            .prints(card_line(0) + backingUp + "Erasing Flash 0x800000 - 0xffffff...\n64 blocks erased in T s\n")
            .check(file_holds("b.bin", [oldRegion] { return oldRegion; })),
        // The backup cannot be made: nothing is erased, and no record is written.
        Row("BackupTargetFails").args({"/backup", "no/such/dir/b.bin", "write", "image.bin"}).image(IMAGE).ends(3)
            .prints(IMAGE_LINE + card_line(0) + comparing() + "Backing up Flash 0x800000 - 0xffffff...\n"
                    "*** Failed to create a temporary file beside no/such/dir/b.bin: No such file or directory\n"
                    "*** Stopped before changing the flash, as the backup failed\n")
            .stat("erases", 0).stat("programs", 0).check(no_history()),
        Row("BackupIsTheImage").args({"/backup", "image.bin", "write", "image.bin"}).image(IMAGE).ends(2)
            .cardOpened(false)
            .prints("The /backup file must not be the file to write. Use vkrcard /? to get help.\n"),
        Row("BackupIsTheImageByAnotherName").args({"/backup", "./image.bin", "write", "image.bin"}).image(IMAGE)
            .ends(2).cardOpened(false)
            .prints("The /backup file must not be the file to write. Use vkrcard /? to get help.\n"),
        Row("BackupWithDryRun").args({"+dryrun", "/backup", "b.bin", "erase"}).ends(2).cardOpened(false)
            .prints("A dry run changes nothing, so /backup does not go with +dryrun; read saves the region. Use "
                    "vkrcard /? to get help.\n"),
        Row("BackupNotForVerify").args({"/backup", "b.bin", "verify", "image.bin"}).image(IMAGE).ends(2)
            .cardOpened(false).prints("The verify command does not take /backup. Use vkrcard help verify to get its help.\n"),
    };
}

class Rows : public RunOptions, public ::testing::WithParamInterface<Row> {};

TEST_P(Rows, Run) { run_row(GetParam()); }

// Each entry of a table becomes a test of its own, named by row_name, so a single row can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Serial, Rows, ::testing::ValuesIn(serial_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(History, Rows, ::testing::ValuesIn(history_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(DryRun, Rows, ::testing::ValuesIn(dry_run_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Backup, Rows, ::testing::ValuesIn(backup_rows()), row_name<Row>);

// A /serial search that meets a card whose device is still busy: an
// earlier run gave up waiting on a 60 s erase of card 1's first block, and
// the card stays powered (VKRSIM_STATE).  The search's reset of card 1
// times out, so its number cannot be read and "no card has it" cannot be
// said; nothing more goes to the busy device.  Window reads of 0.1 ms keep
// the waits to few status reads.
TEST_F(RunOptions, SerialBusyCardNotChecked)
{
    Row row = Row("SerialBusyCardNotChecked").cards(3).args({"/serial", card_number(1), "read", "b.bin"})
                  .set("VKRSIM_STATE", path_list(path_list("state0.bin", "state1.bin"), "state2.bin"))
                  .set("VKRSIM_READ_NS", "100000")
                  .set("VKRSIM_STATS", path_list(path_list("stats0.txt", "stats1.txt"), "stats2.txt"))
                  .prints("*** No card checked has flash number " + card_number(1) +
                          "; not checked, as in use or failing to open: card 1\n")
                  .ends(4);
    std::vector<std::string> before;
    for (unsigned i = 0; i < row.cardCount; i++) {
        before.push_back(flash_before(i));
        write_file(dir_.path("card" + std::to_string(i) + ".bin"), before.back());
    }
    RunOutcome gaveUp = run_tool(dir_.dir, {"/index", "1", "erase"},
                                 with_settings(settings_for(row), {{"VKRSIM_FAULTS", "1:slow@0x800000=60000"}}));
    ASSERT_EQ(gaveUp.exitStatus, 3) << gaveUp.output;
    ASSERT_NE(gaveUp.output.find("timed out waiting for the erase to end"), std::string::npos) << gaveUp.output;
    check_card_stats(dir_.path("stats1.txt"), true);
    const std::string leftBusy = read_file(dir_.path("card1.bin"));
    check_flash_file(leftBusy, before[1], DEFAULT_FIRST, AFTER_OUTSIDE_ONLY, "");

    for (unsigned i = 0; i < row.cardCount; i++)
        unlink(dir_.path("stats" + std::to_string(i) + ".txt").c_str());
    RunOutcome outcome = run_tool(dir_.dir, row.words, settings_for(row));
    check_row_output(row, masked(outcome.output), outcome);
    EXPECT_FALSE(file_exists(dir_.path("b.bin"))) << "b.bin was made";
    for (unsigned i = 0; i < row.cardCount; i++) {
        SCOPED_TRACE("card " + std::to_string(i));
        const std::string flash = read_file(dir_.path("card" + std::to_string(i) + ".bin"));
        EXPECT_TRUE(flash == (i == 1 ? leftBusy : before[i])) << "the search changed the flash";
        std::map<std::string, uint64_t> stats = check_card_stats(dir_.path("stats" + std::to_string(i) + ".txt"), true);
        EXPECT_EQ(stats["erases"], 0u);
        EXPECT_EQ(stats["programs"], 0u);
        if (i == 1) {
            EXPECT_GE(stats["modelled_us"], 30000000u) << "the reset did not wait out twice its assumed maximum";
        }
    }
}

// Without VKRCARD_HISTORY the records go to the per-user state folder,
// made as needed: $XDG_STATE_HOME/vkrcard, else ~/.local/state/vkrcard.
TEST_F(RunOptions, HistoryFindsThePerUserPlace)
{
    struct stat info;
    if (runs_wrapped() || stat("/var/lib/vkrcard", &info) == 0)
        GTEST_SKIP() << "the system-wide place exists here, and no test may write there";
    struct Case {
        const char* name;
        Settings settings;
        std::string file;
    } cases[] = {
        {"state home", {{"XDG_STATE_HOME", dir_.path("state")}, {"HOME", dir_.path("home")}},
         "state/vkrcard/history.jsonl"},
        {"home", {{"XDG_STATE_HOME", ""}, {"HOME", dir_.path("home")}}, "home/.local/state/vkrcard/history.jsonl"},
    };
    Row row("PerUser");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir_.path("card0.bin"), flash_before(0));
        const Settings settings = with_settings(with_settings(settings_for(row), {{"VKRCARD_HISTORY", ""}}), c.settings);
        RunOutcome outcome = run_tool(dir_.dir, {"erase"}, settings);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
        EXPECT_EQ(history_records(dir_, c.file).size(), 2u);
        RunOutcome shown = run_tool(dir_.dir, {"history"}, settings);
        EXPECT_NE(shown.output.find(": ok (status 0)"), std::string::npos) << shown.output;
    }
}

// The dry run's plan is what the real write then does: the same erases and
// programs, block by block, in the same order, as the trace shows them.
TEST_F(RunOptions, DryRunPlanIsWhatTheWriteDoes)
{
    Row row("PlanAndWrite");
    std::string image = IMAGE;
    std::string before = flash_before(0);
    before.replace(DEFAULT_FIRST, REGION_SIZE, image + std::string(REGION_SIZE - image.size(), '\xff'));
    image[SIM_BLOCK + 0x777] = (char)~image[SIM_BLOCK + 0x777];  // block 1 changes, and so the head
    write_file(dir_.path("image.bin"), image);
    const Settings settings = with_settings(settings_for(row), {{"VKRSIM_TRACE", "trace.txt"}, {"VKRSIM_TRACE_LEVEL", "commands"}});

    write_file(dir_.path("card0.bin"), before);
    RunOutcome dry = run_tool(dir_.dir, {"+json", "+dryrun", "write", "image.bin"}, settings);
    ASSERT_EQ(dry.exitStatus, 0) << dry.output;
    EXPECT_TRUE(read_file(dir_.path("card0.bin")) == before);
    nlohmann::json doc = parse_json(dry.output);
    std::vector<std::string> planned;
    // The trace shows erases and programs: the head's read-back sends no
    // command, and the sync word's program joins the head block's own.
    for (const auto& step : doc["dry_run"]["plan"]["steps"]) {
        std::string kind = step["step"].get<std::string>();
        if (kind == "check_head")
            continue;
        if (kind == "program_sync_word")
            kind = "program";
        const std::string planStep = kind + " " + hex(step["address"].get<uint32_t>());
        if (planned.empty() || kind != "program" || planned.back() != planStep)
            planned.push_back(planStep);
    }
    EXPECT_EQ(planned, (std::vector<std::string>{"erase 0x800000", "erase 0x820000", "program 0x820000",
                                                 "program 0x800000"}));

    RunOutcome real = run_tool(dir_.dir, {"write", "image.bin"}, settings);
    ASSERT_EQ(real.exitStatus, 0) << real.output;
    // Each erase, and each run of programs inside one block, is one step.
    std::vector<std::string> done;
    const std::regex command("(^|\n)(ERASE|PROGRAM) 0x([0-9a-f]{8})");
    const std::string trace = read_file(dir_.path("trace.txt"));
    for (std::sregex_iterator it(trace.begin(), trace.end(), command), end; it != end; ++it) {
        const uint32_t address = (uint32_t)std::stoul((*it)[3].str(), nullptr, 16);
        const std::string step = ((*it)[2].str() == "ERASE" ? "erase " : "program ") + hex(address / SIM_BLOCK * SIM_BLOCK);
        if (done.empty() || step.rfind("program", 0) != 0 || done.back() != step)
            done.push_back(step);
    }
    EXPECT_EQ(done, planned);
}

// The dry run's projection against the card time of the real write that
// follows on the same flash: the simulated card's modelled_us, never wall
// time, so that the comparison holds on a loaded machine.  The card is
// paced, with the default access times and erases and programs that take
// the CFI table's typical times, the figures the projection goes by; the
// survey, a read of the whole region when little changes, is counted as
// the dry run measured it.
TEST_F(RunOptions, TheProjectionIsTheWritesCardTime)
{
    const std::string full = raw_image(REGION_SIZE, 21);
    std::string tenth = full;
    for (uint32_t block = 4; block < BLOCKS; block += 9)
        tenth[block * SIM_BLOCK + SIM_BLOCK / 2] = (char)~tenth[block * SIM_BLOCK + SIM_BLOCK / 2];
    struct Case {
        const char* name;
        std::string region;  // what the default region holds before
        std::string image;   // empty: an erase
    };
    const std::string erased(REGION_SIZE, '\xff');
    const Case cases[] = {
        {"FullImageOverAnErasedRegion", erased, full},
        {"TheSameImageAgain", full, full},
        {"ATenthOfTheBlocksChanged", full, tenth},
        {"TwoMiBOverEightMiB", full, raw_image(0x200000, 22)},
        {"Erase", full, ""},
    };
    Row row("Projection");
    row.settings = {{"VKRSIM_READ_NS", "1000"},     {"VKRSIM_WRITE_NS", "100"}, {"VKRSIM_ERASE_US", "1024000"},
                    {"VKRSIM_PROGRAM_US", "1024"}, {"VKRSIM_PACE", "0.001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = flash_before(0);
        before.replace(DEFAULT_FIRST, REGION_SIZE, c.region);
        std::vector<std::string> words = {"erase"};
        if (!c.image.empty()) {
            write_file(dir_.path("image.bin"), c.image);
            words = {"write", "image.bin"};
        }
        std::vector<std::string> dryWords = {"+json", "+dryrun"};
        dryWords.insert(dryWords.end(), words.begin(), words.end());
        write_file(dir_.path("card0.bin"), before);
        const RunOutcome dry = run_tool(dir_.dir, dryWords, settings_for(row));
        ASSERT_EQ(dry.exitStatus, 0) << dry.output;
        EXPECT_TRUE(read_file(dir_.path("card0.bin")) == before) << "the dry run changed the flash";
        const double projected = parse_json(dry.output)["dry_run"]["projected"]["card_s"].get<double>();

        const RunOutcome real = run_tool(dir_.dir, words, settings_for(row));
        ASSERT_EQ(real.exitStatus, 0) << real.output;
        const double card = (double)check_row_stats(row, dir_.path("stats.txt"))["modelled_us"] / 1e6;
        EXPECT_NEAR(projected, card, 0.15 * card) << "projected " << projected << " s, the write took " << card << " s";
        check_flash_file(read_file(dir_.path("card0.bin")), before, DEFAULT_FIRST,
                         c.image.empty() ? AFTER_ERASED : AFTER_WRITTEN, c.image);
    }
}

// A run has one duration: the summary line's figure, the document's
// elapsed_s and the end record's duration_s are one reading of one clock.
TEST_F(RunOptions, ARunHasOneDuration)
{
    struct Case {
        const char* name;
        std::vector<std::string> words;
        FlashAfter after;
        const char* lineStart;
    };
    const Case cases[] = {
        {"Write", {"+json", "write", "image.bin"}, AFTER_WRITTEN, "64 blocks: 0 skipped, 64 erased, 4 programmed, in "},
        {"Erase", {"+json", "erase"}, AFTER_ERASED, "64 blocks erased in "},
    };
    write_file(dir_.path("image.bin"), IMAGE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row(c.name);
        const std::string before = flash_before(0);
        write_file(dir_.path("card0.bin"), before);
        const RunOutcome outcome = run_tool(dir_.dir, c.words, settings_for(row));
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.output;
        const nlohmann::json doc = parse_json(outcome.output);
        ASSERT_FALSE(doc.is_discarded()) << outcome.output;
        const double elapsed = doc["times"]["elapsed_s"].get<double>();
        const std::vector<nlohmann::json> records = history_records(dir_);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back()["record"], "end");
        EXPECT_EQ(records.back()["duration_s"].get<double>(), elapsed);
        char figure[32];
        snprintf(figure, sizeof figure, "%.1f s", elapsed);
        EXPECT_NE(std::find(doc["messages"].begin(), doc["messages"].end(), std::string(c.lineStart) + figure),
                  doc["messages"].end())
            << outcome.output;
        check_flash_file(read_file(dir_.path("card0.bin")), before, DEFAULT_FIRST, c.after, IMAGE);
        check_row_stats(row, dir_.path("stats.txt"));
    }
}

// An interruption during the write phase: the end record says so, with
// status 5.
// /backup onto the history file, by its name or another one for it, is a
// command-line error: the records of the runs before stay as they were.
TEST_F(RunOptions, BackupOntoTheHistoryIsRefused)
{
    Row erase("Erase");
    write_file(dir_.path("card0.bin"), flash_before(0));
    RunOutcome first = run_tool(dir_.dir, {"erase"}, settings_for(erase));
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    const std::string history = read_file(dir_.path("history.jsonl"));
    ASSERT_EQ(history_records(dir_).size(), 2u);
    const std::string erased = read_file(dir_.path("card0.bin"));
    for (const char* pName : {"history.jsonl", "./history.jsonl"}) {
        SCOPED_TRACE(pName);
        unlink(dir_.path("stats.txt").c_str());
        RunOutcome outcome = run_tool(dir_.dir, {"/backup", pName, "erase"}, settings_for(erase));
        EXPECT_EQ(outcome.exitStatus, 2);
        EXPECT_EQ(outcome.output, as_printed("The /backup file must not be the history file " +
                                             dir_.path("history.jsonl") + ". Use vkrcard /? to get help.\n"));
        EXPECT_TRUE(read_file(dir_.path("history.jsonl")) == history) << "the history changed";
        EXPECT_TRUE(read_file(dir_.path("card0.bin")) == erased) << "the flash changed";
        check_card_stats(dir_.path("stats.txt"), false);
    }
}

TEST_F(RunOptions, InterruptedWriteEndsItsRecord)
{
    if (runs_wrapped())
        GTEST_SKIP() << "POSIX signals";
    Row row("Interrupted");
    write_file(dir_.path("card0.bin"), flash_before(0));
    write_file(dir_.path("image.bin"), IMAGE);
    RunControl control;
    control.marker = as_printed(writing(BLOCKS));
    control.signalNumber = SIGINT;
    RunOutcome outcome = run_tool(dir_.dir, {"write", "image.bin"},
                                  with_settings(settings_for(row), {{"VKRSIM_ERASE_US", "1500000"}}), control);
    EXPECT_EQ(outcome.exitStatus, 5) << outcome.output;
    std::vector<nlohmann::json> records = history_records(dir_);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["record"], "end");
    EXPECT_EQ(records[1]["exit_status"], 5);
    EXPECT_EQ(records[1]["result"], "interrupted");
    check_card_stats(dir_.path("stats.txt"), true);
}

// A write killed in its write phase leaves a begin with no end, which the
// history command shows as a run that did not finish.
TEST_F(RunOptions, KilledWriteLeavesABeginWithoutEnd)
{
    Row row("Killed");
    write_file(dir_.path("image.bin"), IMAGE);
    write_file(dir_.path("card0.bin"), flash_before(0));
    RunOutcome whole = run_tool(dir_.dir, {"write", "image.bin"}, settings_for(row));
    ASSERT_EQ(whole.exitStatus, 0) << whole.output;
    const uint64_t accesses = read_stats(dir_.path("stats.txt"))["accesses"];
    unlink(dir_.path("history.jsonl").c_str());

    write_file(dir_.path("card0.bin"), flash_before(0));
    const std::string kill = "kill@" + std::to_string(accesses - accesses / 10);
    RunOutcome killed = run_tool(dir_.dir, {"write", "image.bin"}, with_settings(settings_for(row), {{"VKRSIM_FAULTS", kill}}));
    EXPECT_NE(killed.exitStatus, 0) << killed.output;
    std::vector<nlohmann::json> records = history_records(dir_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["record"], "begin");

    RunOutcome shown = run_tool(dir_.dir, {"history"}, {});
    EXPECT_EQ(shown.exitStatus, 0);
    const std::regex line("[0-9T:.Z-]+ write card 0 \\(flash number " + card_number(0) +
                          "\\), default region, file image\\.bin \\([0-9]+ bytes, CRC-32 0x[0-9a-f]{8}\\), by .+ on .+: "
                          "did not finish\r?\n");
    EXPECT_TRUE(std::regex_match(shown.output, line)) << shown.output;
}

// A run under a file size limit writes its begin record only in part and
// says so; the next run's records still go on lines of their own, so that
// the cut line is the only one lost.  The cut run works on a card in
// memory, as the limit would stop the backing file's writes too.
TEST_F(RunOptions, ALineCutShortLosesNoRecordOfTheNextRun)
{
    if (runs_wrapped())
        GTEST_SKIP() << "a file size limit is set as on POSIX";
    const std::string erasing = card_line(0) + "Erasing Flash 0x800000 - 0xffffff...\n" + std::to_string(BLOCKS) +
                                " blocks erased in T s\n";
    Row row = Row("EraseAfterALineCutShort").args({"erase"}).prints(erasing).leaves(AFTER_WRITTEN);
    const std::string before = flash_before(0);
    write_file(dir_.path("card0.bin"), before);
    RunOutcome first = run_tool(dir_.dir, row.words, settings_for(row));
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    const std::string whole = read_file(dir_.path("history.jsonl"));

    RunControl limit;
    limit.fileSizeLimit = whole.size() + 200;  // the stats file fits, the begin record does not
    // The card in memory is erased whole: its failsafe region holds nothing
    // to boot, so the erase needs +force.
    RunOutcome cut = run_tool(dir_.dir, {"+force", "erase"},
                              with_settings(settings_for(row), {{"VKRSIM_FLASH", ""}, {"VKRSIM_STATS", "stats_cut.txt"}}),
                              limit);
    EXPECT_EQ(cut.exitStatus, 0) << cut.output;
    EXPECT_NE(cut.output.find(as_printed("*** Warning: the history was not written to " + dir_.path("history.jsonl") +
                                         ": the line was written only in part\n")),
              std::string::npos)
        << cut.output;
    check_card_stats(dir_.path("stats_cut.txt"), true);
    const std::string left = read_file(dir_.path("history.jsonl"));
    ASSERT_EQ(left.size(), limit.fileSizeLimit);
    ASSERT_NE(left.back(), '\n');

    RunOutcome next = run_tool(dir_.dir, row.words, settings_for(row));
    check_row_output(row, masked(next.output), next);
    check_flash_file(read_file(dir_.path("card0.bin")), before, row.region(), row.after, "");
    check_row_stats(row, dir_.path("stats.txt"));
    const std::string text = read_file(dir_.path("history.jsonl"));
    ASSERT_EQ(text.compare(0, left.size(), left), 0) << "the history before the run changed";
    ASSERT_EQ(text[left.size()], '\n') << "the cut line was not ended";
    write_file(dir_.path("next.jsonl"), text.substr(left.size() + 1));
    std::vector<nlohmann::json> records = history_records(dir_, "next.jsonl");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["record"], "begin");
    EXPECT_EQ(records[1]["record"], "end");
    EXPECT_EQ(records[0]["run"], records[1]["run"]);

    // The history shows both whole runs and skips the cut line alone.
    RunOutcome shown = run_tool(dir_.dir, {"history"}, {});
    EXPECT_EQ(shown.exitStatus, 0);
    const std::string skipped = "*** Warning: 1 line of " + dir_.path("history.jsonl") + " is no record and was skipped\n";
    EXPECT_EQ(std::count(shown.output.begin(), shown.output.end(), '\n'), 3) << shown.output;
    EXPECT_NE(shown.output.find(as_printed(skipped)), std::string::npos) << shown.output;
    const std::regex ok(": ok \\(status 0\\)");
    EXPECT_EQ(std::distance(std::sregex_iterator(shown.output.begin(), shown.output.end(), ok), std::sregex_iterator()), 2)
        << shown.output;
}

// Two runs at once on two cards append to one history: every line is one
// whole record, and each run has its begin and its end.
TEST_F(RunOptions, ConcurrentRunsKeepEveryLineWhole)
{
    Row row("Concurrent");
    row.cards(2);
    write_file(dir_.path("image.bin"), IMAGE);
    for (unsigned i = 0; i < 2; i++)
        write_file(dir_.path("card" + std::to_string(i) + ".bin"), flash_before(i));
    const Settings settings = settings_for(row);
    RunOutcome outcomes[2];
    std::thread runs[2];
    for (unsigned i = 0; i < 2; i++)
        runs[i] = std::thread([&, i] {
            const std::string stats = "stats" + std::to_string(i) + ".txt";
            outcomes[i] = run_tool(dir_.dir, {"/index", std::to_string(i), "write", "image.bin"},
                                   with_settings(settings, {{"VKRSIM_STATS", stats}}));
        });
    for (std::thread& run : runs)
        run.join();
    for (unsigned i = 0; i < 2; i++) {
        EXPECT_EQ(outcomes[i].exitStatus, 0) << outcomes[i].output;
        check_card_stats(dir_.path("stats" + std::to_string(i) + ".txt"), true);
    }
    std::vector<nlohmann::json> records = history_records(dir_);
    ASSERT_EQ(records.size(), 4u);
    std::map<std::string, std::string> runsSeen;  // run -> its records, in order
    for (const nlohmann::json& record : records) {
        ASSERT_TRUE(record.is_object());
        runsSeen[record["run"].get<std::string>() + " card " + std::to_string(record["card"]["index"].get<int>())] +=
            record["record"].get<std::string>() + " ";
    }
    ASSERT_EQ(runsSeen.size(), 2u);
    for (const auto& run : runsSeen)
        EXPECT_EQ(run.second, "begin end ") << run.first;
}

// The history command on a file made by hand: pairs, a run that did not
// finish, an end whose begin was lost, lines that are no records, and the
// filters.
std::string record_line(const std::string& kind, const std::string& run, unsigned card, const std::string& number,
                        const std::string& extra = "")
{
    // The run goes in as the last digit of the seconds, so it must be a single digit: run 3 is at
    // 10:00:03. The number is pasted in as raw JSON, so the caller adds the quotes or passes null,
    // and extra has to begin with a comma.
    return "{\"record\":\"" + kind + "\",\"run\":\"" + run + "\",\"time\":\"2026-12-01T10:00:0" + run +
           ".000Z\",\"host\":\"bench\",\"user\":\"ann\",\"tool\":\"vkrcard\",\"command\":\"write\",\"card\":{\"index\":" +
           std::to_string(card) + ",\"flash_number\":" + number +
           "},\"region\":{\"name\":\"default\"},\"file\":{\"name\":\"a.bin\",\"bytes\":10,\"crc32\":255},\"backup\":null" +
           extra + "}\n";
}

TEST_F(RunOptions, HistoryCommandShowsRunsAndSkipsBadLines)
{
    const std::string ended = ",\"exit_status\":0,\"result\":\"ok\",\"blocks\":{\"total\":64,\"skipped\":60,"
                              "\"erased\":4,\"programmed\":4},\"data_errors\":0,\"duration_s\":2.94";
    const std::string failed = ",\"exit_status\":1,\"result\":\"differs\",\"blocks\":{\"total\":64,\"skipped\":0,"
                               "\"erased\":3,\"programmed\":3},\"data_errors\":2,\"duration_s\":1.0";
    const std::string n0 = "\"" + card_number(0) + "\"";
    const std::string n1 = "\"" + card_number(1) + "\"";
    const std::string text = record_line("begin", "1", 0, n0) + "not json at all\n" + record_line("begin", "2", 1, n1) +
                             record_line("end", "1", 0, n0, ended) + "{\"record\":\"begin\"}\n[1,2]\n" +
                             record_line("end", "3", 1, n1, failed) + record_line("begin", "4", 0, "null") +
                             "{\"record\":\"begin\",\"run\":\"5\",\"time\":\"t\",\"command\":\"write\",\"card\":{\"index\":0}}\n" +
                             "{\"record\":\"end\",\"run\":\"9\",\"card\":{\"index\":0";  // cut short
    write_file(dir_.path("history.jsonl"), text);
    const std::string line1 = "2026-12-01T10:00:01.000Z write card 0 (flash number " + card_number(0) +
                              "), default region, file a.bin (10 bytes, CRC-32 0x000000ff), by ann on bench: ok "
                              "(status 0), 64 blocks: 60 skipped, 4 erased, 4 programmed, in 2.9 s\n";
    const std::string line2 = "2026-12-01T10:00:02.000Z write card 1 (flash number " + card_number(1) +
                              "), default region, file a.bin (10 bytes, CRC-32 0x000000ff), by ann on bench: did not "
                              "finish\n";
    const std::string line3 = "2026-12-01T10:00:03.000Z write card 1 (flash number " + card_number(1) +
                              "), default region, file a.bin (10 bytes, CRC-32 0x000000ff), by ann on bench: differs "
                              "(status 1), 64 blocks: 0 skipped, 3 erased, 3 programmed, 2 data errors, in 1.0 s\n";
    const std::string line4 = "2026-12-01T10:00:04.000Z write card 0 (flash number not available), default region, "
                              "file a.bin (10 bytes, CRC-32 0x000000ff), by ann on bench: did not finish\n";
    const std::string skipped = "*** Warning: 5 lines of " + dir_.path("history.jsonl") +
                                " are no record and were skipped\n";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string output;
    } cases[] = {
        {"all", {"history"}, line1 + line2 + line3 + line4 + skipped},
        {"by index", {"/index", "1", "history"}, line2 + line3 + skipped},
        {"by serial", {"/serial", card_number(0), "history"}, line1 + skipped},
        {"by both, none", {"/index", "1", "/serial", card_number(0), "history"},
         "No records in " + dir_.path("history.jsonl") + "\n" + skipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOutcome outcome = run_tool(dir_.dir, c.words, {});
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.output, as_printed(c.output));
    }
    RunOutcome json = run_tool(dir_.dir, {"+json", "history"}, {});
    nlohmann::json doc = parse_json(json.output);
    ASSERT_EQ(doc["records"].size(), 4u);
    EXPECT_EQ(doc["records"][0]["finished"], true);
    EXPECT_EQ(doc["records"][0]["end"]["exit_status"], 0);
    EXPECT_EQ(doc["records"][1]["finished"], false);
    EXPECT_TRUE(doc["records"][1]["end"].is_null());
    EXPECT_TRUE(doc["records"][2]["begin"].is_null());
    EXPECT_EQ(doc["history"]["skipped_lines"], 5);

    unlink(dir_.path("history.jsonl").c_str());
    RunOutcome none = run_tool(dir_.dir, {"history"}, {});
    EXPECT_EQ(none.exitStatus, 0);
    EXPECT_EQ(none.output, as_printed("No records in " + dir_.path("history.jsonl") + "\n"));
}

}  // namespace

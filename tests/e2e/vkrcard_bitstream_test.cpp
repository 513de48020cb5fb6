// End-to-end runs of vkrcard with the files engineers carry: a raw image, a
// bitstream file and an Intel-hex file of one generated design, in each of
// the four byte forms, written into a card whose failsafe region holds the
// same design in the card's form.  Each row gives the exact output (the run
// time masked), the exit status and the whole backing file afterwards.
// Then: one design in every format and form gives byte-identical flash and
// verifies; the ID-code check; faults of the formats; info and read.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "common/bitstreams.h"
#include "expected.h"
#include "rows.h"
#include "runner.h"

namespace {

const uint32_t FLASH_SIZE = 0x1000000u;
const uint32_t BLOCKS = REGION_SIZE / SIM_BLOCK;
enum Format { BIN, BIT, MCS };
const char* const FILE_NAMES[] = {"design.bin", "design.bit", "design.mcs"};
const char* const FORM_TEXTS[] = {"as built (AA 99 55 66)", "bits reversed in each byte (55 99 AA 66)",
                                  "bytes swapped in each 16-bit word (99 AA 66 55)",
                                  "bits reversed and bytes swapped (99 55 66 AA)"};
const char* const FORM_NAMES[] = {"AsBuilt", "BitsReversed", "BytesSwapped", "Both"};
const char* const TRANSFORMS[] = {
    "", "reversed the bits of each byte", "swapped the bytes of each 16-bit word",
    "reversed the bits of each byte and swapped the bytes of each 16-bit word"};

// The one design of the rows, and the same for another FPGA.
GenDesign design_of(uint32_t idcode)
{
    GenDesign design;
    design.seed = 3;
    design.frame_words = 700;
    design.idcode = idcode;
    return design;
}
const uint32_t IDCODE = 0x0362D093u;
const uint32_t OTHER_IDCODE = 0x03631093u;

struct Design {
    std::string built;   // as built
    uint32_t length;     // after its DESYNC
    uint32_t sync;
    uint32_t crc;        // of its length bytes, as built
};

Design make_design(const GenDesign& d)
{
    Design design;
    design.built = gen_bitstream(d, &design.length, &design.sync);
    design.crc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), (const Bytef*)design.built.data(), design.length);
    return design;
}

const Design DESIGN = make_design(design_of(IDCODE));

std::string file_bytes(Format format, unsigned form, const Design& design = DESIGN)
{
    const std::string image = gen_in_form(design.built, form);
    if (format == BIT)
        return gen_bit_file(image);
    if (format == MCS)
        return gen_mcs_file(image, DEFAULT_FIRST);
    return image;
}

std::string put(std::string flash, uint32_t at, const std::string& bytes)
{
    flash.replace(at, bytes.size(), bytes);
    return flash;
}

std::string written(const std::string& image) { return image + std::string(REGION_SIZE - image.size(), '\xFF'); }

// Old bytes everywhere, the failsafe region holding the design in the card's form.
std::string card_holding(unsigned cardForm, const Design& design = DESIGN)
{
    return put(old_flash_bytes(FLASH_SIZE), FAILSAFE_FIRST, written(gen_in_form(design.built, cardForm)));
}

std::string hex32(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

std::string bytes_count(uint32_t value) { return std::to_string(value) + " (" + hex(value) + ")"; }

std::string card_line()
{
    return "Card 0: VKR-41A, bridge build date 12/18/2026 11:30:00, flash VKRSIM 512Mbit, 16384(0x4000) kiB\n";
}

std::string identity_text(const Design& design, uint32_t idcode)
{
    return "ID code " + hex32(idcode) + ", length " + bytes_count(design.length) + ", CRC-32 " + hex32(design.crc);
}

// The lines on the file, before the card is opened.
std::string file_lines(Format format, unsigned form, const Design& design = DESIGN, uint32_t idcode = IDCODE)
{
    const std::string name = FILE_NAMES[format];
    std::string out;
    if (format == BIT)
        out += "Bitstream file " + name + ": design \"blinky;UserID=0XFFFFFFFF\", part \"7a35tcsg324\", date "
               "2026/12/18, time 11:30:00, " + bytes_count((uint32_t)design.built.size()) + " bytes of bitstream\n";
    if (format == MCS)
        out += "Intel-hex file " + name + ": an image of " + bytes_count((uint32_t)design.built.size()) +
               " bytes for the default region\n";
    return out + name + ": sync word " + FORM_TEXTS[form] + " at offset " + hex(design.sync) + "; " +
           identity_text(design, idcode) + "\n";
}

std::string converted_line(Format format, unsigned from, unsigned to)
{
    if (from == to || format == BIN)
        return "";
    return std::string("Converted the image of ") + FILE_NAMES[format] + " from " + FORM_TEXTS[from] +
           " to the card's form, " + FORM_TEXTS[to] + ": " + TRANSFORMS[from ^ to] + "\n";
}

std::string written_lines(Format format)
{
    return std::string("Comparing Flash 0x800000 - 0xffffff with ") + FILE_NAMES[format] + "...\n" +
           "Writing Flash 0x800000 - 0xffffff, " + std::to_string(BLOCKS) + " of " + std::to_string(BLOCKS) +
           " blocks...\n" + std::to_string(BLOCKS) + " blocks: 0 skipped, " + std::to_string(BLOCKS) +
           " erased, 1 programmed, in T s\nPASSED\n";
}

std::string masked(const std::string& output)
{
    return std::regex_replace(output, std::regex("in [0-9]+\\.[0-9] s"), "in T s");
}

struct Row : RowBuilder<Row> {
    explicit Row(const std::string& rowName) : RowBuilder(rowName.c_str()) {}
    Row& file(const std::string& fileWord, const std::string& bytes)
    {
        fileName = fileWord;
        fileBytes = bytes;
        return *this;
    }
    // The flash before the run, made only when the row runs: each is a
    // whole 16 MiB flash.
    Row& before(std::function<std::string()> make) { makeFlash = make; return *this; }
    Row& regionAfter(const std::string& image) { imageAfter = image; return leaves(AFTER_WRITTEN); }

    std::string fileName;
    std::string fileBytes;
    std::function<std::string()> makeFlash;
    std::string imageAfter;
};

Settings base_settings(const std::string& dir) { return card_settings(dir, FLASH_SIZE); }

// Runs the row in dir; hands back the output and the flash afterwards.
std::string run_row(const ScratchDir& dir, const Row& row, std::string* pFlashAfter = nullptr)
{
    const std::string before = row.makeFlash();
    write_file(dir.path("card0.bin"), before);
    write_file(dir.path(row.fileName), row.fileBytes);
    RunOutcome outcome = run_tool(dir.dir, row.words, with_settings(base_settings(dir.dir), row.settings));
    check_row_output(row, masked(outcome.output), outcome);
    const std::string after = read_file(dir.path("card0.bin"));
    check_flash_file(after, before, row.region(), row.after, row.imageAfter);
    check_row_stats(row, dir.path("stats.txt"));
    if (pFlashAfter)
        *pFlashAfter = after;
    return outcome.output;
}

// The table: each format in each form against each card form.  A raw image
// is written as it is, or refused when its form is not the card's; a
// bitstream or Intel-hex file's image is converted into the card's form.
std::vector<Row> form_rows()
{
    std::vector<Row> rows;
    for (int format = BIN; format <= MCS; format++) {
        for (unsigned form = 0; form < 4; form++) {
            for (unsigned card = 0; card < 4; card++) {
                static const char* const FORMAT_NAMES[] = {"Bin", "Bit", "Mcs"};
                Row row(std::string(FORMAT_NAMES[format]) + FORM_NAMES[form] + "OnCard" + FORM_NAMES[card]);
                row.args({"write", FILE_NAMES[format]})
                    .file(FILE_NAMES[format], file_bytes((Format)format, form))
                    .before([=] { return card_holding(card); });
                const std::string head = file_lines((Format)format, form) + card_line();
                if (format == BIN && form != card) {
                    row.prints(head + "*** Refused by the byte form check: design.bin is a raw image " +
                               FORM_TEXTS[form] + ", and the card's form, that of the failsafe region's image, is " +
                               FORM_TEXTS[card] + "; +force overrides it\n")
                        .ends(4);
                } else {
                    row.prints(head + converted_line((Format)format, form, card) + written_lines((Format)format))
                        .regionAfter(gen_in_form(DESIGN.built, card));
                }
                rows.push_back(row);
            }
        }
    }
    // Forced, a raw image in another form is written as it is.
    rows.push_back(Row("BinBitsReversedOnCardAsBuiltForced")
                       .args({"+force", "write", "design.bin"})
                       .file("design.bin", file_bytes(BIN, 1))
                       .before([] { return card_holding(0); })
                       .prints(file_lines(BIN, 1) + card_line() +
                               "Forced past the byte form check: design.bin is a raw image " + FORM_TEXTS[1] +
                               ", and the card's form, that of the failsafe region's image, is " + FORM_TEXTS[0] +
                               "\n" + written_lines(BIN))
                       .regionAfter(gen_in_form(DESIGN.built, 1)));
    return rows;
}

std::string erased_failsafe()
{
    return put(old_flash_bytes(FLASH_SIZE), FAILSAFE_FIRST, std::string(REGION_SIZE, '\xFF'));
}

const std::string OTHER_REGION_FORCED =
    "Forced past the other region check: the failsafe region holds no sync word in its first 4 KiB, so an "
    "interrupted write would leave the card with no bootable image\n";

// The checks and faults of the formats, and the ID code check.
std::vector<Row> check_rows()
{
    const Design other = make_design(design_of(OTHER_IDCODE));
    const std::string bothRegions = gen_mcs_data(gen_in_form(DESIGN.built, 1), FAILSAFE_FIRST) +
                                    gen_mcs_data(gen_in_form(DESIGN.built, 1), DEFAULT_FIRST) + gen_mcs_end();
    std::string badSum = file_bytes(MCS, 0);
    const size_t line3 = badSum.find('\n', badSum.find('\n') + 1) + 1;  // the second data record
    badSum[badSum.find('\r', line3) - 1] ^= 1;                           // its checksum's last digit
    std::string badHeader = file_bytes(BIT, 0);
    badHeader[0x29] = 'x';                                               // the 'b' field's key byte
    const std::string idRefused = "*** Refused by the ID code check: design.bit is for ID code " + hex32(IDCODE) +
                                  ", and the failsafe region's image for ID code " + hex32(OTHER_IDCODE);
    return {
        // Another FPGA's image in the failsafe region: refused, then forced.
        Row("IdCodeDiffers").args({"write", "design.bit"}).file("design.bit", file_bytes(BIT, 0))
            .before([=] { return card_holding(0, other); })
            .prints(file_lines(BIT, 0) + card_line() + idRefused + "; +force overrides it\n").ends(4),
        Row("IdCodeDiffersForced").args({"+force", "write", "design.bit"}).file("design.bit", file_bytes(BIT, 0))
            .before([=] { return card_holding(0, other); })
            .prints(file_lines(BIT, 0) + card_line() + "Forced past the ID code check: design.bit is for ID code " +
                    hex32(IDCODE) + ", and the failsafe region's image for ID code " + hex32(OTHER_IDCODE) + "\n" +
                    written_lines(BIT))
            .regionAfter(DESIGN.built),
        // No image in the other region: forced, the file keeps its own form.
        Row("NoOtherImageKeepsTheFilesForm").args({"+force", "write", "design.mcs"})
            .file("design.mcs", file_bytes(MCS, 3)).before(erased_failsafe)
            .prints(file_lines(MCS, 3) + card_line() + OTHER_REGION_FORCED + written_lines(MCS))
            .regionAfter(gen_in_form(DESIGN.built, 3)),
        Row("McsForBothRegions").args({"write", "design.mcs"}).file("design.mcs", bothRegions)
            .before([] { return card_holding(0); })
            .prints("Intel-hex file design.mcs: an image of " + bytes_count((uint32_t)DESIGN.built.size()) +
                    " bytes for the default region\nThe failsafe region's data in design.mcs was not used\n"
                    "design.mcs: sync word " + FORM_TEXTS[1] + " at offset " + hex(DESIGN.sync) + "; " +
                    identity_text(DESIGN, IDCODE) + "\n" + card_line() + converted_line(MCS, 1, 0) +
                    written_lines(MCS))
            .regionAfter(DESIGN.built),
        Row("McsForTheOtherRegionOnly").args({"write", "design.mcs"})
            .file("design.mcs", gen_mcs_file(DESIGN.built, FAILSAFE_FIRST))
            .before([] { return card_holding(0); })
            .prints("*** Refused: design.mcs holds data for the failsafe region only, none for the default region\n")
            .ends(4).cardOpened(false),
        Row("McsChecksum").args({"+force", "write", "design.mcs"}).file("design.mcs", badSum)
            .before([] { return card_holding(0); })
            .prints("*** Refused: design.mcs, line 3: the record's checksum is wrong\n").ends(4).cardOpened(false),
        Row("BitHeaderFault").args({"+force", "write", "design.bit"}).file("design.bit", badHeader)
            .before([] { return card_holding(0); })
            .prints("*** Refused: design.bit is a bitstream file whose header does not parse: the 'b' field does "
                    "not begin at offset 0x29\n")
            .ends(4).cardOpened(false),
        // The header's texts come from outside: control characters show visibly.
        Row("BitHeaderControlCharacters").args({"verify", "design.bit"})
            .file("design.bit", gen_bit_file(DESIGN.built, "top\x1b[2J\r", "7a35t\x7f"))
            .before([] { return put(card_holding(0), DEFAULT_FIRST, written(DESIGN.built)); })
            .prints("Bitstream file design.bit: design \"top<U+001B>[2J<U+000D>\", part \"7a35t<U+007F>\", date "
                    "2026/12/18, time 11:30:00, " + bytes_count((uint32_t)DESIGN.built.size()) +
                    " bytes of bitstream\n" + file_lines(BIN, 0).replace(0, 10, "design.bit") + card_line() +
                    "Verifying Flash 0x800000 - " + hex(DEFAULT_FIRST + DESIGN.built.size() - 1) +
                    "...\nThe rest of the region, " + hex(DEFAULT_FIRST + DESIGN.built.size()) +
                    " - 0xffffff, is erased\nPASSED\n"),
        // A bitstream file whose image is too large: the refusal names the
        // image's size, and the file's beside it.
        Row("BitLargerThanTheRegion").args({"+force", "write", "design.bit"})
            .file("design.bit", gen_bit_file(std::string(0x800001u, '\xFF')))
            .before([] { return card_holding(0); })
            .prints("Bitstream file design.bit: design \"blinky;UserID=0XFFFFFFFF\", part \"7a35tcsg324\", date "
                    "2026/12/18, time 11:30:00, 8388609 (0x800001) bytes of bitstream\n"
                    "*** Refused by the image size check: design.bit holds an image of 8388609 bytes (the file "
                    "8388696 bytes), more than the 8388608-byte region\n")
            .ends(4).cardOpened(false),
        Row("VerifyBitLargerThanTheRegion").args({"verify", "design.bit"})
            .file("design.bit", gen_bit_file(std::string(0x800001u, '\xFF')))
            .before([] { return card_holding(0); })
            .prints("Bitstream file design.bit: design \"blinky;UserID=0XFFFFFFFF\", part \"7a35tcsg324\", date "
                    "2026/12/18, time 11:30:00, 8388609 (0x800001) bytes of bitstream\n"
                    "*** Image of 8388609 bytes (the file 8388696 bytes) does not fit the 8388608-byte region\n")
            .ends(3).cardOpened(false),
        Row("VerifyConvertsIntoTheCardsForm").args({"verify", "design.mcs"})
            .file("design.mcs", file_bytes(MCS, 2))
            .before([] { return put(card_holding(1), DEFAULT_FIRST, written(gen_in_form(DESIGN.built, 1))); })
            .prints(file_lines(MCS, 2) + card_line() + converted_line(MCS, 2, 1) + "Verifying Flash 0x800000 - " +
                    hex(DEFAULT_FIRST + DESIGN.built.size() - 1) + "...\nThe rest of the region, " +
                    hex(DEFAULT_FIRST + DESIGN.built.size()) + " - 0xffffff, is erased\nPASSED\n"),
    };
}

class FormRows : public ::testing::TestWithParam<Row> {};
TEST_P(FormRows, Run)
{
    ScratchDir dir;
    run_row(dir, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Forms, FormRows, ::testing::ValuesIn(form_rows()), row_name<Row>);

class CheckRows : public ::testing::TestWithParam<Row> {};
TEST_P(CheckRows, Run)
{
    ScratchDir dir;
    run_row(dir, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Checks, CheckRows, ::testing::ValuesIn(check_rows()), row_name<Row>);

// The rows that run under wine too: a bitstream file and an Intel-hex file,
// each converted into the card's form.
std::vector<Row> wine_rows()
{
    return {Row("BitIntoBitsReversed").args({"write", "design.bit"}).file("design.bit", file_bytes(BIT, 0))
                .before([] { return card_holding(1); })
                .prints(file_lines(BIT, 0) + card_line() + converted_line(BIT, 0, 1) + written_lines(BIT))
                .regionAfter(gen_in_form(DESIGN.built, 1)),
            Row("McsIntoAsBuilt").args({"write", "design.mcs"}).file("design.mcs", file_bytes(MCS, 3))
                .before([] { return card_holding(0); })
                .prints(file_lines(MCS, 3) + card_line() + converted_line(MCS, 3, 0) + written_lines(MCS))
                .regionAfter(DESIGN.built)};
}
class WineRows : public ::testing::TestWithParam<Row> {};
TEST_P(WineRows, Run)
{
    ScratchDir dir;
    run_row(dir, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Wine, WineRows, ::testing::ValuesIn(wine_rows()), row_name<Row>);

// One design as a raw image in the card's form and as a bitstream and an
// Intel-hex file in every form, written into a card whose failsafe region
// holds it in that form: the whole flash afterwards is the same, byte for
// byte, and verify passes with each file.
TEST(BitstreamCentral, EveryFormatAndFormGivesTheSameFlash)
{
    for (unsigned card = 0; card < 4; card++) {
        SCOPED_TRACE(FORM_NAMES[card]);
        std::string first;
        for (int format = BIN; format <= MCS; format++) {
            for (unsigned form = 0; form < 4; form++) {
                if (format == BIN && form != card)
                    continue;
                SCOPED_TRACE(std::string(FILE_NAMES[format]) + " " + FORM_NAMES[form]);
                ScratchDir dir;
                Row row = Row("central").args({"write", FILE_NAMES[format]})
                              .file(FILE_NAMES[format], file_bytes((Format)format, form))
                              .before([=] { return card_holding(card); })
                              .regionAfter(gen_in_form(DESIGN.built, card));
                std::string after;
                run_row(dir, row, &after);
                if (first.empty())
                    first = after;
                EXPECT_TRUE(after == first) << "the flash differs from the first file's";
                Row verify = Row("verify").args({"verify", FILE_NAMES[format]})
                                 .file(FILE_NAMES[format], file_bytes((Format)format, form))
                                 .before([&after] { return after; });
                const std::string output = run_row(dir, verify);
                EXPECT_NE(output.find("PASSED\n"), std::string::npos) << output;
            }
        }
    }
}

// A byte swap into the card's form, on images it could cut short or
// break.  An image of odd length gains the erased byte after its last one,
// and the whole image is written: the write passes, and so does a verify
// of the same file afterwards.  A sync word at an odd offset would be
// split over two words, leaving a region with no sync word and an image
// whose ID code no check could see (here for another FPGA than the card's
// fallback image): refused, even with +force, and the flash untouched.
TEST(BitstreamByteSwap, OddLengthIsWrittenWholeAndOddSyncWordIsRefused)
{
    const std::string oddBuilt = DESIGN.built + "\x5a";
    for (Format format : {BIT, MCS}) {
        SCOPED_TRACE(FILE_NAMES[format]);
        ScratchDir dir;
        const std::string bytes = format == BIT ? gen_bit_file(oddBuilt) : gen_mcs_file(oddBuilt, DEFAULT_FIRST);
        Row row = Row("odd_length").args({"write", FILE_NAMES[format]}).file(FILE_NAMES[format], bytes)
                      .before([] { return card_holding(2); })
                      .regionAfter(gen_in_form(oddBuilt, 2));
        std::string after;
        const std::string output = run_row(dir, row, &after);
        EXPECT_NE(output.find(converted_line(format, 0, 2) + "Comparing"), std::string::npos) << output;
        EXPECT_NE(output.find("PASSED\n"), std::string::npos) << output;
        Row verify = Row("verify").args({"verify", FILE_NAMES[format]}).file(FILE_NAMES[format], bytes)
                         .before([&after] { return after; });
        const std::string verified = run_row(dir, verify);
        const std::string rest = "The rest of the region, " + hex(DEFAULT_FIRST + (uint32_t)gen_in_form(oddBuilt, 2).size()) +
                                 " - 0xffffff, is erased\nPASSED\n";
        EXPECT_NE(verified.find(rest), std::string::npos) << verified;
    }

    GenDesign oddSync = design_of(OTHER_IDCODE);
    oddSync.padding = 33;
    const Design design = make_design(oddSync);
    ASSERT_EQ(design.sync, 0x31u);
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "+force" : "plain");
        ScratchDir dir;
        std::vector<std::string> words = {"write", "design.bit"};
        if (force)
            words.insert(words.begin(), "+force");
        Row row = Row("odd_sync_word").args(words).file("design.bit", gen_bit_file(design.built))
                      .before([] { return card_holding(2); })
                      .prints(file_lines(BIT, 0, design, OTHER_IDCODE) + card_line() +
                              "*** Refused by the conversion check: design.bit holds its sync word at the odd offset "
                              "0x31, which swapping the bytes of each 16-bit word into the card's form, bytes swapped "
                              "in each 16-bit word (99 AA 66 55), would split over two words, so the region would "
                              "hold no sync word\n")
                      .ends(4);
        run_row(dir, row);
    }
}

// info shows each region's form, sync word offset and identity: here a
// bit-reversed image that restarts from WBSTAR, and the design as built;
// read reports the bitstream's length beside the used length; +json
// carries the same.
TEST(BitstreamInfo, InfoAndReadShowTheIdentity)
{
    GenDesign golden = design_of(IDCODE);
    golden.iprog = true;
    golden.wbstar = 0x00800000u;
    golden.frame_words = 20;
    const Design goldenDesign = make_design(golden);
    const std::string flash = put(put(old_flash_bytes(FLASH_SIZE), FAILSAFE_FIRST,
                                      written(gen_in_form(goldenDesign.built, 1))),
                                  DEFAULT_FIRST, written(DESIGN.built));
    ScratchDir dir;
    write_file(dir.path("card0.bin"), flash);
    RunOutcome info = run_tool(dir.dir, {"info"}, base_settings(dir.dir));
    EXPECT_EQ(info.exitStatus, 0);
    const std::string failsafeLines = "Failsafe region 0x0 - 0x7fffff: 64 blocks, sync word " +
                                      std::string(FORM_TEXTS[1]) + " at offset " + hex(goldenDesign.sync) +
                                      "\n  bitstream: " + identity_text(goldenDesign, IDCODE) +
                                      ", restarts from WBSTAR 0x800000\n";
    const std::string defaultLines = "Default region 0x800000 - 0xffffff: 64 blocks, sync word " +
                                     std::string(FORM_TEXTS[0]) + " at offset " + hex(DESIGN.sync) +
                                     "\n  bitstream: " + identity_text(DESIGN, IDCODE) + "\n";
    EXPECT_NE(as_printed(info.output).find(as_printed(failsafeLines)), std::string::npos) << info.output;
    EXPECT_NE(as_printed(info.output).find(as_printed(defaultLines)), std::string::npos) << info.output;

    RunOutcome json = run_tool(dir.dir, {"+json", "info"}, base_settings(dir.dir));
    nlohmann::json doc = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.output;
    const nlohmann::json& failsafe = doc["regions"][0]["bitstream"];
    EXPECT_EQ(failsafe["form"], "bits_reversed");
    EXPECT_EQ(failsafe["sync_word_offset"], goldenDesign.sync);
    EXPECT_EQ(failsafe["identity"]["idcode"], IDCODE);
    EXPECT_EQ(failsafe["identity"]["iprog"], true);
    EXPECT_EQ(failsafe["identity"]["wbstar"], 0x00800000u);
    EXPECT_EQ(failsafe["identity"]["length"], goldenDesign.length);
    EXPECT_EQ(failsafe["identity"]["crc32"], goldenDesign.crc);
    EXPECT_EQ(doc["regions"][1]["bitstream"]["form"], "as_built");

    RunOutcome read = run_tool(dir.dir, {"read", "backup.bin"}, base_settings(dir.dir));
    EXPECT_EQ(read.exitStatus, 0);
    const std::string used = bytes_count((uint32_t)DESIGN.built.size());
    EXPECT_NE(read.output.find("used length " + std::to_string(DESIGN.built.size()) + " (" +
                               hex(DESIGN.built.size()) + "), bitstream length " + bytes_count(DESIGN.length) +
                               "\n"),
              std::string::npos)
        << read.output;
    EXPECT_NE(read.output.find("backup.bin: sync word " + std::string(FORM_TEXTS[0])), std::string::npos)
        << read.output;
    (void)used;
}

// A file's faults refuse verify as they refuse write: a bitstream file's
// header names its field, JSON carries the write's identity and conversion.
TEST(BitstreamJson, WriteCarriesTheFileAndTheConversion)
{
    ScratchDir dir;
    write_file(dir.path("card0.bin"), card_holding(2));
    write_file(dir.path("design.bit"), file_bytes(BIT, 0));
    RunOutcome run = run_tool(dir.dir, {"+json", "write", "design.bit"}, base_settings(dir.dir));
    nlohmann::json doc = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.output;
    EXPECT_EQ(doc["exit_status"], 0);
    EXPECT_EQ(doc["file_format"], "bit");
    EXPECT_EQ(doc["bit_header"]["part"], "7a35tcsg324");
    EXPECT_EQ(doc["bitstream"]["form"], "as_built");
    EXPECT_EQ(doc["bitstream"]["identity"]["idcode"], IDCODE);
    EXPECT_EQ(doc["bitstream"]["identity"]["length"], DESIGN.length);
    EXPECT_EQ(doc["conversion"]["to"], "bytes_swapped");
    EXPECT_EQ(doc["other_region"]["bitstream"]["form"], "bytes_swapped");
    EXPECT_EQ(doc["other_region"]["bitstream"]["identity"]["idcode"], IDCODE);
    EXPECT_EQ(doc["checks"]["byte_form"], "passed");
    EXPECT_EQ(doc["checks"]["id_code"], "passed");
    EXPECT_EQ(doc["checks"]["file_format"], "passed");
    EXPECT_EQ(doc["image"]["bytes"], DESIGN.built.size());
}

}  // namespace

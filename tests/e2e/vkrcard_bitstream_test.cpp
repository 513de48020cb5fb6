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
#include "vkrcard_lines.h"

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
    uint32_t crcRegister;  // the value of its CRC register write
};

Design make_design(const GenDesign& d)
{
    Design design;
    design.built = gen_bitstream(d, &design.length, &design.sync, &design.crcRegister);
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

// The identity as the file's line gives it, and as info gives it without
// the CRC-32 (withCrc false) of a design of one die.
std::string identity_text(const Design& design, uint32_t idcode, bool withCrc = true,
                          const std::string& kind = "not compressed, not encrypted")
{
    return "ID code " + hex32(idcode) + ", length " + bytes_count(design.length) +
           (withCrc ? ", CRC-32 " + hex32(design.crc) : std::string()) + ", CRC register " +
           hex32(design.crcRegister) + ", 1 die, " + kind;
}

// The lines on the file, before the card is opened.
std::string file_lines(Format format, unsigned form, const Design& design = DESIGN, uint32_t idcode = IDCODE,
                       const std::string& identity = "")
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
           (identity.empty() ? identity_text(design, idcode) : identity) + "\n";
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
    check_row_output(row, with_scratch_named(masked(outcome.output), dir.dir), outcome);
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

// The warnings of a write on the card it will leave: an encrypted image
// beside a plain one, a failsafe image that restarts where no image is or
// beyond the flash, a default image that restarts.  None refuses.
std::vector<Row> warning_rows()
{
    GenDesign encrypted = design_of(IDCODE);
    encrypted.decryption = true;
    const Design secret = make_design(encrypted);
    const std::string secretFacts = identity_text(secret, IDCODE, true, "not compressed, encrypted");
    auto restarting = [](uint32_t wbstar) {
        GenDesign golden = design_of(IDCODE);
        golden.iprog = true;
        golden.wbstar = wbstar;
        return make_design(golden);
    };
    auto restart_facts = [](const Design& design, uint32_t wbstar, uint32_t address) {
        return identity_text(design, IDCODE) + ", restarts from WBSTAR " + hex(wbstar) + " (flash " + hex(address) +
               ")";
    };
    const Design intoNothing = restarting(0x00500000u);
    const Design beyond = restarting(0x00800000u);
    const Design intoDefault = restarting(0x00400000u);
    const std::string failsafeForced = "Forced past the failsafe region check: the failsafe region holds the image "
                                       "the card falls back to\n";
    auto failsafe_written = [](const char* pFile) {
        return std::string("Comparing Flash 0x0 - 0x7fffff with ") + pFile + "...\nWriting Flash 0x0 - 0x7fffff, " +
               std::to_string(BLOCKS) + " of " + std::to_string(BLOCKS) + " blocks...\n" + std::to_string(BLOCKS) +
               " blocks: 0 skipped, " + std::to_string(BLOCKS) + " erased, 1 programmed, in T s\nPASSED\n";
    };
    const std::string defaultHolds = put(old_flash_bytes(FLASH_SIZE), DEFAULT_FIRST, written(DESIGN.built));
    return {
        Row("EncryptedBesidePlain").args({"write", "design.bit"}).file("design.bit", file_bytes(BIT, 0, secret))
            .before([] { return card_holding(0); })
            .prints(file_lines(BIT, 0, secret, IDCODE, secretFacts) + card_line() +
                    "*** Warning: design.bit is encrypted and the failsafe region's image is not: if the card's "
                    "FPGA holds no key, it cannot load this image and falls back to the failsafe image\n" +
                    written_lines(BIT))
            .regionAfter(secret.built),
        Row("EncryptedFailsafeBesidePlain").args({"+force", "+failsafe", "write", "design.bin"})
            .file("design.bin", secret.built).before([=] { return defaultHolds; })
            .prints(failsafeForced + file_lines(BIN, 0, secret, IDCODE, secretFacts) + card_line() +
                    "*** Warning: design.bin is encrypted and the default region's image is not: if the card's "
                    "FPGA holds no key, it cannot load this failsafe image and the card cannot boot at all\n" +
                    failsafe_written("design.bin"))
            .regionAfter(secret.built),
        Row("FailsafeRestartsWhereNoImageIs").args({"+force", "+failsafe", "write", "design.bin"})
            .file("design.bin", intoNothing.built).before([=] { return defaultHolds; })
            .prints(failsafeForced + "design.bin: sync word " + std::string(FORM_TEXTS[0]) + " at offset " +
                    hex(intoNothing.sync) + "; " + restart_facts(intoNothing, 0x500000, 0xa00000) + "\n" + card_line() +
                    "*** Warning: the failsafe image restarts at flash 0xa00000, 0x200000 into the "
                    "default region, which holds no sync word in the first 4096 bytes from there\n" +
                    failsafe_written("design.bin"))
            .regionAfter(intoNothing.built),
        Row("FailsafeRestartsBeyondTheFlash").args({"+force", "+failsafe", "write", "design.bin"})
            .file("design.bin", beyond.built).before([=] { return defaultHolds; })
            .prints(failsafeForced + "design.bin: sync word " + std::string(FORM_TEXTS[0]) + " at offset " +
                    hex(beyond.sync) + "; " + restart_facts(beyond, 0x800000, 0x1000000) + "\n" + card_line() +
                    "*** Warning: the failsafe image restarts at flash 0x1000000, beyond the flash of 0x1000000 "
                    "bytes\n" + failsafe_written("design.bin"))
            .regionAfter(beyond.built),
        // The failsafe image restarts at the default region's first byte,
        // which will hold the new image: no warning.
        Row("FailsafeRestartsIntoTheNewImage").args({"write", "design.bin"}).file("design.bin", DESIGN.built)
            .before([=] { return card_holding(0, intoDefault); })
            .prints(file_lines(BIN, 0) + card_line() + written_lines(BIN))
            .regionAfter(DESIGN.built),
        Row("DefaultImageRestarts").args({"write", "design.bin"}).file("design.bin", intoDefault.built)
            .before([] { return card_holding(0); })
            .prints("design.bin: sync word " + std::string(FORM_TEXTS[0]) + " at offset " + hex(intoDefault.sync) +
                    "; " + restart_facts(intoDefault, 0x400000, 0x800000) + "\n" + card_line() +
                    "*** Warning: the default region's image restarts the configuration (IPROG, at flash "
                    "0x800000), so the card does not stay in it\n" + written_lines(BIN))
            .regionAfter(intoDefault.built),
    };
}

// inspect over the generated files: each format in each form, a stream of
// several dies, compressed and encrypted, one that restarts, and the files
// write refuses.  No card is opened and the flash is unchanged.
std::vector<Row> inspect_rows()
{
    static const char* const FORMAT_NAMES[] = {"Bin", "Bit", "Mcs"};
    const std::string dieOfDesign = "  die 1 of 1: sync word at offset " + hex(DESIGN.sync) + ", ends at " +
                                    hex(DESIGN.length) + ", ID code " + hex32(IDCODE) + ", CRC register " +
                                    hex32(DESIGN.crcRegister) + ", not compressed, not encrypted\n";
    const std::string noIprog = "  no IPROG: the configuration ends with DESYNC\n";
    std::vector<Row> rows;
    for (int format = BIN; format <= MCS; format++) {
        for (unsigned form = 0; form < 4; form++) {
            const std::string name = FILE_NAMES[format];
            const std::string bytes = file_bytes((Format)format, form);
            const std::string image = gen_in_form(DESIGN.built, form);
            std::string lines = file_lines((Format)format, form);
            const std::string size = bytes_count((uint32_t)bytes.size());
            const std::string imageSize = bytes_count((uint32_t)image.size());
            const std::string what =
                format == BIN ? name + ": a raw image of " + size + " bytes\n"
                : format == BIT ? name + ": a bitstream file of " + size + " bytes, its image the " + imageSize +
                                      " bytes of its payload\n"
                                : name + ": Intel-hex text of " + size + " bytes, its image for the default region " +
                                      imageSize + " bytes\n";
            lines.insert(lines.find(name + ": sync word"), what);
            rows.push_back(Row(std::string("Inspect") + FORMAT_NAMES[format] + FORM_NAMES[form])
                               .args({"inspect", name}).file(name, bytes)
                               .before([] { return card_holding(0); })
                               .prints(lines + dieOfDesign + noIprog).cardOpened(false));
        }
    }
    std::vector<GenDesign> dies(3);
    for (size_t i = 0; i < dies.size(); i++) {
        dies[i].idcode = 0x04B31093u + (uint32_t)i * 0x1000u;
        dies[i].seed = (uint32_t)i + 1u;
        dies[i].frame_words = 50;
    }
    dies[1].compressed = true;
    dies[2].decryption = true;
    dies[2].iv = true;
    GenDies where;
    const std::string stream = gen_dies(dies, &where);
    const uint32_t streamCrc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), (const Bytef*)stream.data(), where.length);
    std::string dieLines;
    static const char* const KINDS[] = {"not compressed, not encrypted", "compressed, not encrypted",
                                        "not compressed, encrypted"};
    for (size_t i = 0; i < dies.size(); i++)
        dieLines += "  die " + std::to_string(i + 1) + " of 3: sync word at offset " + hex(where.syncs[i]) +
                    ", ends at " + hex(where.ends[i]) + ", ID code " + hex32(dies[i].idcode) + ", CRC register " +
                    hex32(where.crcs[i]) + ", " + KINDS[i] + "\n";
    rows.push_back(Row("InspectDiesCompressedEncrypted").args({"inspect", "dies.bin"}).file("dies.bin", stream)
                       .before([] { return card_holding(0); })
                       .prints("dies.bin: a raw image of " + bytes_count((uint32_t)stream.size()) + " bytes\n"
                               "dies.bin: sync word " + FORM_TEXTS[0] + " at offset " + hex(where.syncs[0]) +
                               "; ID codes " + hex32(dies[0].idcode) + " (checked), " + hex32(dies[1].idcode) + ", " +
                               hex32(dies[2].idcode) + ", length " + bytes_count(where.length) + ", CRC-32 " +
                               hex32(streamCrc) + ", CRC register " + hex32(where.crcs[0]) +
                               ", 3 dies, compressed, encrypted\n" + dieLines + noIprog)
                       .cardOpened(false));
    GenDesign golden = design_of(IDCODE);
    golden.iprog = true;
    const Design restarts = make_design(golden);
    rows.push_back(Row("InspectRestart").args({"inspect", "golden.bin"}).file("golden.bin", restarts.built)
                       .before([] { return card_holding(0); })
                       .prints("golden.bin: a raw image of " + bytes_count((uint32_t)restarts.built.size()) +
                               " bytes\ngolden.bin: sync word " + FORM_TEXTS[0] + " at offset " +
                               hex(restarts.sync) + "; " + identity_text(restarts, IDCODE) +
                               ", restarts from WBSTAR 0x400000 (flash 0x800000)\n  die 1 of 1: sync word at "
                               "offset " + hex(restarts.sync) + ", ends at " + hex(restarts.length) + ", ID code " +
                               hex32(IDCODE) + ", CRC register " + hex32(restarts.crcRegister) +
                               ", not compressed, not encrypted\n  IPROG at offset " + hex(restarts.length - 4) +
                               ": restarts from WBSTAR 0x400000, flash 0x800000\n")
                       .cardOpened(false));
    std::string badHeader = file_bytes(BIT, 0);
    badHeader[0x29] = 'x';
    rows.push_back(Row("InspectBitHeaderFault").args({"inspect", "design.bit"}).file("design.bit", badHeader)
                       .before([] { return card_holding(0); })
                       .prints("*** Refused: design.bit is a bitstream file whose header does not parse: the 'b' "
                               "field does not begin at offset 0x29\n")
                       .ends(4).cardOpened(false));
    rows.push_back(Row("InspectNoSyncWord").args({"inspect", "image.bin"}).file("image.bin", std::string(64, '\0'))
                       .before([] { return card_holding(0); })
                       .prints("image.bin: a raw image of 64 (0x40) bytes\n*** image.bin would be refused by the "
                               "sync word check: image.bin holds no sync word (AA 99 55 66, in any of its four byte "
                               "forms) in its first 4 KiB\n")
                       .ends(4).cardOpened(false));
    rows.push_back(Row("InspectMcsForTheOtherRegionOnly").args({"inspect", "design.mcs"})
                       .file("design.mcs", gen_mcs_file(DESIGN.built, FAILSAFE_FIRST))
                       .before([] { return card_holding(0); })
                       .prints("*** Refused: design.mcs holds data for the failsafe region only, none for the "
                               "default region\n")
                       .ends(4).cardOpened(false));
    rows.push_back(Row("InspectMissingFile").args({"inspect", "gone.bin"}).file("other.bin", DESIGN.built)
                       .before([] { return card_holding(0); })
                       .prints("*** Failed to load bitstream gone.bin: no such file (the path tried: {dir}/gone.bin)\n")
                       .ends(3).cardOpened(false));
    return rows;
}

class WarningRows : public ::testing::TestWithParam<Row> {};
TEST_P(WarningRows, Run)
{
    ScratchDir dir;
    run_row(dir, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Warnings, WarningRows, ::testing::ValuesIn(warning_rows()), row_name<Row>);

class InspectRows : public ::testing::TestWithParam<Row> {};
TEST_P(InspectRows, Run)
{
    ScratchDir dir;
    run_row(dir, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Inspect, InspectRows, ::testing::ValuesIn(inspect_rows()), row_name<Row>);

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

// info shows each region's form, sync word offset and identity from the
// headers: here a bit-reversed image that restarts from WBSTAR 0x400000,
// the default region's first byte, which holds the design as built; the
// CRC-32 only with +crc; read reports the bitstream's length beside the
// used length; +json carries the same.
TEST(BitstreamInfo, InfoAndReadShowTheIdentity)
{
    GenDesign golden = design_of(IDCODE);
    golden.iprog = true;
    golden.wbstar = 0x00400000u;
    golden.frame_words = 20;
    const Design goldenDesign = make_design(golden);
    const std::string flash = put(put(old_flash_bytes(FLASH_SIZE), FAILSAFE_FIRST,
                                      written(gen_in_form(goldenDesign.built, 1))),
                                  DEFAULT_FIRST, written(DESIGN.built));
    ScratchDir dir;
    write_file(dir.path("card0.bin"), flash);
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "+crc" : "headers only");
        const std::vector<std::string> words = crc ? std::vector<std::string>{"+crc", "info"}
                                                   : std::vector<std::string>{"info"};
        RunOutcome info = run_tool(dir.dir, words, base_settings(dir.dir));
        EXPECT_EQ(info.exitStatus, 0);
        const std::string failsafeLines = "Failsafe region 0x0 - 0x7fffff: 64 blocks, sync word " +
                                          std::string(FORM_TEXTS[1]) + " at offset " + hex(goldenDesign.sync) +
                                          "\n  bitstream: " + identity_text(goldenDesign, IDCODE, crc) +
                                          ", restarts from WBSTAR 0x400000 (flash 0x800000)\n"
                                          "  the failsafe image restarts at flash 0x800000, the default region: "
                                          "ID code " + hex32(IDCODE) + "\n";
        const std::string defaultLines = "Default region 0x800000 - 0xffffff: 64 blocks, sync word " +
                                         std::string(FORM_TEXTS[0]) + " at offset " + hex(DESIGN.sync) +
                                         "\n  bitstream: " + identity_text(DESIGN, IDCODE, crc) + "\n  0x800000";
        EXPECT_NE(as_printed(info.output).find(as_printed(failsafeLines)), std::string::npos) << info.output;
        EXPECT_NE(as_printed(info.output).find(as_printed(defaultLines)), std::string::npos) << info.output;
        EXPECT_EQ(info.output.find("Warning"), std::string::npos) << info.output;
        EXPECT_EQ(read_file(dir.path("card0.bin")), flash);
    }

    RunOutcome json = run_tool(dir.dir, {"+json", "info"}, base_settings(dir.dir));
    nlohmann::json doc = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.output;
    const nlohmann::json& failsafe = doc["regions"][0]["bitstream"];
    EXPECT_EQ(failsafe["form"], "bits_reversed");
    EXPECT_EQ(failsafe["sync_word_offset"], goldenDesign.sync);
    EXPECT_EQ(failsafe["identity"]["idcode"], IDCODE);
    EXPECT_EQ(failsafe["identity"]["iprog"], true);
    EXPECT_EQ(failsafe["identity"]["wbstar"], 0x00400000u);
    EXPECT_EQ(failsafe["identity"]["wbstar_flash_address"], 0x800000u);
    EXPECT_EQ(failsafe["identity"]["length"], goldenDesign.length);
    EXPECT_TRUE(failsafe["identity"]["crc32"].is_null());
    EXPECT_EQ(failsafe["identity"]["crc_register"], goldenDesign.crcRegister);
    EXPECT_EQ(failsafe["identity"]["die_count"], 1);
    EXPECT_EQ(failsafe["identity"]["compressed"], false);
    EXPECT_EQ(failsafe["identity"]["encrypted"], false);
    EXPECT_EQ(doc["regions"][0]["boot"]["flash_address"], 0x800000u);
    EXPECT_EQ(doc["regions"][0]["boot"]["region"], "default");
    EXPECT_EQ(doc["regions"][0]["boot"]["idcode"], IDCODE);
    EXPECT_TRUE(doc["regions"][0]["boot"]["warning"].is_null());
    EXPECT_EQ(doc["regions"][1]["boot"]["restarts"], false);
    EXPECT_EQ(doc["regions"][1]["bitstream"]["form"], "as_built");
    RunOutcome withCrc = run_tool(dir.dir, {"+json", "+crc", "info"}, base_settings(dir.dir));
    doc = nlohmann::json::parse(withCrc.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << withCrc.output;
    EXPECT_EQ(doc["regions"][0]["bitstream"]["identity"]["crc32"], goldenDesign.crc);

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

// info on a card whose boot chain is broken: the failsafe image restarts
// where the default region holds no sync word, and the default image
// restarts itself; two warnings, status 0, the flash unchanged.  Then a
// default region holding a stream of three dies, compressed and encrypted.
TEST(BitstreamInfo, InfoWarnsOnTheBootChainAndShowsEveryDie)
{
    GenDesign golden = design_of(IDCODE);
    golden.iprog = true;
    golden.wbstar = 0x00500000u;
    GenDesign again = design_of(IDCODE);
    again.iprog = true;
    const std::string broken = put(put(old_flash_bytes(FLASH_SIZE), FAILSAFE_FIRST,
                                       written(make_design(golden).built)),
                                   DEFAULT_FIRST, written(make_design(again).built));
    ScratchDir dir;
    write_file(dir.path("card0.bin"), broken);
    RunOutcome info = run_tool(dir.dir, {"info"}, base_settings(dir.dir));
    EXPECT_EQ(info.exitStatus, 0);
    EXPECT_NE(info.output.find(", restarts from WBSTAR 0x500000 (flash 0xa00000)\n*** Warning: the failsafe image "
                               "restarts at flash 0xa00000, 0x200000 into the default region, which holds no sync "
                               "word in the first 4096 bytes from there\n  0x0 - 0x7fffff"),
              std::string::npos) << info.output;
    EXPECT_NE(info.output.find(", restarts from WBSTAR 0x400000 (flash 0x800000)\n*** Warning: the default "
                               "region's image restarts the configuration (IPROG, at flash 0x800000), so the card "
                               "does not stay in it\n  0x800000 - 0xffffff"),
              std::string::npos) << info.output;
    EXPECT_EQ(read_file(dir.path("card0.bin")), broken);
    check_card_stats(dir.path("stats.txt"), true);
    RunOutcome json = run_tool(dir.dir, {"+json", "info"}, base_settings(dir.dir));
    nlohmann::json doc = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.output;
    EXPECT_EQ(doc["regions"][0]["boot"]["warning"], "no_sync_word");
    EXPECT_EQ(doc["regions"][0]["boot"]["flash_address"], 0xa00000u);
    EXPECT_EQ(doc["regions"][0]["boot"]["sync_word"], false);
    EXPECT_EQ(doc["regions"][1]["boot"]["warning"], "default_restarts");

    std::vector<GenDesign> dies(3);
    for (size_t i = 0; i < dies.size(); i++) {
        dies[i].idcode = 0x04B31093u + (uint32_t)i * 0x1000u;
        dies[i].seed = (uint32_t)i + 1u;
    }
    dies[1].compressed = true;
    dies[2].iv = true;
    GenDies where;
    const std::string stream = gen_dies(dies, &where);
    const std::string stacked = put(card_holding(0), DEFAULT_FIRST, written(stream));
    write_file(dir.path("card0.bin"), stacked);
    info = run_tool(dir.dir, {"info"}, base_settings(dir.dir));
    EXPECT_EQ(info.exitStatus, 0);
    EXPECT_NE(info.output.find("  bitstream: ID codes 0x04b31093 (checked), 0x04b32093, 0x04b33093, length " +
                               bytes_count(where.length) + ", CRC register " + hex32(where.crcs[0]) +
                               ", 3 dies, compressed, encrypted\n"),
              std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("Warning"), std::string::npos) << info.output;
    EXPECT_EQ(read_file(dir.path("card0.bin")), stacked);
    json = run_tool(dir.dir, {"+json", "info"}, base_settings(dir.dir));
    doc = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.output;
    const nlohmann::json& identity = doc["regions"][1]["bitstream"]["identity"];
    EXPECT_EQ(identity["die_count"], 3);
    ASSERT_EQ(identity["dies"].size(), 3u);
    EXPECT_EQ(identity["dies"][1]["idcode"], 0x04B32093u);
    EXPECT_EQ(identity["dies"][1]["compressed"], true);
    EXPECT_EQ(identity["dies"][2]["encrypted"], true);
    EXPECT_EQ(identity["compressed"], true);
    EXPECT_EQ(identity["encrypted"], true);
}

// inspect +json carries the file's facts in the fields and values of
// write's document for the same file.
TEST(BitstreamJson, InspectCarriesTheWritesFileFacts)
{
    ScratchDir dir;
    write_file(dir.path("card0.bin"), card_holding(0));
    for (int format = BIN; format <= MCS; format++) {
        SCOPED_TRACE(FILE_NAMES[format]);
        write_file(dir.path(FILE_NAMES[format]), file_bytes((Format)format, 0));
        RunOutcome inspect = run_tool(dir.dir, {"+json", "inspect", FILE_NAMES[format]}, base_settings(dir.dir));
        RunOutcome write = run_tool(dir.dir, {"+json", "+dryrun", "write", FILE_NAMES[format]},
                                    base_settings(dir.dir));
        const nlohmann::json a = nlohmann::json::parse(inspect.output, nullptr, false);
        const nlohmann::json b = nlohmann::json::parse(write.output, nullptr, false);
        ASSERT_FALSE(a.is_discarded() || b.is_discarded()) << inspect.output << write.output;
        EXPECT_EQ(a["exit_status"], 0);
        for (const char* pField : {"file", "file_format", "bit_header", "mcs", "bitstream", "image"})
            EXPECT_EQ(a.value(pField, nlohmann::json()), b.value(pField, nlohmann::json())) << pField;
    }
    EXPECT_EQ(read_file(dir.path("card0.bin")), card_holding(0));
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

// End-to-end runs of the built vkrflash against the simulated card: one
// table of rows, each with its image, words, card settings and faults, the
// exact expected output, the exit status and what the backing flash file
// must hold afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "expected.h"
#include "rows.h"
#include "runner.h"

namespace {

const uint32_t FLASH_SIZE = 0x1000000u;  // both regions, nothing more

struct Row : RowBuilder<Row> {
    // A row of vkrflash states its whole output (none when it gives no
    // text), and unless it says otherwise the run passes: the region holds
    // the image, then erased bytes.
    explicit Row(const char* pName) : RowBuilder(pName)
    {
        exactOutput = true;
        after = AFTER_WRITTEN;
    }
    Row& image(uint32_t size, const std::string& file = "image.bin")
    {
        hasImage = true;
        imageSize = size;
        imageFile = file;
        return *this;
    }
    // An image of size bytes, each of them value.
    Row& imageFilledWith(uint32_t size, uint8_t value)
    {
        image(size);
        fill = value;
        filled = true;
        return *this;
    }
    // The region holds the image, then erased bytes, but for the old bytes
    // of [start, start + bytes).
    Row& keepsOld(uint32_t start, uint32_t bytes)
    {
        oldKept.push_back({start, bytes});
        after = AFTER_OUTSIDE_ONLY;
        return *this;
    }
    Row& erasedBefore() { targetErased = true; return *this; }
    Row& flashOf(uint32_t bytes) { flashSize = bytes; return *this; }
    Row& nativeEntryOnly() { native = true; return *this; }
    // The image file is sparse: size bytes of which none is stored.
    Row& sparseImage(uint64_t size) { image(0); sparseSize = size; return *this; }
    // A FIFO named name, with no writer, in place of the image.
    Row& fifo(const std::string& file) { fifoName = file; return *this; }
    // Only for the build that runs unwrapped, with the reason for the others.
    Row& unwrappedOnly(const char* pReason) { unwrappedReason = pReason; return *this; }

    bool hasImage = false;
    uint32_t imageSize = 0;
    bool filled = false;
    uint8_t fill = 0;
    std::vector<std::pair<uint32_t, uint32_t>> oldKept;
    std::string imageFile;
    bool targetErased = false;
    uint32_t flashSize = FLASH_SIZE;
    bool native = false;
    uint64_t sparseSize = 0;
    std::string fifoName;
    const char* unwrappedReason = nullptr;
};

// The detail lines for bits of image words read as 0: (word address, mask).
std::string stuck_lines(uint32_t first, const std::vector<std::pair<uint32_t, uint16_t>>& stuck)
{
    std::string text;
    for (const auto& bits : stuck) {
        uint32_t offset = bits.first - first;
        uint8_t high = image_byte(offset);
        uint8_t low = image_byte(offset + 1);
        if (high & (bits.second >> 8))
            text += mismatch(high, (uint8_t)(high & ~(bits.second >> 8)), bits.first);
        if (low & bits.second)
            text += mismatch(low, (uint8_t)(low & ~bits.second), bits.first);
    }
    return text;
}

// The verify pass over a region whose first bytes read back as actual
// instead of the image, and the verdict: per block chunk its progress text,
// ten detail lines and then one line per further mismatch.
std::string failing_verify(uint32_t first, const std::string& image, const std::string& actual)
{
    std::string text = verify_line(first, (uint32_t)image.size());
    uint64_t errors = 0;
    uint32_t chunkStart = 0;
    while (chunkStart < image.size()) {
        uint32_t chunkEnd = (chunkStart / SIM_BLOCK + 1) * SIM_BLOCK;
        if (chunkEnd > image.size())
            chunkEnd = (uint32_t)image.size();
        text += hex(first + chunkStart) + "\r";
        unsigned inChunk = 0;
        for (uint32_t i = chunkStart; i < chunkEnd; i++) {
            if (image[i] == actual[i])
                continue;
            text += inChunk++ < 10 ? mismatch((uint8_t)image[i], (uint8_t)actual[i], (first + i) & ~1u)
                                   : "*** more errors\n";
            errors++;
        }
        chunkStart = chunkEnd;
    }
    return text + "*** FAILED with " + hex(errors) + " data error(s)\n";
}

// The image as programmed over bytes that were never erased: NOR
// programming only clears bits.
std::string programmed_over_old(uint32_t first, const std::string& image, uint32_t from)
{
    std::string actual = image;
    for (uint32_t i = from; i < image.size(); i++)
        actual[i] = (char)((uint8_t)image[i] & old_byte(first + i));
    return actual;
}


std::vector<Row> card_table();

// A mistyped card index names no card; it must never fall back to card 0.
void add_index_typo_rows(std::vector<Row>& rows)
{
    const std::pair<const char*, const char*> typos[] = {
        {"IndexWithoutNumber", "abc"},
        {"IndexBareHexPrefix", "0x"},
        {"IndexEmpty", ""},
        {"IndexBeyond32Bits", "4294967296"},
        {"IndexHexBeyond32Bits", "0x100000001"},
    };
    for (const auto& typo : typos) {
        rows.push_back(Row(typo.first).image(4096).args({"/index", typo.second, "image.bin"})
                           .set("VKRSIM_CARDS", "2")
                           .prints("*** Failed to open card with index -1: No such card\n")
                           .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false));
    }
}

// The longest message the argument library prints: 1022 characters and
// its line end.
std::string cut_message(const std::string& text)
{
    return text.substr(0, 1022) + "\n";
}

std::vector<Row> card_rows()
{
    std::vector<Row> rows = card_table();
    add_index_typo_rows(rows);
    return rows;
}

std::vector<Row> card_table()
{
    const std::vector<std::string> plain = {"image.bin"};
    const std::string refused = "*** This utility must be run on one of the following models:\n\n"
                                "\to VKR-41A\n\to VKR-41B\n";
    return {
        Row("HelpIsElevenLines").args({"/?"}).prints(HELP).ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
        Row("NoWordsAskForTheImage").args({})
            .prints("Too few parameters supplied. Use vkrflash /? to get help.\n")
            .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
        // A word after the image path would never be read: the run would
        // program the default region of card 0 whatever it asks for.
        Row("OptionAfterTheImageRefused").image(4096).args({"image.bin", "+failsafe"})
            .prints("Too many parameters supplied. Use vkrflash /? to get help.\n")
            .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
        Row("IndexAfterTheImageRefused").image(4096).args({"image.bin", "/index", "5"})
            .prints("Too many parameters supplied. Use vkrflash /? to get help.\n")
            .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
        Row("OpenFails").image(4096).args(plain).faults("open")
            .prints("*** Failed to open card with index 0: " + FAULT_TEXT + "\n")
            .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
        Row("NoSuchCard").image(4096).args({"/index", "2", "image.bin"}).set("VKRSIM_CARDS", "2")
            .prints("*** Failed to open card with index 2: No such card\n")
            .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
        Row("CardInfoFails").image(4096).args(plain).faults("cardinfo")
            .prints("*** Failed to get card info: " + FAULT_TEXT + "\n").ends(-1).leaves(AFTER_UNCHANGED),
        Row("MapFails").image(4096).args(plain).faults("map")
            .prints("*** Failed to map window: " + FAULT_TEXT + "\n").ends(-1).leaves(AFTER_UNCHANGED)
            .stat("accesses", 0),
        Row("FlashInfoFails").image(4096).args(plain).faults("flashinfo")
            .prints("*** Failed to get Flash information: " + FAULT_TEXT + "\n")
            .ends(-1).leaves(AFTER_UNCHANGED).stat("accesses", 0),
        // The loader asks for the card information a second time.
        Row("LoaderCardInfoFails").image(4096).args(plain).faults("cardinfo@2")
            .prints(report() + "*** Failed to load bitstream image.bin: " + FAULT_TEXT + "\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("Model256Refused").image(4096).args(plain).set("VKRSIM_MODEL", "256")
            .prints(refused).ends(-1).leaves(AFTER_UNCHANGED).stat("accesses", 0),
        Row("Model259Refused").image(4096).args(plain).set("VKRSIM_MODEL", "259")
            .prints(refused).ends(-1).leaves(AFTER_UNCHANGED).stat("accesses", 0),
        Row("Model0x102Accepted").image(4096).args(plain).set("VKRSIM_MODEL", "0x102")
            .prints(report() + passing_run(DEFAULT_FIRST, 4096)),
        // Card 0 would be refused, so only the second card can pass.
        Row("IndexSelectsSecondCard").image(4096).args({"/index", "0x1", "image.bin"})
            .set("VKRSIM_CARDS", "2").set("VKRSIM_MODEL", "0x100,0x102")
            .set("VKRSIM_FLASH", path_list("card0.bin", "flash.bin"))
            .prints(report() + passing_run(DEFAULT_FIRST, 4096)),
        Row("BuildDateFieldsInHex").args({"missing.bin"})
            .set("VKRSIM_BUILD_DATE", "0x24031999").set("VKRSIM_BUILD_TIME", "0x0959307f")
            .prints(report("Current bridge build date: 24/03/1999 09:59:30 (0x24031999_0959307f)\n",
                           "Flash type is VKRSIM 512Mbit, 16384(0x4000) kiB\n") +
                    "*** Failed to load bitstream missing.bin: Could not open file\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("FlashSizeInKiB").args({"missing.bin"}).flashOf(0x4000000).set("VKRSIM_FLASH_NAME", "Big part")
            .prints(report("Current bridge build date: 12/18/2026 11:30:00 (0x12182026_11300000)\n",
                           "Flash type is Big part, 65536(0x10000) kiB\n") +
                    "*** Failed to load bitstream missing.bin: Could not open file\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("MalformedSettingNamed").image(4096).args(plain).set("VKRSIM_BLOCK_SIZE", "lots")
            .prints("*** Failed to open card with index 0: VKRSIM_BLOCK_SIZE is not a number: lots\n")
            .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
        // A byte that is not valid text in the locale still names the file
        // it was typed for, and a message shows it as that byte.
        Row("UndecodableByteInPath").image(4096, "img\xff.bin").args({"img\xff.bin"})
            .prints(report() + passing_run(DEFAULT_FIRST, 4096)).nativeEntryOnly(),
        Row("UndecodableByteInMissingPath").args({"\xff.bin"})
            .prints(report() + "*** Failed to load bitstream <0xff>.bin: Could not open file\n")
            .ends(-1).leaves(AFTER_UNCHANGED).nativeEntryOnly(),
        // A carriage return in a word would overwrite the line on a console.
        Row("ControlCharacterInOption").args({"/in\rdex", "1", "image.bin"})
            .prints("Unknown option: /in<U+000D>dex\n").ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
        Row("ControlCharacterInPath").args({"miss\ring\x1b.bin"})
            .prints(report() + "*** Failed to load bitstream miss<U+000D>ing<U+001B>.bin: Could not open file\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("CutMessageKeepsItsLineEnd").args({"/" + std::string(1100, 'x'), "image.bin"})
            .prints(cut_message("Unknown option: /" + std::string(1100, 'x')))
            .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
    };
}

// An erase slower than the poll bound: each erase that gives up leaves the
// device busy, so the next block's commands are refused (the closing
// commands and the next six: eight refusals) and that block, never erased,
// reads as ready once the slow erase ends.  Every second block keeps its
// old bytes; the verify pass, which reads only the image, cannot see them.
Row slow_erase_row()
{
    const uint32_t first = DEFAULT_FIRST;
    const uint32_t length = 70000;
    const unsigned blocks = REGION_SIZE / SIM_BLOCK;
    std::string erasing = erase_line(first);
    for (unsigned i = 0; i < blocks; i++) {
        uint32_t address = first + i * SIM_BLOCK;
        erasing += hex(address) + "\r";
        if (i % 2 == 0) {
            char line[64];
            snprintf(line, sizeof(line), "Block erase failed at 0x%08x, status 0x00\n", address);
            erasing += line;
        }
    }
    Row row("EraseSlowerThanThePollBound");
    row.image(length).args({"image.bin"}).set("VKRSIM_ERASE_US", "9000000")
        .prints(report() + erasing + program_line(first, length) + block_steps(first, length) +
                verify_line(first, length) + block_steps(first, length) +
                "*** FAILED: the erase of 0x1f block(s) beyond the image failed\n")
        .ends(-1).stat("erases", blocks / 2).misuses(8 * blocks / 2);
    for (unsigned i = 1; i < blocks; i += 2)
        row.keepsOld(first + i * SIM_BLOCK, SIM_BLOCK);
    return row;
}

std::vector<Row> pass_rows()
{
    const std::vector<std::string> plain = {"image.bin"};
    const std::vector<std::string> failsafe = {"+failsafe", "image.bin"};
    const uint32_t first = DEFAULT_FIRST;
    const std::vector<std::pair<uint32_t, uint16_t>> stuck = {
        {0x800010, 0x8000}, {0x800100, 0x0001}, {0x800400, 0x0100}};
    return {
        Row("DefaultRegion").image(4096).args(plain).prints(report() + passing_run(first, 4096)),
        Row("FailsafeRegion").image(4096).args(failsafe).prints(report() + passing_run(FAILSAFE_FIRST, 4096)),
        Row("EmptyImageDefault").image(0).args(plain)
            .prints(report() + erase_pass(first) + "Programming Flash 0x800000 - 0x7fffff...\n"
                    "Verifying Flash 0x800000 - 0x7fffff...\n" + PASSED),
        Row("EmptyImageFailsafe").image(0).args(failsafe)
            .prints(report() + erase_pass(FAILSAFE_FIRST) + "Programming Flash 0x0 - 0xffffffff...\n"
                    "Verifying Flash 0x0 - 0xffffffff...\n" + PASSED),
        // The last byte is not 0xFF, so it verifies only if it was written.
        Row("OddLengthImage").image(4097).args(plain).prints(report() + passing_run(first, 4097)),
        Row("BlockAndAHalfInTwoChunks").image(0x30000).args(plain)
            .prints(report() + erase_pass(first) + "Programming Flash 0x800000 - 0x82ffff...\n"
                    "0x800000\r0x820000\r" "Verifying Flash 0x800000 - 0x82ffff...\n"
                    "0x800000\r0x820000\r" + PASSED),
        // A record that starts below the region, or reaches past its end,
        // would have a pass act on the other region: refused before the
        // first erase.
        Row("BlockRecordBelowRegion").image(SIM_BLOCK + 0x10).args(plain).erasedBefore()
            .faults("blockrecord@0x800000=0x7e0000:0x40000")
            .prints(report() + erase_line(first) +
                    "*** Invalid Flash block information for location 0x800000: start 0x7e0000, size 0x40000\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("FourGiBBlockRecord").image(4096).args(plain)
            .faults("blockrecord@0x800000=0x800000:0x100000000")
            .prints(report() + erase_line(first) +
                    "*** Invalid Flash block information for location 0x800000: start 0x800000, size 0x100000000\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("ThreeStuckBits").image(4096).args(plain)
            .faults("stuck@0x800010=0x8000,stuck@0x800100=0x1,stuck@0x800400=0x100")
            .prints(report() + erase_pass(first) + program_line(first, 4096) + "0x800000\r" +
                    verify_line(first, 4096) + "0x800000\r" + stuck_lines(first, stuck) +
                    "*** FAILED with 0x3 data error(s)\n")
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        // 64 queries in the erase pass; the 66th is the program pass's second.
        Row("BlockQueryFailsInProgramPass").image(0x30000).args(plain).faults("blockinfo@66")
            .prints(report() + erase_pass(first) + program_line(first, 0x30000) + "0x800000\r" +
                    "*** Failed to get Flash block information for location 0x820000: " + FAULT_TEXT + "\n")
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        // The failed block keeps its old bytes; programming over them
        // clears bits only, which the verify pass counts.
        Row("EraseFailureShowsInVerify").image(SIM_BLOCK + 64).args(plain).faults("erase@0x820000=0xa0")
            .prints(report() + erase_line(first) + "0x800000\r0x820000\r" +
                    "Block erase failed at 0x00820000, status 0xa0\n" + progress(0x840000, SIM_BLOCK, 62) +
                    program_line(first, SIM_BLOCK + 64) + "0x800000\r0x820000\r" +
                    failing_verify(first, make_image(SIM_BLOCK + 64),
                                   programmed_over_old(first, make_image(SIM_BLOCK + 64), SIM_BLOCK)))
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        // The failing buffered sequence writes nothing, and nothing after it
        // in that block is written: the bytes stay erased.
        Row("ProgramFailureShowsInVerify").image(64).args(plain).faults("program@0x800010=0x90")
            .prints(report() + erase_pass(first) + program_line(first, 64) + "0x800000\r" +
                    "*** Buffered write failed, Flash status 0x90\n" +
                    failing_verify(first, make_image(64), std::string(64, '\xff')))
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        // Both bounded polls give up; the block keeps its old bytes.
        Row("BlockNeverReady").image(4).args(plain).faults("busy@0x800000")
            .prints(report() + erase_line(first) + "0x800000\r" +
                    "Block erase failed at 0x00800000, status 0x00\n" + progress(0x820000, SIM_BLOCK, 63) +
                    program_line(first, 4) + "0x800000\r" +
                    "*** Buffered write timed out waiting for the write buffer, Flash status 0x00\n" +
                    failing_verify(first, make_image(4), programmed_over_old(first, std::string(4, '\xff'), 0)))
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        // One stuck bit: a single data error fails the run as surely as many.
        Row("OneDataError").imageFilledWith(4096, 0xAA).args(plain).faults("stuck@0x800010=0x8000")
            .prints(report() + erase_pass(first) + program_line(first, 4096) + "0x800000\r" +
                    verify_line(first, 4096) + "0x800000\r" + mismatch(0xAA, 0x2A, 0x800010) +
                    "*** FAILED with 0x1 data error(s)\n")
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        // The verify pass reads only the image: a failed erase beyond it
        // would leave old bytes in the region under a clean verify.
        Row("EraseFailureBeyondTheImage").image(70000).args(plain).faults("erase@0x900000=0xa0")
            .prints(report() + erase_line(first) + progress(first, SIM_BLOCK, 9) +
                    "Block erase failed at 0x00900000, status 0xa0\n" + progress(0x920000, SIM_BLOCK, 55) +
                    program_line(first, 70000) + block_steps(first, 70000) + verify_line(first, 70000) +
                    block_steps(first, 70000) + "*** FAILED: the erase of 0x1 block(s) beyond the image failed\n")
            .ends(-1).keepsOld(0x900000, SIM_BLOCK),
        // Both lines when the image's own bytes fail too.
        Row("DataErrorsAndEraseFailureBeyondTheImage").imageFilledWith(4096, 0xAA).args(plain)
            .faults("stuck@0x800010=0x8000,erase@0xfe0000=0xa0")
            .prints(report() + erase_line(first) + progress(first, SIM_BLOCK, 64) +
                    "Block erase failed at 0x00fe0000, status 0xa0\n" + program_line(first, 4096) + "0x800000\r" +
                    verify_line(first, 4096) + "0x800000\r" + mismatch(0xAA, 0x2A, 0x800010) +
                    "*** FAILED with 0x1 data error(s)\n"
                    "*** FAILED: the erase of 0x1 block(s) beyond the image failed\n")
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        slow_erase_row(),
        Row("MissingImageFile").args({"missing.bin"})
            .prints(report() + "*** Failed to load bitstream missing.bin: Could not open file\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        // Programmed on, it would run into the default region's first bytes.
        // The largest image that fits, in the region next to the other one.
        Row("WholeRegionImage").image(REGION_SIZE).args(failsafe)
            .prints(report() + passing_run(FAILSAFE_FIRST, REGION_SIZE)),
        // A record whose end passes 2^64 would carry the erase pass round
        // into the failsafe region.
        Row("BlockRecordPastTwoToThe64").image(4096).args(plain)
            .faults("blockrecord@0x800000=0x0:0xffffffffffffffff")
            .prints(report() + erase_line(first) +
                    "*** Invalid Flash block information for location 0x800000: start 0x0, size 0xffffffffffffffff\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("OversizeImageRefused").image(REGION_SIZE + 2).args(failsafe)
            .prints(report() + "*** Image of 8388610 bytes does not fit the 8388608-byte region\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("BlockRecordOfSizeZero").image(4096).args(plain).faults("blockrecord@0x800000=0x800000:0")
            .prints(report() + erase_line(first) +
                    "*** Invalid Flash block information for location 0x800000: start 0x800000, size 0x0\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("BlockRecordAboveAddress").image(4096).args(plain).faults("blockrecord@0x820000=0x840000:0x20000")
            .prints(report() + erase_line(first) + "0x800000\r" +
                    "*** Invalid Flash block information for location 0x820000: start 0x840000, size 0x20000\n")
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        Row("BlockRecordEndingAtAddress").image(4096).args(plain).faults("blockrecord@0x800000=0x7e0000:0x20000")
            .prints(report() + erase_line(first) +
                    "*** Invalid Flash block information for location 0x800000: start 0x7e0000, size 0x20000\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("NonAsciiPath").image(4096, "bild-\xc3\xa4\xc3\x9f\xe2\x82\xac.bin").args({"bild-\xc3\xa4\xc3\x9f\xe2\x82\xac.bin"})
            .prints(report() + passing_run(first, 4096)),
        // Blocks as large as the flash: erasing the first one would wipe
        // the other region too.
        Row("SixteenMiBBlockDefault").image(4096).args(plain).set("VKRSIM_BLOCK_SIZE", "0x1000000")
            .prints(report() + erase_line(first) +
                    "*** Invalid Flash block information for location 0x800000: start 0x0, size 0x1000000\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("SixteenMiBBlockFailsafe").image(4096).args(failsafe).set("VKRSIM_BLOCK_SIZE", "0x1000000")
            .prints(report() + erase_line(FAILSAFE_FIRST) +
                    "*** Invalid Flash block information for location 0x0: start 0x0, size 0x1000000\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("SixtyFourMiBBlock").image(4096).args(plain).flashOf(0x4000000)
            .set("VKRSIM_BLOCK_SIZE", "0x4000000")
            .prints(report("Current bridge build date: 12/18/2026 11:30:00 (0x12182026_11300000)\n",
                           "Flash type is VKRSIM 512Mbit, 65536(0x10000) kiB\n") + erase_line(first) +
                    "*** Invalid Flash block information for location 0x800000: start 0x0, size 0x4000000\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        // The bus drops address bit 0: an odd record would shift the image
        // by a byte where the verify cannot see it.
        Row("OddBlockRecordSize").image(4096).args(plain).faults("blockrecord@0x800000=0x800000:0x1")
            .prints(report() + erase_line(first) +
                    "*** Invalid Flash block information for location 0x800000: start 0x800000, size 0x1\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("OddBlockRecordStart").image(4096).args(plain).faults("blockrecord@0x820000=0x81ffff:0x20002")
            .prints(report() + erase_line(first) + "0x800000\r" +
                    "*** Invalid Flash block information for location 0x820000: start 0x81ffff, size 0x20002\n")
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY),
        // Files that are not plain files, or whose bytes do not end where
        // their size says, are refused before the flash is touched.
        Row("DeviceFileRefused").args({"/", "/dev/zero"})
            .prints(report() + "*** Failed to load bitstream /dev/zero: Could not read file\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("FileLongerThanItsSizeRefused").args({"/", "/proc/self/status"})
            .prints(report() + "*** Failed to load bitstream /proc/self/status: Could not read file\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("FifoRefusedWithoutWaiting").fifo("image.fifo").args({"image.fifo"})
            .prints(report() + "*** Failed to load bitstream image.fifo: Could not read file\n")
            .ends(-1).leaves(AFTER_UNCHANGED)
            .unwrappedOnly("wine opens a FIFO blocking, and its file layer waits for a writer"),
        Row("DirectoryRefused").args({"."})
            .prints(report() + "*** Failed to load bitstream .: Could not read file\n")
            .ends(-1).leaves(AFTER_UNCHANGED)
            .unwrappedOnly("a directory does not open as a file on Windows: that is the open failure"),
        // Refused by its size alone: nothing of it is read.
        Row("OversizeSparseImageRefused").sparseImage(0xFFFFFFFFull).args(plain)
            .prints(report() + "*** Image of 4294967295 bytes does not fit the 8388608-byte region\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("ImageBeyond32BitsRefused").sparseImage(0x140000000ull).args(plain)
            .prints(report() + "*** Image of 5368709120 bytes does not fit the 8388608-byte region\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
        Row("NonAsciiMissingPath").args({"f\xc3\xbcr-\xe2\x82\xac.bin"})
            .prints(report() + "*** Failed to load bitstream f\xc3\xbcr-\xe2\x82\xac.bin: Could not open file\n")
            .ends(-1).leaves(AFTER_UNCHANGED),
    };
}

// Flash with parameter blocks: the passes ask for the block at every step,
// so on a bottom part the failsafe region is worked in four 32 KiB steps and
// then in 128 KiB ones, and on a top part the small blocks at the end of
// the default region are four steps of their own.  A top part larger than
// both regions keeps its small blocks out of them.
void add_parameter_block_rows(std::vector<Row>& rows)
{
    const uint32_t length = 0x30001;  // the four parameter blocks and half a main block
    const std::string steps = progress(0x0, 0x8000, 4) + "0x20000\r";
    rows.push_back(Row("BottomPartFailsafe").image(length).args({"+failsafe", "image.bin"})
                       .set("VKRSIM_ERASE_REGIONS", "4x0x8000,127x0x20000")
                       .prints(report() + erase_line(FAILSAFE_FIRST) + progress(0x0, 0x8000, 4) +
                               progress(0x20000, SIM_BLOCK, 63) + program_line(FAILSAFE_FIRST, length) + steps +
                               verify_line(FAILSAFE_FIRST, length) + steps + PASSED)
                       .stat("erases", 4 + 63));
    rows.push_back(Row("BottomPartDefault").image(length).args({"image.bin"})
                       .set("VKRSIM_ERASE_REGIONS", "4x0x8000,127x0x20000")
                       .prints(report() + passing_run(DEFAULT_FIRST, length)).stat("erases", 64));
    rows.push_back(Row("TopPartDefaultEndsInSmallBlocks").image(length).args({"image.bin"})
                       .set("VKRSIM_ERASE_REGIONS", "127x0x20000,4x0x8000")
                       .prints(report() + erase_line(DEFAULT_FIRST) + progress(DEFAULT_FIRST, SIM_BLOCK, 63) +
                               progress(0xfe0000, 0x8000, 4) + program_line(DEFAULT_FIRST, length) +
                               block_steps(DEFAULT_FIRST, length) + verify_line(DEFAULT_FIRST, length) +
                               block_steps(DEFAULT_FIRST, length) + PASSED)
                       .stat("erases", 63 + 4));
    rows.push_back(Row("TopPartSmallBlocksOutsideTheRegions").image(length).args({"image.bin"})
                       .flashOf(0x2000000).set("VKRSIM_ERASE_REGIONS", "255x0x20000,4x0x8000")
                       .prints(report("Current bridge build date: 12/18/2026 11:30:00 (0x12182026_11300000)\n",
                                      "Flash type is VKRSIM 512Mbit, 32768(0x8000) kiB\n") +
                               passing_run(DEFAULT_FIRST, length))
                       .stat("erases", 64));
}

// The same odd-length image over blocks of each size the card can have: the
// passes step by the block records, so every chunk boundary moves.
std::vector<Row> geometry_rows()
{
    const std::vector<std::string> plain = {"image.bin"};
    const uint32_t length = 0x30001;
    std::vector<Row> rows;
    for (uint32_t block : {0x800u, 0x10000u, 0x20000u, 0x40000u}) {
        rows.push_back(Row(("Blocks" + std::to_string(block / 1024) + "KiB").c_str())
                           .image(length).args(plain).set("VKRSIM_BLOCK_SIZE", hex(block))
                           .prints(report() + passing_run(DEFAULT_FIRST, length, block))
                           .stat("erases", REGION_SIZE / block));
    }
    add_parameter_block_rows(rows);
    return rows;
}

// The device's own features: on the modelled clock with the default
// times, the tool's waits hold and nothing is misused; and a backing file
// that cannot lie: a write-through that fails (the disk full at the last
// program of the image) ends the run failing, never PASSED.
std::vector<Row> device_rows()
{
    const std::vector<std::string> plain = {"image.bin"};
    const uint32_t first = DEFAULT_FIRST;
    return {
        Row("DefaultTimesOnTheClock").image(4096).args(plain).set("VKRSIM_ERASE_US", "800000")
            .prints(report() + passing_run(first, 4096))
            .stat("busy_erase_us", 64 * 800000).stat("busy_program_us", 4 * 900),
        // 64 erases are writes 1 to 64; the four programs of 4 KiB follow.
        Row("LastWriteThroughFails").image(4096).args(plain).faults("writefail@68")
            .prints(report() + erase_pass(first) + program_line(first, 4096) + "0x800000\r" +
                    "*** Buffered write failed, Flash status 0x90\n" + verify_line(first, 4096) +
                    "*** Failed to get Flash block information for location 0x800000: "
                    "VKRSIM_FLASH file flash.bin could not be written at 0x800c00: No space left on device\n")
            .ends(-1).leaves(AFTER_OUTSIDE_ONLY).stat("file_errors", 1),
        Row("StateFileInAMissingFolder").image(4096).args(plain).set("VKRSIM_STATE", "missing/state.bin")
            .prints("*** Failed to open card with index 0: VKRSIM_STATE file missing/state.bin could not be created: "
                    "No such file or directory\n")
            .ends(-1).leaves(AFTER_UNCHANGED).cardOpened(false),
    };
}

// Runs rows in a scratch directory: image.bin and the backing file are
// made first, the run's paths are relative to the directory.
class E2eRun : public ::testing::Test {
protected:
    void prepare(uint32_t flashSize, uint32_t target, bool targetErased)
    {
        before_ = old_flash_bytes(flashSize);
        if (targetErased)
            before_.replace(target, REGION_SIZE, REGION_SIZE, '\xff');
        write_file(dir_.path("flash.bin"), before_);
    }

    // The default region's flash with old bytes, and image.bin of length
    // bytes; returns the image.
    std::string given_image(uint32_t length)
    {
        prepare(FLASH_SIZE, DEFAULT_FIRST, false);
        std::string image = make_image(length);
        write_file(dir_.path("image.bin"), image);
        return image;
    }

    Settings settings_for(const Row& row, uint32_t flashSize) const
    {
        Settings settings = {{"VKRSIM_FLASH", "flash.bin"},
                             {"VKRSIM_FLASH_SIZE", hex(flashSize)},
                             {"VKRSIM_STATS", "stats.txt"}};
        return with_settings(settings, row.settings);
    }

    // Everything outside the row's region is as before; inside, what the
    // row says.
    void check_flash(const Row& row, const std::string& image)
    {
        check_flash_file(read_file(dir_.path("flash.bin")), before_, row.region(), row.after, image);
    }

    // vkrflash opens its one card once.
    void check_stats(const Row& row)
    {
        std::map<std::string, uint64_t> stats = check_row_stats(row, dir_.path("stats.txt"));
        if (row.opened) {
            EXPECT_EQ(stats["opens"], 1u);
        }
    }

    void run_row(const Row& row)
    {
        if (row.native && runs_wrapped())
            GTEST_SKIP() << "the argument conversion belongs to the native entry point";
        if (row.unwrappedReason != nullptr && runs_wrapped())
            GTEST_SKIP() << row.unwrappedReason;
        prepare(row.flashSize, row.region(), row.targetErased);
        std::string image;
        if (row.sparseSize != 0) {
            write_file(dir_.path(row.imageFile), "");
            ASSERT_EQ(truncate(dir_.path(row.imageFile).c_str(), (off_t)row.sparseSize), 0);
        } else if (row.hasImage) {
            image = row.filled ? std::string(row.imageSize, (char)row.fill) : make_image(row.imageSize);
            write_file(dir_.path(row.imageFile), image);
        }
        if (!row.fifoName.empty()) {
            ASSERT_EQ(mkfifo(dir_.path(row.fifoName).c_str(), 0600), 0);
        }

        RunOutcome outcome = run_tool(dir_.dir, row.words, settings_for(row, row.flashSize));
        check_row_output(row, outcome.output, outcome);
        check_flash(row, image);
        if (!row.oldKept.empty())
            check_old_kept(row, image);
        check_stats(row);
    }

    // The region as a row that keeps old blocks says: the image, erased
    // bytes, and the old bytes of each kept range.
    void check_old_kept(const Row& row, const std::string& image)
    {
        const uint32_t first = row.region();
        std::string expected = image + std::string(REGION_SIZE - image.size(), '\xff');
        for (const auto& range : row.oldKept)
            expected.replace(range.first - first, range.second, before_, range.first, range.second);
        std::string after = read_file(dir_.path("flash.bin"));
        EXPECT_TRUE(after.compare(first, REGION_SIZE, expected) == 0) << "the region does not hold what the row says";
    }

    ScratchDir dir_;
    std::string before_;
};

class Rows : public E2eRun, public ::testing::WithParamInterface<Row> {};

TEST_P(Rows, Run) { run_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Card, Rows, ::testing::ValuesIn(card_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Passes, Rows, ::testing::ValuesIn(pass_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Geometry, Rows, ::testing::ValuesIn(geometry_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Device, Rows, ::testing::ValuesIn(device_rows()), row_name<Row>);

// A run killed in its program pass leaves the region half written; the next
// run erases it again and passes.  The killed run held the card's lock: it
// went with the process, so the next run is not refused.
TEST_F(E2eRun, RunAgainAfterInterruptedRun)
{
    const uint32_t length = 0x100000;
    std::string image = given_image(length);
    Row row("Interrupted");
    Settings settings = settings_for(row, FLASH_SIZE);

    std::string marker = as_printed(program_line(DEFAULT_FIRST, length) + "0x800000\r0x820000\r");
    RunOutcome killed = run_tool(dir_.dir, {"image.bin"}, settings, marker);
    EXPECT_TRUE(killed.killed);
    EXPECT_EQ(killed.exitStatus, -1) << "the run ended before it could be interrupted";
    // The progress text of the second block comes after the first block was
    // programmed, and the flash file already holds it.
    std::string half = read_file(dir_.path("flash.bin"));
    EXPECT_TRUE(half.compare(DEFAULT_FIRST, SIM_BLOCK, image, 0, SIM_BLOCK) == 0)
        << "the first block was programmed but did not reach the flash file";

    RunOutcome again = run_tool(dir_.dir, {"image.bin"}, settings);
    EXPECT_EQ(again.output, as_printed(report() + passing_run(DEFAULT_FIRST, length)));
    EXPECT_EQ(again.exitStatus, 0);
    check_flash(row.leaves(AFTER_WRITTEN), image);
}

// The trace lines of the simulated card's window accesses.
std::vector<std::string> trace_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string text = read_file(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A write of the 16-bit FLASH_DATA register: one flash write cycle's word.
bool is_data_write(const std::string& line) { return line.rfind("W16 048 ", 0) == 0; }

unsigned long line_value(const std::string& line) { return strtoul(line.c_str() + 8, nullptr, 16); }

// How the trace of an interrupted run must end: the device was left after
// a whole sequence, its status read as ready, then clear status and read
// array, each write cycle complete.  Returns the number of erase setups.
unsigned check_trace_ends_whole(const std::string& path)
{
    std::vector<std::string> lines = trace_lines(path);
    std::vector<size_t> writes;
    unsigned eraseSetups = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!is_data_write(lines[i]))
            continue;
        writes.push_back(i);
        eraseSetups += line_value(lines[i]) == 0x20;
    }
    EXPECT_GE(writes.size(), 2u);
    if (writes.size() < 2)
        return 0;
    size_t clear = writes[writes.size() - 2];
    size_t readArray = writes.back();
    EXPECT_EQ(line_value(lines[clear]), 0x50u) << "the last sequence does not clear the status";
    EXPECT_EQ(line_value(lines[readArray]), 0xFFu) << "the last sequence does not return to read array";
    // The data read-back, then five FLASH_CTRL writes, each read back.
    EXPECT_EQ(lines.size() - readArray - 1, 11u) << "the last write cycle is cut short";
    // The status read of the wait before them: a FLASH_DATA read that is
    // not the read-back of a write.
    for (size_t i = clear; i-- > 0;) {
        if (lines[i].rfind("R16 048 ", 0) == 0 && !is_data_write(lines[i - 1])) {
            EXPECT_NE(line_value(lines[i]) & 0x80u, 0u) << "the device was still busy: " << lines[i];
            break;
        }
    }
    return eraseSetups;
}

// The signals that request an interruption.  Under wine only SIGINT
// arrives as a console event (Ctrl-C); SIGTERM and SIGHUP end a Windows
// program there at once, as a closed console window cannot be shown.
std::vector<int> interruption_signals()
{
    if (runs_wrapped())
        return {SIGINT};
    return {SIGINT, SIGTERM, SIGHUP};
}

// An interruption request lets the block in progress finish its erase (its
// wait for the device included) and its closing commands, then stops with
// one line; the next run passes.  Many busy polls make the wait long, so
// that the signal lands inside it.
TEST_F(E2eRun, InterruptionFinishesTheSequenceInProgress)
{
    for (int signalNumber : interruption_signals()) {
        SCOPED_TRACE("signal " + std::to_string(signalNumber));
        std::string image = given_image(4096);
        Row row("Interrupted");
        Settings settings = settings_for(row.set("VKRSIM_BUSY_POLLS", "20000").set("VKRSIM_TRACE", "trace.txt"),
                                         FLASH_SIZE);

        RunControl control;
        control.marker = as_printed(erase_line(DEFAULT_FIRST) + "0x800000\r");
        control.signalNumber = signalNumber;
        RunOutcome stopped = run_tool(dir_.dir, {"image.bin"}, settings, control);
        EXPECT_TRUE(stopped.killed);
        EXPECT_EQ(stopped.signalNumber, 0);
        EXPECT_EQ(stopped.exitStatus, exit_status_of(-1));

        // Everything up to the block at which it stopped, then the line.
        unsigned erased = check_trace_ends_whole(dir_.path("trace.txt"));
        ASSERT_GE(erased, 1u);
        uint64_t next = DEFAULT_FIRST + (uint64_t)erased * SIM_BLOCK;
        EXPECT_EQ(stopped.output, as_printed(report() + erase_line(DEFAULT_FIRST) +
                                             progress(DEFAULT_FIRST, SIM_BLOCK, erased) + "*** Interrupted before erasing " +
                                             hex(next) + ": region 0x800000 - 0xffffff is incomplete\n"));
        check_flash(row.leaves(AFTER_OUTSIDE_ONLY), image);
        check_stats(row);

        Row again("Again");
        RunOutcome rerun = run_tool(dir_.dir, {"image.bin"}, settings_for(again, FLASH_SIZE));
        EXPECT_EQ(rerun.output, as_printed(report() + passing_run(DEFAULT_FIRST, 4096)));
        EXPECT_EQ(rerun.exitStatus, 0);
        check_flash(again, image);
        check_stats(again);
    }
}

// Stopped in the program pass, the run leaves whole blocks: every block
// before the one it names holds the image, every block from there on is
// still erased; nothing is half programmed.
TEST_F(E2eRun, InterruptionInTheProgramPassLeavesWholeBlocks)
{
    const uint32_t length = 8 * SIM_BLOCK;
    std::string image = given_image(length);
    Row row("InterruptedProgramming");
    Settings settings = settings_for(row.set("VKRSIM_BUSY_POLLS", "5000"), FLASH_SIZE);
    RunControl control;
    control.marker = as_printed(program_line(DEFAULT_FIRST, length) + "0x800000\r");
    control.signalNumber = SIGINT;
    RunOutcome stopped = run_tool(dir_.dir, {"image.bin"}, settings, control);
    EXPECT_TRUE(stopped.killed);
    EXPECT_EQ(stopped.exitStatus, exit_status_of(-1));

    const std::string head = as_printed(report() + erase_pass(DEFAULT_FIRST) + program_line(DEFAULT_FIRST, length));
    ASSERT_EQ(stopped.output.compare(0, head.size(), head), 0) << stopped.output;
    const std::string mark = "*** Interrupted before programming 0x";
    size_t at = stopped.output.find(mark);
    ASSERT_NE(at, std::string::npos) << stopped.output;
    uint32_t next = (uint32_t)strtoul(stopped.output.c_str() + at + mark.size(), nullptr, 16);
    ASSERT_GT(next, DEFAULT_FIRST);
    ASSERT_LT(next, DEFAULT_FIRST + length);
    unsigned programmed = (next - DEFAULT_FIRST) / SIM_BLOCK;
    EXPECT_EQ(next, DEFAULT_FIRST + programmed * SIM_BLOCK) << "stopped inside a block";
    EXPECT_EQ(stopped.output.substr(head.size()),
              as_printed(progress(DEFAULT_FIRST, SIM_BLOCK, programmed) + "*** Interrupted before programming " +
                         hex(next) + ": region 0x800000 - 0xffffff is incomplete\n"));

    std::string after = read_file(dir_.path("flash.bin"));
    uint32_t done = next - DEFAULT_FIRST;
    EXPECT_TRUE(after.compare(DEFAULT_FIRST, done, image, 0, done) == 0) << "a block before the stop lacks the image";
    EXPECT_TRUE(after.compare(next, REGION_SIZE - done, std::string(REGION_SIZE - done, '\xff')) == 0)
        << "a block from the stop on was programmed";
    check_flash(row.leaves(AFTER_OUTSIDE_ONLY), image);
    check_stats(row);
}

// A second request, while the first one waits for the block in progress,
// ends the process at once; a later run passes.
TEST_F(E2eRun, SecondInterruptionEndsTheRunAtOnce)
{
    std::string image = given_image(SIM_BLOCK);
    Row row("TwiceInterrupted");
    // The block's 128 buffered programs wait 2 x 50000 status reads each:
    // the block outlasts the pause between the two requests many times.
    Settings settings = settings_for(row.set("VKRSIM_BUSY_POLLS", "50000"), FLASH_SIZE);
    RunControl control;
    control.marker = as_printed(program_line(DEFAULT_FIRST, SIM_BLOCK) + "0x800000\r");
    control.signalNumber = SIGINT;
    control.repeatAfterMs = 30;
    RunOutcome stopped = run_tool(dir_.dir, {"image.bin"}, settings, control);
    EXPECT_TRUE(stopped.killed);
    if (runs_wrapped()) {
        // The default handler's exit, with the status of an ended console program.
        EXPECT_NE(stopped.exitStatus, 0);
        EXPECT_NE(stopped.exitStatus, exit_status_of(-1));
    } else {
        EXPECT_EQ(stopped.signalNumber, SIGINT);
    }
    EXPECT_EQ(stopped.output.find("*** Interrupted"), std::string::npos) << "the run went on to its end";
    check_flash(row.leaves(AFTER_OUTSIDE_ONLY), image);

    Row again("Again");
    RunOutcome rerun = run_tool(dir_.dir, {"image.bin"}, settings_for(again, FLASH_SIZE));
    EXPECT_EQ(rerun.output, as_printed(report() + passing_run(DEFAULT_FIRST, SIM_BLOCK)));
    EXPECT_EQ(rerun.exitStatus, 0);
    check_flash(again, image);
}

// While one run holds card 0, a second run on card 0 is refused without
// opening the card; one on card 1 is not.  The first run, stopped by an
// interruption request, leaves the lock free for a third run.
TEST_F(E2eRun, SecondRunOnTheSameCardIsRefused)
{
    std::string image = given_image(4096);
    write_file(dir_.path("card1.bin"), std::string(FLASH_SIZE, '\xff'));
    Row row("Holder");
    row.set("VKRSIM_CARDS", "2").set("VKRSIM_FLASH", path_list("flash.bin", "card1.bin"));
    // 256 blocks of 32 KiB, each erase waiting 900000 status reads: the
    // holder is still at work when the other two runs are done, even under
    // a slow loader, and stops soon after its request.
    Settings holder = settings_for(Row(row).set("VKRSIM_BUSY_POLLS", "900000").set("VKRSIM_BLOCK_SIZE", "0x8000"),
                                   FLASH_SIZE);
    Settings other = settings_for(Row(row).set("VKRSIM_STATS", "stats-other.txt"), FLASH_SIZE);

    RunOutcome sameCard;
    RunOutcome otherCard;
    RunControl control;
    control.marker = as_printed(erase_line(DEFAULT_FIRST) + "0x800000\r");
    control.atMarker = [&]() {
        sameCard = run_tool(dir_.dir, {"image.bin"}, other);
        otherCard = run_tool(dir_.dir, {"/index", "1", "image.bin"}, other);
    };
    control.signalNumber = SIGINT;
    RunOutcome first = run_tool(dir_.dir, {"image.bin"}, holder, control);
    EXPECT_TRUE(first.killed) << "the first run ended before the second one started";

    EXPECT_EQ(sameCard.output, as_printed("*** Card with index 0 is in use by another program\n"));
    EXPECT_EQ(sameCard.exitStatus, exit_status_of(-1));
    EXPECT_EQ(otherCard.output, as_printed(report() + passing_run(DEFAULT_FIRST, 4096)));
    EXPECT_EQ(otherCard.exitStatus, 0);
    std::string card1 = read_file(dir_.path("card1.bin"));
    EXPECT_TRUE(card1.compare(DEFAULT_FIRST, image.size(), image) == 0) << "card 1 does not hold the image";
    std::map<std::string, uint64_t> stats = read_stats(dir_.path("stats-other.txt"));
    EXPECT_EQ(stats["opens"], 1u) << "the refused run opened a card";
    EXPECT_EQ(stats["closes"], 1u);
    EXPECT_EQ(stats["violations"], 0u);
    EXPECT_EQ(first.exitStatus, exit_status_of(-1));
    check_stats(row);
    check_flash(row.leaves(AFTER_OUTSIDE_ONLY), image);

    Row again("Again");
    RunOutcome third = run_tool(dir_.dir, {"image.bin"}, settings_for(again, FLASH_SIZE));
    EXPECT_EQ(third.output, as_printed(report() + passing_run(DEFAULT_FIRST, 4096)));
    EXPECT_EQ(third.exitStatus, 0);
    check_flash(again, image);
}

// A signal that the run was started to ignore, as nohup ignores SIGHUP so
// that a run outlives its terminal, is no interruption request: the run
// goes on and passes.
TEST_F(E2eRun, IgnoredSignalStaysIgnored)
{
    if (runs_wrapped())
        GTEST_SKIP() << "POSIX signal dispositions do not carry over to the wrapped build";
    for (int signalNumber : interruption_signals()) {
        SCOPED_TRACE("signal " + std::to_string(signalNumber));
        std::string image = given_image(4096);
        Row row("IgnoredSignal");
        RunControl control;
        control.marker = as_printed(erase_line(DEFAULT_FIRST));
        control.signalNumber = signalNumber;
        control.ignoredSignal = signalNumber;
        RunOutcome outcome = run_tool(dir_.dir, {"image.bin"}, settings_for(row, FLASH_SIZE), control);
        EXPECT_TRUE(outcome.killed);
        EXPECT_EQ(outcome.signalNumber, 0);
        EXPECT_EQ(outcome.output, as_printed(report() + passing_run(DEFAULT_FIRST, 4096)));
        EXPECT_EQ(outcome.exitStatus, 0);
        check_flash(row, image);
        check_stats(row);
    }
}

// A reader that goes away (vkrflash image.bin | head -c 300) does not stop
// the run: the writes fail, the flash is programmed and verified all the same.
TEST_F(E2eRun, ClosedOutputPipeDoesNotStopTheRun)
{
    std::string image = given_image(0x30000);
    Row row("ClosedPipe");
    RunControl control;
    control.marker = as_printed(erase_line(DEFAULT_FIRST));
    control.stopReading = true;
    RunOutcome outcome = run_tool(dir_.dir, {"image.bin"}, settings_for(row, FLASH_SIZE), control);
    EXPECT_TRUE(outcome.killed);
    EXPECT_EQ(outcome.signalNumber, 0);
    EXPECT_EQ(outcome.exitStatus, 0);
    check_flash(row, image);
    check_stats(row);
}

// Started with its standard descriptors closed, the tool must not let the
// backing file take descriptor 1 and receive the console text.
TEST_F(E2eRun, ClosedStandardStreamsStayOutOfTheFlashFile)
{
    if (runs_wrapped())
        GTEST_SKIP() << "the descriptors are filled by the POSIX entry point";
    std::string image = given_image(4096);
    Row row("ClosedStreams");
    RunControl control;
    control.closedStdStreams = true;
    RunOutcome outcome = run_tool(dir_.dir, {"image.bin"}, settings_for(row, FLASH_SIZE), control);
    EXPECT_EQ(outcome.exitStatus, 0);
    check_flash(row, image);
    check_stats(row);
}

}  // namespace

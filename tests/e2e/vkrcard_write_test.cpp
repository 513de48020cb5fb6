// End-to-end runs of vkrcard's erase and write against the simulated card:
// one table of rows, each with the flash before, the image file, the words
// and faults, the exact output (the run time masked), the exit status and
// the whole backing file afterwards: the region holds the image and blanks
// after it, and everything outside the region is byte for byte as before.
// Then the kill campaign: a write killed at a spread of window accesses
// leaves a region with no sync word or with the whole new image, and a
// rerun on the same flash and device state passes.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "expected.h"
#include "rows.h"
#include "runner.h"
#include "vkrcard_lines.h"

namespace {

const uint32_t FLASH_SIZE = 0x1000000u;  // both regions, nothing more
const uint32_t BLOCKS = REGION_SIZE / SIM_BLOCK;
const uint32_t IMAGE_SIZE = 3 * SIM_BLOCK + 0x123;  // ends inside block 3, on an odd byte
const uint32_t SYNC_OFFSET = 44;

std::string put(std::string flash, uint32_t at, const std::string& bytes)
{
    flash.replace(at, bytes.size(), bytes);
    return flash;
}

// What the flash held before a run, outside anything a row puts there.
std::string old_flash() { return old_flash_bytes(FLASH_SIZE); }

// The region as a write of image leaves it: the image, then erased.
std::string written(const std::string& image)
{
    return image + std::string(REGION_SIZE - image.size(), '\xFF');
}

// Flash states before a run.  Unless a row says otherwise, the failsafe
// region holds a bootable image and the default region old bytes.
const std::string FALLBACK = raw_image(0x10000, 7);
std::string flash_with_fallback() { return put(old_flash(), FAILSAFE_FIRST, FALLBACK); }
std::string flash_holding(const std::string& image)
{
    return put(flash_with_fallback(), DEFAULT_FIRST, written(image));
}

// The image with the bytes at each offset changed.
std::string changed(std::string image, const std::vector<uint32_t>& offsets)
{
    for (uint32_t offset : offsets)
        image[offset] = (char)~image[offset];
    return image;
}

std::string refused(const std::string& check, const std::string& reason, bool forceable = true)
{
    return "*** Refused by the " + check + " check: " + reason + (forceable ? "; +force overrides it\n" : "\n");
}

std::string forced(const std::string& check, const std::string& reason)
{
    return "Forced past the " + check + " check: " + reason + "\n";
}

const std::string NO_SYNC_REASON =
    "image.bin holds no sync word (AA 99 55 66, in any of its four byte forms) in its first 4 KiB";
// The line on the file of every image made by raw_image: its sync word, and
// a body of random bytes that is no packet.
// The head image's line: a raw image of 3,000 bytes with its sync word at 0x100.
const std::string HEAD_FACTS = "image.bin: sync word as built (AA 99 55 66) at offset 0x100; identity not recognised\n";
const std::string IMAGE_FACTS = "image.bin: sync word as built (AA 99 55 66) at offset 0x2c; identity not recognised\n";
const std::string TEXT_REASON = "image.bin is text (Intel-hex or another encoding), not a raw image";
const std::string HEADER_FAULT = "*** Refused: image.bin is a bitstream file whose header does not parse: the text of "
                                 "the 'a' field at offset 0xd does not end with its one NUL\n";
const std::string FAILSAFE_REASON = "the failsafe region holds the image the card falls back to";
const std::string OTHER_REASON = "the failsafe region holds no sync word in its first 4 KiB, so an interrupted "
                                 "write would leave the card with no bootable image";
// The other region check's reason for an erase of the region beside other.
std::string erase_other_reason(const std::string& other)
{
    return "the " + other + " region holds no sync word in its first 4 KiB, so the erase would leave the card with "
                            "no bootable image";
}
const std::string NO_SYNC_STATE = "the region holds no sync word and will not boot until it is written again";

typedef std::function<void(const std::string& output)> OutputCheck;
// Checks the flash commands of the run, one line each, from the trace.
typedef std::function<void(const std::vector<std::string>& commands)> CommandCheck;

struct Row : RowBuilder<Row> {
    explicit Row(const char* pName) : RowBuilder(pName) {}
    Row& image(const std::string& bytes) { imageBytes = bytes; hasImage = true; return *this; }
    Row& before(std::function<std::string()> make) { makeFlash = make; return *this; }
    Row& output(OutputCheck c) { outputCheck = c; return *this; }
    Row& commands(CommandCheck c) { commandCheck = c; return *this; }

    std::string imageBytes;
    bool hasImage = false;
    // The flash before the run, made only when the row runs: each state is
    // a whole 16 MiB flash.
    std::function<std::string()> makeFlash = flash_with_fallback;
    OutputCheck outputCheck;
    CommandCheck commandCheck;
};

Settings base_settings(const std::string& dir) { return card_settings(dir, FLASH_SIZE); }

// The ERASE and PROGRAM lines of a trace at the commands level, each cut
// after its address and word count: "ERASE 0x00800000", "PROGRAM
// 0x00800000 24 words".
std::vector<std::string> erase_and_program_lines(const std::string& trace)
{
    std::vector<std::string> lines;
    const std::regex command("^(ERASE 0x[0-9a-f]{8}|PROGRAM 0x[0-9a-f]{8} [0-9]+ words)");
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos)
            end = trace.size();
        std::smatch match;
        const std::string line = trace.substr(start, end - start);
        if (std::regex_search(line, match, command))
            lines.push_back(match[1]);
        start = end + 1;
    }
    return lines;
}

class WriteRun : public ::testing::Test {
protected:
    void run_row(const Row& row)
    {
        const std::string before = row.makeFlash();
        write_file(dir_.path("card0.bin"), before);
        if (row.hasImage)
            write_file(dir_.path("image.bin"), row.imageBytes);
        Settings settings = with_settings(base_settings(dir_.dir), row.settings);
        if (row.commandCheck)
            settings = with_settings(settings, {{"VKRSIM_TRACE", "trace.txt"}, {"VKRSIM_TRACE_LEVEL", "commands"}});
        RunOutcome outcome = run_tool(dir_.dir, row.words, settings);
        if (row.commandCheck)
            row.commandCheck(erase_and_program_lines(read_file(dir_.path("trace.txt"))));
        check_row_output(row, with_scratch_named(masked(outcome.output), dir_.dir), outcome);
        if (row.outputCheck)
            row.outputCheck(outcome.output);
        check_flash_file(read_file(dir_.path("card0.bin")), before, row.region(), row.after, row.imageBytes);
        check_row_stats(row, dir_.path("stats.txt"));
    }

    ScratchDir dir_;
};

// Buffered programs of a block's image bytes: one per 1 KiB window.
uint64_t buffers(uint32_t bytes) { return (bytes + 1023) / 1024; }

std::vector<Row> write_rows()
{
    const std::string image = raw_image(IMAGE_SIZE);
    // Bytes changed in blocks 1 and 2, and one in the head block's body.
    const std::string partly = changed(image, {SIM_BLOCK + 0x777, 2 * SIM_BLOCK + 5});
    const std::string small = raw_image(SIM_BLOCK / 2, 3);
    const std::string noSync = std::string(SYNC_HEAD, '\xFF') + raw_image(SIM_BLOCK, 5).substr(64);
    // The container's header, then one field ('a', five bytes) before the raw image.
    static const char CONTAINER_HEAD[] = "\x00\x09\x0F\xF0\x0F\xF0\x0F\xF0\x0F\xF0\x00\x00\x01"
                                         "a\x00\x05x.ncd";
    const std::string container = std::string(CONTAINER_HEAD, sizeof(CONTAINER_HEAD) - 1) + small;
    std::string text;
    while (text.size() < 6000)
        text += "S1130000FFFFFFFF000000BB11220044AA99556695\r\n";
    // The program count of an image: its buffers, plus two where the sync
    // word's words are programmed apart from the rest of their window, the
    // bytes before them and after them each in a program of their own.
    const uint64_t imagePrograms = buffers(IMAGE_SIZE) + 2;
    // The word stuck at 0 in the DataErrors row: its non-zero bytes are errors.
    const uint32_t stuckErrors = (image[SIM_BLOCK + 0x10] != 0) + (image[SIM_BLOCK + 0x11] != 0);
    return {
        Row("OverOldContent").args({"write", "image.bin"}).image(image)
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) + summary(0, BLOCKS, 4) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", BLOCKS).stat("programs", imagePrograms),
        // A flash whose CFI table names a command set vkrcard does not
        // speak: refused before the survey, nothing erased or programmed.
        Row("RefusesAnotherCommandSet").args({"write", "image.bin"}).image(image)
            .set("VKRSIM_CFI_COMMAND_SET", "0x0002")
            .prints(IMAGE_FACTS + card_line() +
                    "*** Card 0: the flash's CFI command set 0x0002 is not supported; vkrcard works with the "
                    "Intel/Sharp command sets 0x0001 and 0x0003\n")
            .ends(3).stat("erases", 0).stat("programs", 0),
        // Windows habits: the option and the command word in any case, the
        // value after a colon.
        Row("InWindowsWords").args({"/Index:0", "WRITE", "image.bin"}).image(image)
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) + summary(0, BLOCKS, 4) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", BLOCKS).stat("programs", imagePrograms),
        Row("SameImageAgain").args({"write", "image.bin"}).image(image).before([image] { return flash_holding(image); })
            .prints(IMAGE_FACTS + card_line() + comparing() + summary(BLOCKS, 0, 0) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", 0).stat("programs", 0),
        // Blocks 1 and 2 changed: those two, and the head block, erased
        // first and programmed last.
        Row("PartialChange").args({"write", "image.bin"}).image(partly).before([image] { return flash_holding(image); })
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(3) + summary(BLOCKS - 3, 3, 3) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", 3).stat("programs", 3 * SIM_BLOCK / 1024 + 2)
            .commands([](const std::vector<std::string>& lines) {
                // The head block erased first; the changed blocks in
                // address order; the head block but the sync word's two
                // words, then last of all those two words.
                std::vector<std::string> erases;
                size_t lastErase = 0;
                for (size_t i = 0; i < lines.size(); i++) {
                    if (lines[i].rfind("ERASE", 0) == 0) {
                        erases.push_back(lines[i]);
                        lastErase = i;
                    }
                }
                EXPECT_EQ(erases, (std::vector<std::string>{"ERASE 0x00800000", "ERASE 0x00820000",
                                                            "ERASE 0x00840000"}));
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.front(), "ERASE 0x00800000");
                EXPECT_EQ(lines.back(), "PROGRAM 0x0080002c 2 words");
                ASSERT_EQ(lines.size(), 3 + 3 * SIM_BLOCK / 1024 + 2);
                EXPECT_EQ(lines[lastErase + 1], "PROGRAM 0x00840000 512 words");
                // The head block's body: 129 programs, the bytes before the
                // sync word, then from just after it to the block's end.
                const size_t body = lines.size() - 1 - 129;
                EXPECT_EQ(lines[body], "PROGRAM 0x00800000 22 words");
                EXPECT_EQ(lines[body + 1], "PROGRAM 0x00800030 488 words");
                for (size_t i = body; i + 1 < lines.size(); i++)
                    EXPECT_TRUE(lines[i].rfind("PROGRAM 0x0080", 0) == 0 || lines[i].rfind("PROGRAM 0x0081", 0) == 0)
                        << lines[i];
            }),
        // The old image's blocks after the new one's end are erased, not
        // programmed; the blank blocks after them are left alone.
        Row("ShorterImageOverALongerOne").args({"write", "image.bin"}).image(small)
            .before([image] { return flash_holding(image); })
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(4) + summary(BLOCKS - 4, 4, 1) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", 4).stat("programs", buffers((uint32_t)small.size()) + 2),
        // Blocks of 2 KiB: the head is two blocks, both erased first and
        // programmed last, the sync word's words after everything else.
        Row("SmallBlocksPartialChange").args({"write", "image.bin"}).set("VKRSIM_BLOCK_SIZE", "0x800")
            .image(changed(image, {5 * 0x800 + 9})).before([image] { return flash_holding(image); })
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(3, DEFAULT_FIRST, 4096) + summary(4093, 3, 3, 4096) +
                    "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", 3).stat("programs", 3 * 2 + 2)
            .commands([](const std::vector<std::string>& lines) {
                EXPECT_EQ(lines, (std::vector<std::string>{
                                     "ERASE 0x00800000", "ERASE 0x00800800", "ERASE 0x00802800",
                                     "PROGRAM 0x00802800 512 words", "PROGRAM 0x00802c00 512 words",
                                     "PROGRAM 0x00800000 22 words", "PROGRAM 0x00800030 488 words",
                                     "PROGRAM 0x00800400 512 words", "PROGRAM 0x00800800 512 words",
                                     "PROGRAM 0x00800c00 512 words", "PROGRAM 0x0080002c 2 words"}));
            }),
        Row("LargeBlocks").args({"write", "image.bin"}).set("VKRSIM_BLOCK_SIZE", "0x40000").image(image)
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(32, DEFAULT_FIRST, 32) + summary(0, 32, 2, 32) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", 32).stat("programs", imagePrograms),
        // A block reaching outside the region: refused before anything is
        // erased.
        Row("BlockBeyondTheRegion").args({"write", "image.bin"}).set("VKRSIM_BLOCK_SIZE", "0x1000000").image(image)
            .prints(IMAGE_FACTS + card_line() + "*** Invalid Flash block information for location 0x800000: start 0x0, size "
                                  "0x1000000\n")
            .ends(3).stat("erases", 0).stat("programs", 0),
        // Block records of half an erase block, the second half changed:
        // erasing that record would erase the unchanged first half too,
        // which the write skips.  Refused before anything is erased.
        Row("RecordsSmallerThanTheEraseBlock").args({"write", "image.bin"})
            .image(changed(image, {SIM_BLOCK + SIM_BLOCK / 2 + 5})).before([image] { return flash_holding(image); })
            .faults("blockrecord@0x820000=0x820000:0x10000,blockrecord@0x830000=0x830000:0x10000")
            .prints(IMAGE_FACTS + card_line() + "*** The block record 0x820000 of 0x10000 bytes disagrees with the CFI geometry, "
                                  "whose block there is 0x820000 of 0x20000 bytes\n")
            .ends(3).stat("erases", 0).stat("programs", 0),
        // With a query table that describes other blocks than the records,
        // the tool cannot tell which is right.
        Row("CfiDisagrees").args({"write", "image.bin"}).image(image).faults("cfiblock@0x10000")
            .prints(IMAGE_FACTS + card_line() + "*** The block record 0x800000 of 0x20000 bytes disagrees with the CFI geometry, "
                                  "whose block there is 0x800000 of 0x10000 bytes\n")
            .ends(3).stat("erases", 0).stat("programs", 0),
        Row("Failsafe").args({"+failsafe", "write", "image.bin"}).image(image)
            .prints(IMAGE_FACTS + refused("failsafe region", FAILSAFE_REASON)).ends(4).cardOpened(false),
        Row("FailsafeForced").args({"+failsafe", "+force", "write", "image.bin"}).image(image)
            .before([] { return put(old_flash(), DEFAULT_FIRST, FALLBACK); })
            .prints(forced("failsafe region", FAILSAFE_REASON) + IMAGE_FACTS + card_line() + comparing(FAILSAFE_FIRST) +
                    writing(BLOCKS, FAILSAFE_FIRST) + summary(0, BLOCKS, 4) + "PASSED\n")
            .leaves(AFTER_WRITTEN),
        Row("Empty").args({"write", "image.bin"}).image("")
            .prints(refused("empty image", "image.bin is empty")).ends(4).cardOpened(false),
        // Forced, an empty image makes the region blank.
        Row("EmptyForced").args({"+force", "write", "image.bin"}).image("")
            .prints(forced("empty image", "image.bin is empty") + card_line() + comparing() + writing(BLOCKS) +
                    summary(0, BLOCKS, 0) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("programs", 0),
        // A bitstream file whose header does not parse: no force gets past it,
        // since no one can tell which bytes are the image.
        Row("Container").args({"write", "image.bin"}).image(container)
            .prints(HEADER_FAULT).ends(4).cardOpened(false),
        Row("ContainerForced").args({"+force", "write", "image.bin"}).image(container)
            .prints(HEADER_FAULT).ends(4).cardOpened(false),
        // The forced check first, the refusal that stopped the run last.
        Row("ContainerForcedOnTheFailsafeRegion").args({"+failsafe", "+force", "write", "image.bin"}).image(container)
            .prints(forced("failsafe region", FAILSAFE_REASON) + HEADER_FAULT).ends(4).cardOpened(false),
        Row("LargerThanTheFailsafeRegionForced").args({"+failsafe", "+force", "write", "image.bin"})
            .image(std::string(REGION_SIZE + 1, 'x'))
            .prints(forced("failsafe region", FAILSAFE_REASON) +
                    refused("image size", "image.bin holds 8388609 bytes, more than the 8388608-byte region", false))
            .ends(4).cardOpened(false),
        // Text other than Intel-hex has no binary sync word either: both
        // checks say so.
        Row("OtherText").args({"write", "image.bin"}).image(text)
            .prints(refused("text encoding", TEXT_REASON) + refused("sync word", NO_SYNC_REASON)).ends(4)
            .cardOpened(false),
        Row("OtherTextForced").args({"+force", "write", "image.bin"}).image(text)
            .prints(forced("text encoding", TEXT_REASON) + forced("sync word", NO_SYNC_REASON) + card_line() +
                    comparing() + writing(BLOCKS) + summary(0, BLOCKS, 1) + "PASSED\n")
            .leaves(AFTER_WRITTEN),
        Row("NoSyncWord").args({"write", "image.bin"}).image(noSync)
            .prints(refused("sync word", NO_SYNC_REASON)).ends(4).cardOpened(false),
        Row("NoSyncWordForced").args({"+force", "write", "image.bin"}).image(noSync)
            .prints(forced("sync word", NO_SYNC_REASON) + card_line() + comparing() + writing(BLOCKS) +
                    summary(0, BLOCKS, 2) + "PASSED\n")
            .leaves(AFTER_WRITTEN),
        // No force gets past these two.
        Row("LargerThanTheRegion").args({"+force", "write", "image.bin"}).image(std::string(REGION_SIZE + 1, 'x'))
            .prints(refused("image size", "image.bin holds 8388609 bytes, more than the 8388608-byte region", false))
            .ends(4).cardOpened(false),
        // A folder: the same words on Windows, where it does not open as a file at all.
        Row("NotARegularFile").args({"+force", "write", "."})
            .prints("*** Failed to load bitstream .: it is a folder, not a file (the path tried: {dir})\n").ends(3)
            .cardOpened(false),
        Row("MissingFile").args({"write", "missing.bin"})
            .prints("*** Failed to load bitstream missing.bin: no such file (the path tried: {dir}/missing.bin)\n")
            .ends(3).cardOpened(false),
        Row("MissingFileNamedWithACarriageReturn").args({"write", "miss\ring.bin"})
            .prints("*** Failed to load bitstream miss<U+000D>ing.bin: " +
                    std::string(getenv("VKR_E2E_WRAPPER") ? "the name is not one the system takes" : "no such file") +
                    " (the path tried: {dir}/miss<U+000D>ing.bin)\n")
            .ends(3).cardOpened(false),
        Row("OtherRegionNotBootable").args({"write", "image.bin"}).image(image).before(old_flash)
            .prints(IMAGE_FACTS + card_line() + refused("other region", OTHER_REASON)).ends(4).stat("erases", 0)
            .stat("programs", 0),
        Row("OtherRegionNotBootableForced").args({"+force", "write", "image.bin"}).image(image).before(old_flash)
            .prints(IMAGE_FACTS + card_line() + forced("other region", OTHER_REASON) + comparing() + writing(BLOCKS) +
                    summary(0, BLOCKS, 4) + "PASSED\n")
            .leaves(AFTER_WRITTEN),
        // An erase fault in block 2: the head block was erased first, so the
        // region holds no sync word; nothing after block 2 was touched.
        Row("EraseFault").args({"write", "image.bin"}).image(image).faults("erase@0x840000=0xa0")
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) +
                    "*** Stopped at block 0x840000, as its erase failed: the flash reported an erase error "
                    "(status 0xa0); " + NO_SYNC_STATE + "\n" + summary(0, 2, 1))
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 2),
        Row("ProgramFault").args({"write", "image.bin"}).image(image).faults("program@0x820400=0x90")
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) +
                    "*** Stopped at block 0x820000, as its programming failed: the flash reported a program error "
                    "(status 0x90); " + NO_SYNC_STATE + "\n" + summary(0, 2, 0))
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 2),
        // The head block is programmed last, its body before its sync word:
        // a fault in the body or in the sync word's own program leaves no
        // sync word, as the read of the head after the stop shows.
        Row("ProgramFaultInTheHeadBody").args({"write", "image.bin"}).image(image).faults("program@0x800400=0x90")
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) +
                    "*** Stopped at block 0x800000, as its programming failed: the flash reported a program error "
                    "(status 0x90); " + NO_SYNC_STATE + "\n" + summary(0, BLOCKS, 3))
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", BLOCKS),
        Row("ProgramFaultInTheSyncWord").args({"write", "image.bin"}).image(image).faults("program@0x80002c=0x90")
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) +
                    "*** Stopped at block 0x800000, as its programming failed: the flash reported a program error "
                    "(status 0x90); " + NO_SYNC_STATE + "\n" + summary(0, BLOCKS, 3))
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", BLOCKS),
        // Bits stuck at 0 in block 1: the block reads back differently, and
        // the write stops before the head block gets its sync word.
        Row("DataErrors").args({"write", "image.bin"}).image(image).faults("stuck@0x820010=0xffff")
            .output([stuckErrors](const std::string& output) {
                EXPECT_NE(output.find(as_printed("*** Stopped at block 0x820000, as it read back differently: " +
                                                 NO_SYNC_STATE + "\n")),
                          std::string::npos)
                    << output;
                EXPECT_NE(output.find(as_printed("*** FAILED with " + hex(stuckErrors) + " data error(s)\n")),
                          std::string::npos)
                    << output;
            })
            .ends(1).leaves(AFTER_NO_SYNC),
        // The same in the head block, after its sync word: the block's
        // other bytes read back differently before its sync word is
        // programmed, which then never is.
        Row("DataErrorsInTheHeadBlock").args({"write", "image.bin"}).image(image).faults("stuck@0x800100=0xffff")
            .output([](const std::string& output) {
                EXPECT_NE(output.find(as_printed("*** Stopped at block 0x800000, as it read back differently: " +
                                                 NO_SYNC_STATE + "\n")),
                          std::string::npos)
                    << output;
                EXPECT_NE(output.find(as_printed("*** FAILED with 0x")), std::string::npos) << output;
            })
            .ends(1).leaves(AFTER_NO_SYNC),
        Row("Json").args({"+json", "write", "image.bin"}).image(partly).before([image] { return flash_holding(image); })
            .output([](const std::string& output) {
                nlohmann::json doc = nlohmann::json::parse(output, nullptr, false);
                ASSERT_FALSE(doc.is_discarded()) << output;
                EXPECT_EQ(doc["command"], "write");
                EXPECT_EQ(doc["result"], "ok");
                EXPECT_EQ(doc["exit_status"], 0);
                EXPECT_EQ(doc["region"]["name"], "default");
                EXPECT_EQ(doc["file"], "image.bin");
                EXPECT_EQ(doc["image"]["bytes"], IMAGE_SIZE);
                EXPECT_EQ(doc["image"]["sync_word_offset"], SYNC_OFFSET);
                EXPECT_EQ(doc["other_region"]["sync_word_offset"], SYNC_OFFSET);
                EXPECT_EQ(doc["checks"]["sync_word"], "passed");
                EXPECT_EQ(doc["checks"]["other_region"], "passed");
                EXPECT_EQ(doc["blocks"]["total"], BLOCKS);
                EXPECT_EQ(doc["blocks"]["skipped"], BLOCKS - 3);
                EXPECT_EQ(doc["blocks"]["erased"], 3);
                EXPECT_EQ(doc["blocks"]["programmed"], 3);
                EXPECT_EQ(doc["counts"]["data_errors"], 0);
                EXPECT_TRUE(doc["times"]["compare_s"].is_number());
                EXPECT_TRUE(doc["times"]["write_s"].is_number());
            })
            .leaves(AFTER_WRITTEN).stat("erases", 3),
        Row("JsonRefused").args({"+json", "write", "image.bin"}).image(text)
            .output([](const std::string& output) {
                nlohmann::json doc = nlohmann::json::parse(output, nullptr, false);
                ASSERT_FALSE(doc.is_discarded()) << output;
                EXPECT_EQ(doc["result"], "refused");
                EXPECT_EQ(doc["exit_status"], 4);
                EXPECT_EQ(doc["checks"]["text_encoding"], "refused");
                EXPECT_EQ(doc["checks"]["sync_word"], "refused");
                EXPECT_EQ(doc["checks"]["container_header"], "passed");
                EXPECT_FALSE(doc["checks"].contains("other_region"));
            })
            .ends(4).cardOpened(false),
    };
}

std::vector<Row> erase_rows()
{
    const std::string erasing = "Erasing Flash 0x800000 - 0xffffff...\n";
    return {
        Row("Default").args({"erase"}).prints(card_line() + erasing + "64 blocks erased in T s\n")
            .leaves(AFTER_WRITTEN).stat("erases", BLOCKS),
        Row("InWindowsWords").args({"/INDEX:0", "+FORCE", "Erase"})
            .prints(card_line() + erasing + "64 blocks erased in T s\n").leaves(AFTER_WRITTEN).stat("erases", BLOCKS),
        Row("Failsafe").args({"+failsafe", "erase"}).prints(refused("failsafe region", FAILSAFE_REASON)).ends(4)
            .cardOpened(false),
        Row("FailsafeForced").args({"+failsafe", "+force", "erase"})
            .prints(forced("failsafe region", FAILSAFE_REASON) + card_line() +
                    forced("other region", erase_other_reason("default")) +
                    "Erasing Flash 0x0 - 0x7fffff...\n64 blocks erased in T s\n")
            .leaves(AFTER_WRITTEN).stat("erases", BLOCKS),
        // With no image in the failsafe region the erase would leave nothing
        // to boot: refused before anything is erased, as write refuses it.
        Row("OtherRegionNotBootable").args({"erase"}).before(old_flash)
            .prints(card_line() + refused("other region", erase_other_reason("failsafe"))).ends(4)
            .stat("erases", 0),
        Row("OtherRegionNotBootableDryRun").args({"+dryrun", "erase"}).before(old_flash)
            .prints(card_line() + refused("other region", erase_other_reason("failsafe"))).ends(4)
            .stat("erases", 0),
        Row("OtherRegionNotBootableForced").args({"+force", "erase"}).before(old_flash)
            .prints(card_line() + forced("other region", erase_other_reason("failsafe")) + erasing +
                    "64 blocks erased in T s\n")
            .leaves(AFTER_WRITTEN).stat("erases", BLOCKS),
        Row("Json").args({"+json", "erase"})
            .output([](const std::string& output) {
                nlohmann::json doc = nlohmann::json::parse(output, nullptr, false);
                ASSERT_FALSE(doc.is_discarded()) << output;
                EXPECT_EQ(doc["command"], "erase");
                EXPECT_EQ(doc["result"], "ok");
                EXPECT_EQ(doc["region"]["name"], "default");
                EXPECT_EQ(doc["blocks"]["total"], BLOCKS);
                EXPECT_EQ(doc["blocks"]["erased"], BLOCKS);
                EXPECT_TRUE(doc["times"]["erase_s"].is_number());
                EXPECT_FALSE(doc.contains("stopped_at"));
            })
            .leaves(AFTER_WRITTEN).stat("erases", BLOCKS),
        Row("RefusesAnotherCommandSet").args({"erase"}).set("VKRSIM_CFI_COMMAND_SET", "0x0002")
            .prints(card_line() +
                    "*** Card 0: the flash's CFI command set 0x0002 is not supported; vkrcard works with the "
                    "Intel/Sharp command sets 0x0001 and 0x0003\n")
            .ends(3).stat("erases", 0),
        Row("Fault").args({"erase"}).faults("erase@0x860000=0xa2")
            .prints(card_line() + erasing +
                    "*** Stopped at block 0x860000, as its erase failed: the block is locked (status 0xa2); the "
                    "region is partly erased\n")
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 3),
        // A block that never reports ready: the erase's wait times out.
        Row("BusyBlock").args({"erase"}).faults("busy@0x820000")
            .prints(card_line() + erasing +
                    "*** Stopped at block 0x820000, as its erase failed: timed out waiting for the erase to end: "
                    "still busy after 64 ms, twice the CFI maximum of 32 ms (status 0x00); the region is partly "
                    "erased\n")
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 1),
        Row("FaultJson").args({"+json", "erase"}).faults("erase@0x860000=0xa2")
            .output([](const std::string& output) {
                nlohmann::json doc = nlohmann::json::parse(output, nullptr, false);
                ASSERT_FALSE(doc.is_discarded()) << output;
                EXPECT_EQ(doc["result"], "failed");
                EXPECT_EQ(doc["stopped_at"], 0x860000);
                EXPECT_EQ(doc["flash_failure"], nlohmann::json({{"operation", "erase"},
                                                                 {"cause", "block_locked"},
                                                                 {"status", 0xa2},
                                                                 {"address", 0x860000}}));
                ASSERT_FALSE(doc["messages"].empty());
                EXPECT_EQ(doc["messages"].back(), "*** Stopped at block 0x860000, as its erase failed: the block is "
                                                  "locked (status 0xa2); the region is partly erased");
            })
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 3),
        // A record of two erase blocks: its erase would clear only the first.
        Row("RecordLargerThanTheEraseBlock").args({"erase"}).faults("blockrecord@0x800000=0x800000:0x40000")
            .prints(card_line() + "*** The block record 0x800000 of 0x40000 bytes disagrees with the CFI geometry, "
                                  "whose block there is 0x800000 of 0x20000 bytes\n")
            .ends(3).stat("erases", 0),
    };
}

// An image of size bytes with its sync word at offset: 0xFF before it, a
// pseudo-random body from seed after it.
std::string image_with_sync_at(uint32_t size, uint32_t offset, uint32_t seed)
{
    std::string image = std::string(offset, '\xFF') + SYNC_WORD + raw_image(size, seed).substr(offset + 4);
    image.resize(size);
    return image;
}

// A flash whose failsafe region holds a sync word at 0 and whose default
// region holds old bytes with one sync word, at 0xC00: in the second head
// block when blocks are 2 KiB.
std::string old2k()
{
    std::string flash = put(put(old_flash(), FAILSAFE_FIRST, SYNC_WORD + raw_image(0x10000, 7).substr(4)),
                            DEFAULT_FIRST + 0xC00, SYNC_WORD);
    EXPECT_EQ(flash.substr(DEFAULT_FIRST, SYNC_HEAD).find(SYNC_WORD), 0xC00u);
    return flash;
}

const std::string SMALL_BLOCKS = "0x800";
const uint32_t SMALL_BLOCK_COUNT = REGION_SIZE / 0x800;

// A write of a 100,000-byte image over old2k with 2 KiB blocks and faults,
// and the lines such a write prints before it stops.
Row old2k_row(const char* pName, const std::string& faultList)
{
    return Row(pName).args({"write", "image.bin"}).image(raw_image(100000, 5)).before(old2k)
        .set("VKRSIM_BLOCK_SIZE", SMALL_BLOCKS).faults(faultList);
}

std::string old2k_writing()
{
    return IMAGE_FACTS + card_line() + comparing() + writing(SMALL_BLOCK_COUNT, DEFAULT_FIRST, SMALL_BLOCK_COUNT);
}

// The fail-safe order where it matters: the head block that holds the old
// sync word erased first, the head read back, the sync word programmed
// after everything else read back equal, erased blocks read back blank,
// and each stop line from a read of the head.
std::vector<Row> fail_safe_rows()
{
    const std::string head = image_with_sync_at(3000, 0x100, 9);
    const std::string small = image_with_sync_at(70000, 0x40, 4);
    const std::string oldImage = raw_image(0x200000, 11);
    const std::string image = raw_image(IMAGE_SIZE);
    const std::string erasing = "Erasing Flash 0x800000 - 0xffffff...\n";
    return {
        // The old sync word's block goes first: its erase fails, nothing
        // else was touched, and the region still holds that sync word.
        old2k_row("OldSyncWordInTheSecondHeadBlockEraseFails", "erase@0x800800=0xa0")
            .prints(old2k_writing() + "*** Stopped at block 0x800800, as its erase failed: the flash reported an "
                    "erase error (status 0xa0); the region holds a sync word at offset 0xc00 in front of an image "
                    "that may be incomplete; write it again\n" + summary(0, 0, 0, SMALL_BLOCK_COUNT))
            .ends(3).stat("erases", 0).stat("programs", 0)
            .commands([](const std::vector<std::string>& lines) {
                EXPECT_EQ(lines, (std::vector<std::string>{"ERASE 0x00800800"}));
            }),
        // The other head block's erase fails after the sync word is gone.
        old2k_row("OldSyncWordInTheSecondHeadBlockFirstBlockFails", "erase@0x800000=0xa0")
            .prints(old2k_writing() + "*** Stopped at block 0x800000, as its erase failed: the flash reported an "
                    "erase error (status 0xa0); " + NO_SYNC_STATE + "\n" + summary(0, 1, 0, SMALL_BLOCK_COUNT))
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 1),
        // An erase that reports success but leaves the old sync word: the
        // head's read-back stops the write before any other block.
        old2k_row("HeadStillHoldsASyncWord", "erase@0x800800=0x80")
            .prints(old2k_writing() + "*** Stopped at block 0x800000, as the region's first 4 KiB still hold a sync "
                    "word after the head was erased: the region holds a sync word at offset 0xc00 in front of an "
                    "image that may be incomplete; write it again\n" + summary(0, 2, 0, SMALL_BLOCK_COUNT))
            .ends(3).leaves(AFTER_OUTSIDE_ONLY).stat("erases", 1)
            .commands([](const std::vector<std::string>& lines) {
                EXPECT_EQ(lines, (std::vector<std::string>{"ERASE 0x00800800", "ERASE 0x00800000"}));
            }),
        // Bits stuck at 0 in the head block before the sync word: the block
        // reads back differently before the sync word is programmed.
        Row("StuckBitsBeforeTheSyncWord").args({"write", "image.bin"}).image(head).before(old2k)
            .faults("stuck@0x800010=0x0101")
            .prints(HEAD_FACTS + card_line() + comparing() + writing(BLOCKS) + "*** expected 0xff actual 0xfe index 0x800010\n"
                    "*** expected 0xff actual 0xfe index 0x800010\n"
                    "*** Stopped at block 0x800000, as it read back differently: " + NO_SYNC_STATE + "\n" +
                    summary(0, BLOCKS, 0) + "*** FAILED with 0x2 data error(s)\n")
            .ends(1).leaves(AFTER_NO_SYNC),
        // The head block's erase never ends: after a time-out nothing more
        // is sent to read the head, so the line cannot say what it holds.
        Row("BusyHeadBlock").args({"write", "image.bin"}).image(raw_image(100000, 5)).before(old2k)
            .faults("busy@0x800000")
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) +
                    "*** Stopped at block 0x800000, as its erase failed: timed out waiting for the erase to end: "
                    "still busy after 64 ms, twice the CFI maximum of 32 ms (status 0x00); the flash never reported "
                    "the end of the operation, so what the region holds is not known; write it again\n" +
                    summary(0, 0, 0))
            .ends(3).leaves(AFTER_OUTSIDE_ONLY).stat("programs", 0),
        // Exactly one data error is a failure too.
        Row("OneDataError").args({"+force", "write", "image.bin"}).image(std::string(4096, '\xAA'))
            .faults("stuck@0x800010=0x8000")
            .prints(forced("sync word", NO_SYNC_REASON) + card_line() + comparing() + writing(BLOCKS) +
                    "*** expected 0xaa actual 0x2a index 0x800010\n"
                    "*** Stopped at block 0x800000, as it read back differently: " + NO_SYNC_STATE + "\n" +
                    summary(0, BLOCKS, 0) + "*** FAILED with 0x1 data error(s)\n")
            .ends(1).leaves(AFTER_NO_SYNC),
        // A clean status but nothing erased, in a block after the image.
        Row("ErasedBlockNotBlank").args({"write", "image.bin"}).image(small)
            .before([oldImage] { return flash_holding(oldImage); }).faults("erase@0x900000=0x80")
            .output([](const std::string& output) {
                const std::regex line("\\*\\*\\* Stopped at block 0x900000, as it is not blank after its erase "
                                      "\\(0x[0-9a-f]{4} at 0x900000\\): " + NO_SYNC_STATE + "\r?\n");
                EXPECT_TRUE(std::regex_search(output, line)) << output;
                EXPECT_EQ(output.find("PASSED"), std::string::npos) << output;
            })
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 8),
        // A bit stuck at 0 after the image's end, in the block where it ends.
        Row("StuckBitAfterTheImageEnd").args({"write", "image.bin"}).image(image).faults("stuck@0x870000=0x0001")
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) +
                    "*** Stopped at block 0x860000, as it is not blank after its erase (0xfffe at 0x870000): " +
                    NO_SYNC_STATE + "\n" + summary(0, 3, 2))
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 4),
        // The same in the block's last word: the read-back reaches the end.
        Row("StuckBitInTheLastWordAfterTheImageEnd").args({"write", "image.bin"}).image(image)
            .faults("stuck@0x87fffe=0x0001")
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) +
                    "*** Stopped at block 0x860000, as it is not blank after its erase (0xfffe at 0x87fffe): " +
                    NO_SYNC_STATE + "\n" + summary(0, 3, 2))
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 4),
        Row("EraseNotBlank").args({"erase"}).faults("erase@0x900000=0x80")
            .output([erasing](const std::string& output) {
                // Line ends as POSIX prints them, whichever build ran.
                const std::string text = std::regex_replace(output, std::regex("\r\n"), "\n");
                const std::regex line(erasing + "\\*\\*\\* Stopped at block 0x900000, as it is not blank after its "
                                                "erase \\(0x[0-9a-f]{4} at 0x900000\\): the region is partly erased\n$");
                EXPECT_TRUE(std::regex_search(text, line)) << output;
            })
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 8),
        Row("EraseNotBlankJson").args({"+json", "erase"}).faults("stuck@0x900010=0x0101")
            .output([](const std::string& output) {
                nlohmann::json doc = nlohmann::json::parse(output, nullptr, false);
                ASSERT_FALSE(doc.is_discarded()) << output;
                EXPECT_EQ(doc["result"], "failed");
                EXPECT_EQ(doc["stopped_at"], 0x900000);
                EXPECT_EQ(doc["not_blank"], nlohmann::json({{"address", 0x900010}, {"word", 0xfefe}}));
                EXPECT_EQ(doc["blocks"]["erased"], 8);
                EXPECT_FALSE(doc.contains("flash_failure"));
            })
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 9),
        Row("EraseStuckBits").args({"erase"}).faults("stuck@0x900010=0x0101")
            .prints(card_line() + erasing +
                    "*** Stopped at block 0x900000, as it is not blank after its erase (0xfefe at 0x900010): the "
                    "region is partly erased\n")
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 9),
        Row("EraseOldSyncWordInTheSecondHeadBlock").args({"erase"}).before(old2k).set("VKRSIM_BLOCK_SIZE", SMALL_BLOCKS)
            .faults("erase@0x800000=0xa2")
            .prints(card_line() + erasing +
                    "*** Stopped at block 0x800000, as its erase failed: the block is locked (status 0xa2); the "
                    "region is partly erased\n")
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 1),
    };
}

const std::string BOTTOM_PART = "4x0x8000,127x0x20000";
const std::string TOP_PART = "127x0x20000,4x0x8000";
// A region with the four 32 KiB blocks: 4 and 63 of 128 KiB.
const uint32_t MIXED_BLOCKS = 67;

// The ERASE lines of a trace's commands.
std::vector<std::string> erase_lines(const std::vector<std::string>& lines)
{
    std::vector<std::string> erases;
    for (const std::string& line : lines)
        if (line.rfind("ERASE", 0) == 0)
            erases.push_back(line);
    return erases;
}

// The erases a write or erase of a whole region of a bottom part's layout
// makes, from first: the head block, then every other block in address
// order.
std::vector<std::string> mixed_erases(uint32_t first, bool smallFirst)
{
    std::vector<std::string> erases;
    uint32_t at = first;
    for (uint32_t i = 0; i < MIXED_BLOCKS; i++) {
        char line[32];
        snprintf(line, sizeof(line), "ERASE 0x%08x", (unsigned)at);
        erases.push_back(line);
        const bool small = smallFirst ? i < 4 : i >= MIXED_BLOCKS - 4;
        at += small ? 0x8000 : 0x20000;
    }
    return erases;
}

// Flash with parameter blocks, at the bottom (where the failsafe region
// starts) or at the top (where the default region ends): the head is the
// one block that holds the first 4 KiB, and the order holds over mixed
// blocks.
std::vector<Row> part_rows()
{
    const std::string image = raw_image(IMAGE_SIZE);
    const std::string onFailsafe = "+failsafe";
    // The failsafe region of a bottom part holds the image; the default
    // region the fallback.
    auto failsafeHolding = [image] { return put(put(old_flash(), DEFAULT_FIRST, FALLBACK), FAILSAFE_FIRST, written(image)); };
    return {
        // 0x0, 0x8000, 0x10000 and 0x18000, then 0x20000 on: the image
        // covers seven blocks, the 32 KiB head block erased first and
        // programmed last, its sync word's words last of all.
        Row("BottomPartFailsafe").args({onFailsafe, "+force", "write", "image.bin"}).image(image)
            .before([] { return put(old_flash(), DEFAULT_FIRST, FALLBACK); }).set("VKRSIM_ERASE_REGIONS", BOTTOM_PART)
            .prints(forced("failsafe region", FAILSAFE_REASON) + IMAGE_FACTS + card_line() + comparing(FAILSAFE_FIRST) +
                    writing(MIXED_BLOCKS, FAILSAFE_FIRST, MIXED_BLOCKS) + summary(0, MIXED_BLOCKS, 7, MIXED_BLOCKS) +
                    "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", MIXED_BLOCKS).stat("programs", buffers(IMAGE_SIZE) + 2)
            .commands([](const std::vector<std::string>& lines) {
                EXPECT_EQ(erase_lines(lines), mixed_erases(FAILSAFE_FIRST, true));
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.back(), "PROGRAM 0x0000002c 2 words");
                // The head block's body right before: its last window.
                EXPECT_EQ(lines[lines.size() - 2], "PROGRAM 0x00007c00 512 words");
            }),
        // One byte changed in the third parameter block: that block and
        // the head block only.
        Row("BottomPartFailsafePartialChange").args({onFailsafe, "+force", "write", "image.bin"})
            .image(changed(image, {0x10000 + 5})).before(failsafeHolding).set("VKRSIM_ERASE_REGIONS", BOTTOM_PART)
            .prints(forced("failsafe region", FAILSAFE_REASON) + IMAGE_FACTS + card_line() + comparing(FAILSAFE_FIRST) +
                    writing(2, FAILSAFE_FIRST, MIXED_BLOCKS) + summary(MIXED_BLOCKS - 2, 2, 2, MIXED_BLOCKS) +
                    "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", 2).stat("programs", 2 * 0x8000 / 1024 + 2)
            .commands([](const std::vector<std::string>& lines) {
                EXPECT_EQ(erase_lines(lines), (std::vector<std::string>{"ERASE 0x00000000", "ERASE 0x00010000"}));
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.back(), "PROGRAM 0x0000002c 2 words");
            }),
        // A parameter block that reports a clean erase but is not blank,
        // after the image's end.
        Row("BottomPartFailsafeShortImageNotBlank").args({onFailsafe, "+force", "write", "image.bin"})
            .image(image.substr(0, 0x8000)).before(failsafeHolding).set("VKRSIM_ERASE_REGIONS", BOTTOM_PART)
            .faults("erase@0x18000=0x80")
            .output([](const std::string& output) {
                const std::regex line("\\*\\*\\* Stopped at block 0x18000, as it is not blank after its erase "
                                      "\\(0x[0-9a-f]{4} at 0x18000\\): " + NO_SYNC_STATE + "\r?\n");
                EXPECT_TRUE(std::regex_search(output, line)) << output;
            })
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 3),
        // The default region of a bottom part is uniform.
        Row("BottomPartDefault").args({"write", "image.bin"}).image(image).set("VKRSIM_ERASE_REGIONS", BOTTOM_PART)
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) + summary(0, BLOCKS, 4) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", BLOCKS),
        // The default region of a top part ends with the four parameter
        // blocks, which the old content fills and the write erases.
        Row("TopPartDefault").args({"write", "image.bin"}).image(image).set("VKRSIM_ERASE_REGIONS", TOP_PART)
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(MIXED_BLOCKS, DEFAULT_FIRST, MIXED_BLOCKS) +
                    summary(0, MIXED_BLOCKS, 4, MIXED_BLOCKS) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", MIXED_BLOCKS)
            .commands([](const std::vector<std::string>& lines) {
                EXPECT_EQ(erase_lines(lines), mixed_erases(DEFAULT_FIRST, false));
            }),
        Row("TopPartDefaultShorterImage").args({"write", "image.bin"}).image(image.substr(0, 0x30000))
            .before([image] { return flash_holding(image); }).set("VKRSIM_ERASE_REGIONS", TOP_PART)
            .prints(IMAGE_FACTS + card_line() + comparing() + writing(4, DEFAULT_FIRST, MIXED_BLOCKS) +
                    summary(MIXED_BLOCKS - 4, 4, 2, MIXED_BLOCKS) + "PASSED\n")
            .leaves(AFTER_WRITTEN).stat("erases", 4),
        Row("BottomPartEraseFailsafe").args({onFailsafe, "+force", "erase"}).set("VKRSIM_ERASE_REGIONS", BOTTOM_PART)
            .before([] { return put(old_flash(), DEFAULT_FIRST, FALLBACK); })
            .prints(forced("failsafe region", FAILSAFE_REASON) + card_line() +
                    "Erasing Flash 0x0 - 0x7fffff...\n67 blocks erased in T s\n")
            .leaves(AFTER_WRITTEN).stat("erases", MIXED_BLOCKS)
            .commands([](const std::vector<std::string>& lines) {
                EXPECT_EQ(erase_lines(lines), mixed_erases(FAILSAFE_FIRST, true));
            }),
        Row("BottomPartEraseFailsafeNotBlank").args({onFailsafe, "+force", "erase"})
            .set("VKRSIM_ERASE_REGIONS", BOTTOM_PART).before([] { return put(old_flash(), DEFAULT_FIRST, FALLBACK); })
            .faults("stuck@0x8100=0x0001")
            .prints(forced("failsafe region", FAILSAFE_REASON) + card_line() + "Erasing Flash 0x0 - 0x7fffff...\n"
                    "*** Stopped at block 0x8000, as it is not blank after its erase (0xfffe at 0x8100): the region "
                    "is partly erased\n")
            .ends(3).leaves(AFTER_NO_SYNC).stat("erases", 2),
        Row("TopPartErase").args({"erase"}).set("VKRSIM_ERASE_REGIONS", TOP_PART)
            .prints(card_line() + "Erasing Flash 0x800000 - 0xffffff...\n67 blocks erased in T s\n")
            .leaves(AFTER_WRITTEN).stat("erases", MIXED_BLOCKS),
    };
}

class Rows : public WriteRun, public ::testing::WithParamInterface<Row> {};

TEST_P(Rows, Run) { run_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Write, Rows, ::testing::ValuesIn(write_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Erase, Rows, ::testing::ValuesIn(erase_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(FailSafe, Rows, ::testing::ValuesIn(fail_safe_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Parts, Rows, ::testing::ValuesIn(part_rows()), row_name<Row>);

// /backup:FILE with a whole path, as typed on Windows with its drive and
// colon: the word splits at its first colon only, so the backup lands at
// that path; then the region is erased and nothing else changes.
TEST_F(WriteRun, BackupInTheColonFormTakesADrivePath)
{
    const std::string path = dir_.path("old.bin");
    std::string typed = path;
    if (runs_wrapped()) {
        // The wine prefix's drive Z: is the POSIX root.
        typed = "Z:" + path;
        std::replace(typed.begin(), typed.end(), '/', '\\');
    }
    const std::string before = flash_with_fallback();
    write_file(dir_.path("card0.bin"), before);
    RunOutcome outcome = run_tool(dir_.dir, {"/Backup:" + typed, "ERASE"}, base_settings(dir_.dir));
    const std::string region = before.substr(DEFAULT_FIRST, REGION_SIZE);
    char crc[16];
    snprintf(crc, sizeof(crc), "0x%08lx",
             crc32(crc32(0L, Z_NULL, 0), (const Bytef*)region.data(), (uInt)region.size()));
    EXPECT_EQ(masked(outcome.output),
              as_printed(card_line() + "Backing up Flash 0x800000 - 0xffffff...\nSaved backup " + typed +
                         ": 8388608 bytes, CRC-32 " + crc + "\nErasing Flash 0x800000 - 0xffffff...\n"
                         "64 blocks erased in T s\n"));
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_TRUE(file_exists(path) && read_file(path) == region) << "the backup does not hold the old region";
    check_flash_file(read_file(dir_.path("card0.bin")), before, DEFAULT_FIRST, AFTER_WRITTEN, "");
    std::map<std::string, uint64_t> stats = check_card_stats(dir_.path("stats.txt"), true);
    EXPECT_EQ(stats["erases"], BLOCKS);
}

// An interruption request during the write phase lets the block's
// sequence in progress end, then stops with status 5 and one line that
// names the next block; the head was erased first, so the region holds no
// sync word; a rerun completes the region.  Long erases (1.5 s on the
// card's clock, some 200,000 status reads each) make each erase wait long,
// so that the signal lands inside one.  On a loaded machine the
// signal can still arrive before the first block's erase begins; the tool
// then stops with nothing changed, which is checked too, and the run is
// tried again, a bounded number of times, until the signal lands inside.
TEST_F(WriteRun, InterruptionStopsBetweenBlocksWithNoSyncWord)
{
    const std::string image = raw_image(IMAGE_SIZE);
    const std::string before = flash_with_fallback();
    write_file(dir_.path("image.bin"), image);
    const Settings settings = with_settings(base_settings(dir_.dir), {{"VKRSIM_ERASE_US", "1500000"}});
    const std::regex inside("\\*\\*\\* Interrupted before (erasing|programming) block 0x8[0-9a-f]{5}: " +
                            NO_SYNC_STATE + "\r?\n");
    const std::regex first("\\*\\*\\* Interrupted before erasing block 0x800000: nothing was changed\r?\n");

    // On POSIX the request comes from the card itself, at a window access
    // inside the write's first erase: the survey's own count, from a dry
    // run, and a few hundred more; so it lands inside the write phase
    // whatever the machine's load.  Under wine, where the card's request
    // would be a console event, it is sent when the write's line shows.
    Settings stopping = settings;
    RunControl control;
    if (runs_wrapped()) {
        control.marker = as_printed(writing(BLOCKS));
        control.signalNumber = SIGINT;
    } else {
        write_file(dir_.path("card0.bin"), before);
        ASSERT_EQ(run_tool(dir_.dir, {"+dryrun", "write", "image.bin"}, settings).exitStatus, 0);
        const uint64_t survey = read_stats(dir_.path("stats.txt"))["accesses"];
        ASSERT_GT(survey, 0u);
        stopping = with_settings(settings, {{"VKRSIM_FAULTS", "interrupt@" + std::to_string(survey + 400)}});
    }
    bool landedInside = false;
    for (int attempt = 0; attempt < 5 && !landedInside; attempt++) {
        write_file(dir_.path("card0.bin"), before);
        RunOutcome stopped = run_tool(dir_.dir, {"write", "image.bin"}, stopping, control);
        EXPECT_EQ(stopped.killed, runs_wrapped());
        EXPECT_EQ(stopped.exitStatus, 5) << stopped.output;
        const std::string flash = read_file(dir_.path("card0.bin"));
        check_card_stats(dir_.path("stats.txt"), true);
        if (std::regex_search(stopped.output, first)) {
            EXPECT_TRUE(flash == before) << "a write stopped before its first block changed the flash";
            continue;
        }
        EXPECT_TRUE(std::regex_search(stopped.output, inside)) << stopped.output;
        EXPECT_FALSE(head_has_sync(flash, DEFAULT_FIRST));
        EXPECT_TRUE(flash.substr(0, DEFAULT_FIRST) == before.substr(0, DEFAULT_FIRST));
        landedInside = true;
    }
    EXPECT_TRUE(landedInside) << "the signal never landed inside the write phase";

    RunOutcome rerun = run_tool(dir_.dir, {"write", "image.bin"}, base_settings(dir_.dir));
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.output;
    EXPECT_TRUE(read_file(dir_.path("card0.bin")) == put(before, DEFAULT_FIRST, written(image)));
    check_card_stats(dir_.path("stats.txt"), true);
}

// A second interruption request ends the write at once, inside the step
// the first one let finish: one line that says so and what the region may
// hold, status 5, as text and as the document.  Both requests come from the
// card at window accesses in the write's first erase: the survey's own
// count, from a dry run, and a few hundred more.
TEST_F(WriteRun, SecondInterruptionEndsTheWriteAtOnceWithItsLine)
{
    if (runs_wrapped())
        GTEST_SKIP() << "the card's request is a POSIX signal here; under wine it would be a console event";
    const std::string image = raw_image(IMAGE_SIZE);
    const std::string before = flash_with_fallback();
    write_file(dir_.path("image.bin"), image);
    write_file(dir_.path("card0.bin"), before);
    ASSERT_EQ(run_tool(dir_.dir, {"+dryrun", "write", "image.bin"}, base_settings(dir_.dir)).exitStatus, 0);
    const uint64_t survey = read_stats(dir_.path("stats.txt"))["accesses"];
    ASSERT_GT(survey, 0u);
    const std::string faults =
        "interrupt@" + std::to_string(survey + 400) + ",interrupt@" + std::to_string(survey + 401);
    const Settings settings = with_settings(base_settings(dir_.dir), {{"VKRSIM_FAULTS", faults}});
    const std::string line = "*** Stopped at once by a second interruption request: the region is partly changed and "
                             "may hold a block whose erase or program was cut off; run the same command again to "
                             "complete it\n";

    RunOutcome text = run_tool(dir_.dir, {"write", "image.bin"}, settings);
    EXPECT_EQ(text.exitStatus, 5);
    EXPECT_EQ(masked(text.output), as_printed(IMAGE_FACTS + card_line() + comparing() + writing(BLOCKS) + line));
    RunOutcome json = run_tool(dir_.dir, {"+json", "write", "image.bin"}, settings);
    EXPECT_EQ(json.exitStatus, 5);
    nlohmann::json doc = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << json.output;
    EXPECT_EQ(doc["result"], "interrupted");
    EXPECT_EQ(doc["exit_status"], 5);
    EXPECT_EQ(doc["stopped_at_once"], true);
    EXPECT_EQ(doc["messages"].back(), line.substr(0, line.size() - 1));
    // Whatever was cut off, a rerun completes the region.
    RunOutcome rerun = run_tool(dir_.dir, {"write", "image.bin"}, base_settings(dir_.dir));
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.output;
    EXPECT_TRUE(read_file(dir_.path("card0.bin")) == put(before, DEFAULT_FIRST, written(image)));
}

// A write killed at a spread of window accesses, with the device state kept
// between runs as on a powered card: after each kill the region holds the
// old image untouched, no sync word in its head, or the whole new image;
// and a rerun passes.  A point is a fraction of the compare phase or of the
// write phase after it.
struct KillPoint {
    const char* name;
    bool comparing;
    double fraction;
};

class KillPoints : public WriteRun, public ::testing::WithParamInterface<KillPoint> {};

// Window accesses of the steps before and in the compare phase, from the
// words it compared: each read cycle makes 13 accesses, each write cycle
// 14; before it come the two build registers, the preamble's six, the
// reset's 514 writes, a status read, its two closing writes, and the reads
// of the other region's head and of the region's own (one write and 2048
// reads each); each block starts with a read-array write.
uint64_t compare_end(uint64_t words, uint64_t blocks = BLOCKS)
{
    return 2 + 6 + 514 * 14 + 13 + 2 * 14 + 2 * (14 + 2048 * 13) + blocks * 14 + words * 13;
}

// A write killed after the n-th window access with the device state kept,
// then run again with rerunWords: after the kill the region at first holds
// the old image (before), the whole new one (after) or no sync word in its
// first 4 KiB, nothing outside it changed; the rerun passes and leaves after.
void kill_and_rerun(const ScratchDir& dir, const std::vector<std::string>& words,
                    const std::vector<std::string>& rerunWords, const Settings& settings, uint64_t n,
                    const std::string& before, const std::string& after, uint32_t first,
                    const std::function<void(const std::string& flash)>& afterKill = nullptr)
{
    SCOPED_TRACE("kill@" + std::to_string(n));
    write_file(dir.path("card0.bin"), before);
    remove(dir.path("state.bin").c_str());
    const Settings powered = with_settings(settings, {{"VKRSIM_STATE", "state.bin"}});
    RunOutcome killed =
        run_tool(dir.dir, words, with_settings(powered, {{"VKRSIM_FAULTS", "kill@" + std::to_string(n)}}));
    EXPECT_NE(killed.exitStatus, 0) << killed.output;

    const std::string flash = read_file(dir.path("card0.bin"));
    EXPECT_TRUE(flash == before || flash == after || !head_has_sync(flash, first))
        << "the region holds a sync word in front of an incomplete image";
    EXPECT_TRUE(flash.substr(0, first) == before.substr(0, first) &&
                flash.substr(first + REGION_SIZE) == before.substr(first + REGION_SIZE))
        << "flash outside the region changed";
    if (afterKill)
        afterKill(flash);

    // The rerun's standard error goes to a file, so that a rerun that ends
    // with no output still tells what its process said.
    RunControl rerunControl;
    rerunControl.errorsFile = "rerun-errors.txt";
    RunOutcome rerun = run_tool(dir.dir, rerunWords, powered, rerunControl);
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.output << "\nstandard error:\n"
                                   << read_file(dir.path("rerun-errors.txt"));
    EXPECT_NE(rerun.output.find(as_printed("PASSED\n")), std::string::npos) << rerun.output;
    EXPECT_TRUE(read_file(dir.path("card0.bin")) == after) << "the rerun did not leave the image";
    std::map<std::string, uint64_t> stats = read_stats(dir.path("stats.txt"));
    EXPECT_EQ(stats["violations"], 0u);
    // A buffered program left open is broken off by a word that is not its
    // confirm, which the device counts as misuse; nothing else may be.
    EXPECT_LE(stats["misuse"], 1u);
}

TEST_P(KillPoints, FailsSafeAndARerunPasses)
{
    const std::string oldImage = raw_image(IMAGE_SIZE, 11);
    const std::string image = raw_image(IMAGE_SIZE, 12);
    const std::string before = flash_holding(oldImage);
    const std::string after = put(before, DEFAULT_FIRST, written(image));
    const std::vector<std::string> words = {"+json", "write", "image.bin"};
    write_file(dir_.path("image.bin"), image);

    write_file(dir_.path("card0.bin"), before);
    RunOutcome whole = run_tool(dir_.dir, words, base_settings(dir_.dir));
    ASSERT_EQ(whole.exitStatus, 0) << whole.output;
    const uint64_t accesses = read_stats(dir_.path("stats.txt"))["accesses"];
    nlohmann::json doc = nlohmann::json::parse(whole.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << whole.output;
    const uint64_t compared = compare_end(doc["counts"]["words_compared"].get<uint64_t>());
    ASSERT_LT(compared, accesses);

    const KillPoint& point = GetParam();
    const uint64_t n = point.comparing ? (uint64_t)(point.fraction * (double)compared)
                                       : compared + (uint64_t)(point.fraction * (double)(accesses - compared));
    SCOPED_TRACE("of " + std::to_string(accesses) + ", the write phase from " + std::to_string(compared));
    kill_and_rerun(dir_, words, {"write", "image.bin"}, base_settings(dir_.dir), n, before, after, DEFAULT_FIRST);
}

void PrintTo(const KillPoint& point, std::ostream* pOut) { *pOut << point.name; }
std::string point_name(const ::testing::TestParamInfo<KillPoint>& info) { return info.param.name; }

// The write phase erases the head block, then erases, programs and reads
// back blocks 1 to 3, then programs the head block (its sync word last) and
// reads it back.
INSTANTIATE_TEST_SUITE_P(Kill, KillPoints,
                         ::testing::Values(KillPoint{"WhileResetting", true, 0.0001},
                                           KillPoint{"WhileComparing", true, 0.5},
                                           KillPoint{"InTheHeadErase", false, 0.001},
                                           KillPoint{"AfterTheHeadErase", false, 0.01},
                                           KillPoint{"InTheSecondBlock", false, 0.05},
                                           KillPoint{"Write15", false, 0.15},
                                           KillPoint{"Write30", false, 0.3},
                                           KillPoint{"Write45", false, 0.45},
                                           KillPoint{"Write60", false, 0.6},
                                           KillPoint{"Write70", false, 0.7},
                                           KillPoint{"Write78", false, 0.78},
                                           KillPoint{"Write82", false, 0.82},
                                           KillPoint{"Write86", false, 0.86},
                                           KillPoint{"Write90", false, 0.9},
                                           KillPoint{"Write97", false, 0.97},
                                           KillPoint{"InTheLastReadBack", false, 0.9995}),
                         point_name);

// The kill campaign over other layouts: blocks of 2 KiB, where the head is
// two blocks, and of 4 KiB; old and new sync words in the second head block
// or across the two; and the failsafe region of a bottom part, whose head
// is its first 32 KiB parameter block.  The points come from a traced whole
// run, at the places where the order matters: in and between the head's
// erases, in the head's read-back, in the first other erase, spread over
// the rest, and before, in and after the program of the sync word's words.
struct KillLayout {
    const char* name;
    Settings settings;
    bool failsafe;
    uint32_t headBlock;   // the size of the region's first blocks
    uint32_t oldSync;     // where the old image's sync word lies
    uint32_t newSync;
    bool oldBytesOnly;    // the region holds old bytes with that sync word, not an image
};

void PrintTo(const KillLayout& layout, std::ostream* pOut) { *pOut << layout.name; }

// One bus cycle of a traced run: its kind, address, word, and the window
// access that ends it.
struct BusCycle {
    bool write;
    uint32_t address;
    uint16_t word;
    uint64_t end;
};

// The cycles of a trace at the cycles level.  Before the first come the
// two build-register reads and the control preamble's six writes; each
// write cycle makes 14 accesses, each read cycle 13.
std::vector<BusCycle> bus_cycles(const std::string& trace)
{
    std::vector<BusCycle> cycles;
    uint64_t access = 2 + 6;
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        if (end == std::string::npos)
            end = trace.size();
        const std::string line = trace.substr(at, end - at);
        at = end + 1;
        unsigned address = 0, word = 0;
        if (sscanf(line.c_str(), "WRITE %x %x", &address, &word) == 2) {
            access += 14;
            cycles.push_back({true, address, (uint16_t)word, access});
        } else if (sscanf(line.c_str(), "READ %x -> %x", &address, &word) == 2) {
            access += 13;
            cycles.push_back({false, address, (uint16_t)word, access});
        }
    }
    return cycles;
}

// The index of each erase's setup cycle (0x20 after the unlock's 0x60, 0xD0).
std::vector<size_t> erase_setups(const std::vector<BusCycle>& cycles)
{
    std::vector<size_t> setups;
    for (size_t i = 2; i + 1 < cycles.size(); i++)
        if (cycles[i].write && cycles[i].word == 0x20 && cycles[i - 1].word == 0xD0 && cycles[i - 2].word == 0x60 &&
            cycles[i + 1].word == 0xD0 && cycles[i + 1].write)
            setups.push_back(i);
    return setups;
}

// The first cycle from index i on that is a write, or a read.
size_t next_cycle(const std::vector<BusCycle>& cycles, size_t i, bool write)
{
    while (i < cycles.size() && cycles[i].write != write)
        i++;
    return i;
}

class KillLayouts : public WriteRun, public ::testing::WithParamInterface<KillLayout> {};

std::string layout_name(const ::testing::TestParamInfo<KillLayout>& info) { return info.param.name; }

TEST_P(KillLayouts, FailsSafeAndARerunPasses)
{
    const KillLayout& layout = GetParam();
    const uint32_t first = layout.failsafe ? FAILSAFE_FIRST : DEFAULT_FIRST;
    const std::string image = image_with_sync_at(IMAGE_SIZE, layout.newSync, 12);
    std::string before = layout.failsafe ? put(old_flash(), DEFAULT_FIRST, FALLBACK) : flash_with_fallback();
    if (layout.oldBytesOnly)  // blank after 16 KiB, so that the runs stay short
        before = put(put(before, first + 0x4000, std::string(REGION_SIZE - 0x4000, '\xFF')), first + layout.oldSync,
                     SYNC_WORD);
    else
        before = put(before, first, written(image_with_sync_at(IMAGE_SIZE, layout.oldSync, 11)));
    ASSERT_EQ(before.substr(first, SYNC_HEAD).find(SYNC_WORD), layout.oldSync);
    const std::string after = put(before, first, written(image));
    std::vector<std::string> words = {"write", "image.bin"};
    if (layout.failsafe)
        words.insert(words.begin(), {"+failsafe", "+force"});
    write_file(dir_.path("image.bin"), image);
    const Settings settings = with_settings(base_settings(dir_.dir), layout.settings);

    write_file(dir_.path("card0.bin"), before);
    RunOutcome whole = run_tool(dir_.dir, words,
                                with_settings(settings, {{"VKRSIM_TRACE", "trace.txt"}, {"VKRSIM_TRACE_LEVEL", "cycles"}}));
    ASSERT_EQ(whole.exitStatus, 0) << whole.output;
    const std::vector<BusCycle> cycles = bus_cycles(read_file(dir_.path("trace.txt")));
    remove(dir_.path("trace.txt").c_str());
    ASSERT_FALSE(cycles.empty());
    ASSERT_EQ(cycles.back().end, read_stats(dir_.path("stats.txt"))["accesses"]) << "the cycles miss accesses";

    // The head's erases come first, the old sync word's block the first of
    // them; the program of the sync word's last words is the last program.
    const uint32_t headBlocks = (SYNC_HEAD + layout.headBlock - 1) / layout.headBlock;
    const std::vector<size_t> erases = erase_setups(cycles);
    ASSERT_GT(erases.size(), headBlocks + 2);
    EXPECT_EQ(cycles[erases[0]].address, first + layout.oldSync / layout.headBlock * layout.headBlock)
        << "the first erase is not the block with the old sync word";
    size_t lastProgram = 0;  // its 0xE8, which goes to the block's start
    for (size_t i = 0; i + 1 < cycles.size(); i++)
        if (cycles[i].write && cycles[i].word == 0xE8 && !cycles[i + 1].write)
            lastProgram = i;
    ASSERT_GT(lastProgram, erases.back());
    const uint32_t syncLast = ((layout.newSync + 5) & ~1u) - 1;
    EXPECT_EQ(cycles[lastProgram].address, first + syncLast / layout.headBlock * layout.headBlock)
        << "the sync word's program is not the last";

    std::vector<uint64_t> points;
    // In each head erase's wait, and after each but the first closed (that
    // one is checked closer below).
    for (uint32_t h = 0; h < headBlocks; h++) {
        points.push_back(cycles[next_cycle(cycles, erases[h], false) + 3].end);
        if (h > 0)
            points.push_back(cycles[erases[h + 1] - 5].end);
    }
    points.push_back(cycles[erases[headBlocks] - 100].end);  // in the head's read-back
    points.push_back(cycles[next_cycle(cycles, erases[headBlocks], false) + 3].end);
    const size_t from = erases[headBlocks + 1], to = lastProgram;
    for (size_t k = 1; k <= 6; k++)
        points.push_back(cycles[from + (to - from) * k / 7].end);
    points.push_back(cycles[lastProgram - 1].end);
    const size_t count = next_cycle(cycles, lastProgram + 1, true);  // the count word, once the buffer came
    points.push_back(cycles[count + 1].end);                          // in the sync word's data
    points.push_back(cycles[next_cycle(cycles, count, false)].end);   // in its wait
    points.push_back(cycles[cycles.size() - 2].end);                  // in its read-back
    for (uint64_t n : points)
        kill_and_rerun(dir_, words, words, settings, n, before, after, first);

    // Killed once the first erase has ended: that block, the one with the
    // old sync word, is blank, and every other block is as before.
    const uint32_t erased = cycles[erases[0]].address;
    kill_and_rerun(dir_, words, words, settings, cycles[erases[1] - 5].end, before, after, first,
                   [&](const std::string& flash) {
                       const uint32_t size = layout.headBlock;
                       EXPECT_TRUE(flash.compare(erased, size, std::string(size, '\xFF')) == 0)
                           << "the first erased block is not blank";
                       EXPECT_TRUE(flash.compare(0, erased, before, 0, erased) == 0 &&
                                   flash.compare(erased + size, std::string::npos, before, erased + size,
                                                 std::string::npos) == 0)
                           << "another block changed";
                   });
}

INSTANTIATE_TEST_SUITE_P(
    Kill, KillLayouts,
    ::testing::Values(KillLayout{"Blocks2K", {{"VKRSIM_BLOCK_SIZE", "0x800"}}, false, 0x800, 44, 44, false},
                      KillLayout{"Blocks4K", {{"VKRSIM_BLOCK_SIZE", "0x1000"}}, false, 0x1000, 44, 44, false},
                      // The old sync word alone in the second head block,
                      // in old bytes, as a card may hold.
                      KillLayout{"Blocks2KOldSyncWordInTheSecondHeadBlock", {{"VKRSIM_BLOCK_SIZE", "0x800"}}, false,
                                 0x800, 0xC00, 44, true},
                      KillLayout{"Blocks2KBothSyncWordsInTheSecondHeadBlock", {{"VKRSIM_BLOCK_SIZE", "0x800"}}, false,
                                 0x800, 0xC00, 0x900, false},
                      KillLayout{"Blocks2KSyncWordAcrossTheHeadBlocks", {{"VKRSIM_BLOCK_SIZE", "0x800"}}, false,
                                 0x800, 0x7FE, 0x7FE, false},
                      KillLayout{"BottomPartFailsafe", {{"VKRSIM_ERASE_REGIONS", BOTTOM_PART}}, true, 0x8000, 44, 44,
                                 false}),
    layout_name);

// Every command starts from read-array mode: a read after a write killed
// in the middle of its write phase, most of which is buffered programs, on a
// card kept powered, holds what the flash holds, not the status that an
// open sequence shows.
TEST_F(WriteRun, ReadAfterAKilledWriteHoldsTheFlash)
{
    const std::string image = raw_image(IMAGE_SIZE, 12);
    const std::string before = flash_holding(raw_image(IMAGE_SIZE, 11));
    write_file(dir_.path("image.bin"), image);
    write_file(dir_.path("card0.bin"), before);
    RunOutcome whole = run_tool(dir_.dir, {"+json", "write", "image.bin"}, base_settings(dir_.dir));
    ASSERT_EQ(whole.exitStatus, 0) << whole.output;
    const uint64_t accesses = read_stats(dir_.path("stats.txt"))["accesses"];
    nlohmann::json doc = nlohmann::json::parse(whole.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << whole.output;
    const uint64_t compared = compare_end(doc["counts"]["words_compared"].get<uint64_t>());

    const Settings settings = with_settings(base_settings(dir_.dir), {{"VKRSIM_STATE", "state.bin"}});
    for (double fraction : {0.2, 0.4, 0.6, 0.8}) {
        const uint64_t n = compared + (uint64_t)(fraction * (double)(accesses - compared));
        SCOPED_TRACE("kill@" + std::to_string(n));
        write_file(dir_.path("card0.bin"), before);
        remove(dir_.path("state.bin").c_str());
        RunOutcome killed = run_tool(dir_.dir, {"write", "image.bin"},
                                         with_settings(settings, {{"VKRSIM_FAULTS", "kill@" + std::to_string(n)}}));
        EXPECT_NE(killed.exitStatus, 0) << killed.output;

        RunOutcome read = run_tool(dir_.dir, {"read", "backup.bin"}, settings);
        EXPECT_EQ(read.exitStatus, 0) << read.output;
        const std::string flash = read_file(dir_.path("card0.bin"));
        EXPECT_TRUE(read_file(dir_.path("backup.bin")) == flash.substr(DEFAULT_FIRST, REGION_SIZE))
            << "the read does not hold the flash";
        std::map<std::string, uint64_t> stats = read_stats(dir_.path("stats.txt"));
        EXPECT_EQ(stats["violations"], 0u);
        EXPECT_LE(stats["misuse"], 1u);
    }
}

// The commands that read or plan over the failsafe region of a bottom part,
// whose first 128 KiB are four 32 KiB parameter blocks: a dry run plans the
// two changed blocks, a parameter block and the head, and changes nothing; a
// backup before the write holds the old region; read holds the new one, and
// verify passes over it.
TEST_F(WriteRun, DryRunBackupReadAndVerifyOnABottomPart)
{
    const std::string oldImage = raw_image(IMAGE_SIZE, 21);
    const std::string image = changed(oldImage, {0x10000 + 5});
    const std::string before = put(put(old_flash(), DEFAULT_FIRST, FALLBACK), FAILSAFE_FIRST, written(oldImage));
    write_file(dir_.path("image.bin"), image);
    write_file(dir_.path("card0.bin"), before);
    const Settings settings = with_settings(base_settings(dir_.dir), {{"VKRSIM_ERASE_REGIONS", BOTTOM_PART}});
    const std::vector<std::string> onFailsafe = {"+failsafe", "+force"};
    auto words = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), onFailsafe.begin(), onFailsafe.end());
        return rest;
    };

    RunOutcome dry = run_tool(dir_.dir, words({"+dryrun", "write", "image.bin"}), settings);
    EXPECT_EQ(dry.exitStatus, 0) << dry.output;
    EXPECT_NE(dry.output.find(as_printed("Plan for 67 blocks: 65 skipped, 2 erased, 2 programmed\n"
                                         "  0x0 - 0x7fff: 1 block erased and programmed\n"
                                         "  0x8000 - 0xffff: 1 block skipped\n"
                                         "  0x10000 - 0x17fff: 1 block erased and programmed\n"
                                         "  0x18000 - 0x7fffff: 64 blocks skipped\n")),
              std::string::npos)
        << dry.output;
    EXPECT_TRUE(read_file(dir_.path("card0.bin")) == before) << "the dry run changed the flash";
    std::map<std::string, uint64_t> stats = check_card_stats(dir_.path("stats.txt"), true);
    EXPECT_EQ(stats["erases"], 0u);
    EXPECT_EQ(stats["programs"], 0u);

    RunOutcome change = run_tool(dir_.dir, words({"/backup", "old.bin", "write", "image.bin"}), settings);
    EXPECT_EQ(change.exitStatus, 0) << change.output;
    EXPECT_TRUE(read_file(dir_.path("old.bin")) == before.substr(FAILSAFE_FIRST, REGION_SIZE))
        << "the backup does not hold the old region";
    stats = check_card_stats(dir_.path("stats.txt"), true);
    EXPECT_EQ(stats["erases"], 2u);
    const std::string after = read_file(dir_.path("card0.bin"));
    check_flash_file(after, before, FAILSAFE_FIRST, AFTER_WRITTEN, image);

    RunOutcome read = run_tool(dir_.dir, words({"read", "now.bin"}), settings);
    EXPECT_EQ(read.exitStatus, 0) << read.output;
    EXPECT_TRUE(read_file(dir_.path("now.bin")) == after.substr(FAILSAFE_FIRST, REGION_SIZE));
    // verify changes nothing, so it takes no +force.
    RunOutcome verify = run_tool(dir_.dir, {"+failsafe", "verify", "image.bin"}, settings);
    EXPECT_EQ(verify.exitStatus, 0) << verify.output;
    EXPECT_NE(verify.output.find("PASSED"), std::string::npos) << verify.output;
}

}  // namespace

// The kill campaign: vkrflash ended at once (kill@N) at points across a
// run, with the card kept powered (VKRSIM_STATE), then run again with the
// same flash and state files, as an operator would.  Each row states what
// the run after the kill meets, whether it leaves the image and whether it
// says so; the run after that always passes.  The points are found in the access trace of a whole run,
// so they follow the tool's sequences rather than fixed counts.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "expected.h"
#include "images.h"
#include "runner.h"

namespace {

const uint32_t FLASH_SIZE = 0x1000000u;
const uint32_t IMAGE_BYTES = 4096;  // four buffered programs in the first block

// One write cycle of the trace: the access that begins it (its FLASH_PAGE
// write), the access of its write strobe, and its data word.
struct WriteCycle {
    uint64_t first, strobe;
    uint16_t word;
};

std::vector<WriteCycle> write_cycles(const std::string& trace)
{
    std::vector<WriteCycle> cycles;
    uint64_t access = 0, first = 0;
    unsigned word = 0;
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        std::string line = trace.substr(at, end - at);
        at = end + 1;
        char kind[4] = "";
        unsigned offset = 0, value = 0;
        if (sscanf(line.c_str(), "%3s %x %x", kind, &offset, &value) != 3) continue;
        access++;
        std::string k = kind;
        if (k == "W32" && offset == 0x44) first = access;
        if (k == "W16" && offset == 0x48) word = value;
        if (k == "W32" && offset == 0x40 && (value >> 24) == 0x57) cycles.push_back({first, access, (uint16_t)word});
    }
    return cycles;
}

struct KillPoint {
    const char* name;
    uint64_t access;
    bool recovers;            // the run after the kill leaves the whole image
    bool passes;              // and says PASSED
    std::string rerun_line;   // a line that run prints, or ""
};

class KillCampaign : public ::testing::Test {
protected:
    Settings settings(const std::string& faults) const
    {
        Settings list = {{"VKRSIM_FLASH", "flash.bin"}, {"VKRSIM_FLASH_SIZE", hex(FLASH_SIZE)},
                         {"VKRSIM_STATS", "stats.txt"}, {"VKRSIM_STATE", "state.bin"}};
        if (!faults.empty()) list.push_back({"VKRSIM_FAULTS", faults});
        return list;
    }
    void fresh_files()
    {
        write_file(dir_.path("flash.bin"), old_flash_bytes(FLASH_SIZE));
        remove(dir_.path("state.bin").c_str());
        remove(dir_.path("stats.txt").c_str());
    }
    bool flash_holds_image() const
    {
        std::string flash = read_file(dir_.path("flash.bin"));
        return flash.size() == FLASH_SIZE && flash.compare(DEFAULT_FIRST, IMAGE_BYTES, image_) == 0 &&
               flash.compare(DEFAULT_FIRST + IMAGE_BYTES, REGION_SIZE - IMAGE_BYTES,
                             std::string(REGION_SIZE - IMAGE_BYTES, '\xff')) == 0;
    }

    ScratchDir dir_;
    std::string image_;
};

TEST_F(KillCampaign, RunAfterAKillRecoversOrFailsAsTheDeviceDictates)
{
    image_ = make_image(IMAGE_BYTES);
    write_file(dir_.path("image.bin"), image_);

    // A whole run, traced, to find the points.
    fresh_files();
    Settings traced = settings("");
    traced.push_back({"VKRSIM_TRACE", "trace.txt"});
    ASSERT_EQ(run_tool(dir_.dir, {"image.bin"}, traced).exitStatus, 0);
    std::vector<WriteCycle> cycles = write_cycles(read_file(dir_.path("trace.txt")));
    size_t erase_confirm = 0, e8 = 0, program_confirm = 0;
    for (size_t i = 1; i < cycles.size() && !erase_confirm; i++)
        if (cycles[i - 1].word == 0x20 && cycles[i].word == 0xD0) erase_confirm = i;
    for (size_t i = 0; i < cycles.size() && !e8; i++)
        if (cycles[i].word == 0xE8) e8 = i;
    for (size_t i = e8 + 2; i < cycles.size() && !program_confirm; i++)
        if (cycles[i].word == 0xD0) program_confirm = i;
    ASSERT_TRUE(erase_confirm && e8 && program_confirm && program_confirm - e8 == 2 + 512);

    const std::string first_erase_fails = "Block erase failed at 0x00800000, status 0xb0\n";
    const KillPoint points[] = {
        // The next run's 0x50 is taken as the erase's confirm: a
        // command-sequence error, so its first erase is refused and the
        // block, never erased, fails the verify.  A real card does the same.
        {"erase setup, before its confirm", cycles[erase_confirm].first, false, false, first_erase_fails},
        // The erase goes on: the next run's first erase commands are
        // refused, but the block they name is the one being erased.
        {"during the erase wait", cycles[erase_confirm].strobe + 20, true, true, ""},
        // The buffer takes the next run's whole erase pass as its 512 data
        // words; each erase seems to succeed (status reads show the buffer
        // ready), the first program's 0xE8 aborts the buffer, and the
        // image's block is not written.  A real card does the same.
        {"between count word and data", cycles[e8 + 2].first, false, false,
         "*** Buffered write failed, Flash status 0xb0\n"},
        // 412 words still to come: the erase commands of 51 blocks fill
        // them, and the 52nd block's erase (0xe60000) fails.  The killed run had erased
        // them all, so the region holds the image; but that block lies
        // beyond the image, where the verify pass does not read, so the run
        // cannot say PASSED.
        {"in the buffer load", cycles[e8 + 2 + 100].first, true, false,
         "*** FAILED: the erase of 0x1 block(s) beyond the image failed\n"},
        // The 0x50 is the wrong confirm: the first erase fails, but the
        // block was erased by the killed run and the run passes.
        {"before the confirm", cycles[program_confirm].first, true, true, first_erase_fails},
        {"during the program wait", cycles[program_confirm].strobe + 20, true, true, ""},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(std::string(point.name) + ", kill@" + std::to_string(point.access));
        fresh_files();
        RunOutcome killed =
            run_tool(dir_.dir, {"image.bin"}, settings("kill@" + std::to_string(point.access)));
        if (file_exists(dir_.path("stats.txt"))) GTEST_SKIP() << "kill@N does not end the process";
        EXPECT_NE(killed.exitStatus, 0);

        RunOutcome rerun = run_tool(dir_.dir, {"image.bin"}, settings(""));
        EXPECT_EQ(rerun.exitStatus, exit_status_of(point.passes ? 0 : -1));
        EXPECT_EQ(flash_holds_image(), point.recovers);
        if (!point.rerun_line.empty()) {
            EXPECT_NE(rerun.output.find(as_printed(point.rerun_line)), std::string::npos) << point.rerun_line;
        }
        EXPECT_EQ(read_stats(dir_.path("stats.txt"))["violations"], 0u);

        RunOutcome third = run_tool(dir_.dir, {"image.bin"}, settings(""));
        EXPECT_EQ(third.output, as_printed(report() + passing_run(DEFAULT_FIRST, IMAGE_BYTES)));
        EXPECT_TRUE(flash_holds_image());
        EXPECT_EQ(read_stats(dir_.path("stats.txt"))["misuse"], 0u);
    }
}

}  // namespace

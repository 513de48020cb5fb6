// Files of the simulated card: the access trace, the stats file written at
// close, and the backing file of the flash contents: created whole, written
// through, and failing loudly when a write fails.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim_card.h"
#include "temp_files.h"

namespace {

class FilesTest : public SimCardTest {
protected:
    void SetUp() override {
        SimCardTest::SetUp();
        set_setting("VKRSIM_FLASH_SIZE", "0x40000");
    }
    // The device is ready after a few status reads; a hundred is a hang.
    void wait_ready(uint32_t block) {
        for (int i = 0; i < 100; i++)
            if (bus_read(block) & FLASH_SR_READY) return;
        ADD_FAILURE() << "device stays busy";
    }
    void unlock_and_erase(uint32_t block) {
        for (uint16_t word : {FLASH_CMD_LOCK_SETUP, FLASH_CMD_CONFIRM, FLASH_CMD_ERASE_SETUP, FLASH_CMD_CONFIRM})
            bus_write(block, word);
        wait_ready(block);
    }
    void program_word(uint32_t block, uint32_t address, uint16_t word) {
        bus_write(block, FLASH_CMD_BUFFERED_PROGRAM);
        bus_write(block, 0);
        bus_write(address, word);
        bus_write(block, FLASH_CMD_CONFIRM);
        wait_ready(block);
    }
};

TEST_F(FilesTest, TraceHasOneLinePerAccessInEachOfTheFourForms)
{
    std::string path = temp_path("trace.txt");
    set_setting("VKRSIM_TRACE", path.c_str());
    open();
    (void)window_read32(BUILD_DATE);
    bus_preamble();
    bus_write(0x00820ABC, 0x0050);
    bus_read(0x00820ABC);
    close();
    std::string text = read_text(path);
    const char* expected_start =
        "R32 008 12182026\n"
        "W32 040 88000000\nR32 040 88000000\nW32 040 08000000\nR32 040 08000000\nW32 040 00000000\n"
        "R32 040 00000000\n"
        "W32 044 00820000\nR32 044 00820000\nW16 048 0050\nR16 048 0050\n"
        "W32 040 17000abc\nR32 040 17000abc\nW32 040 57000abc\nR32 040 57000abc\n"
        "W32 040 17000abc\nR32 040 17000abc\nW32 040 07000abc\nR32 040 07000abc\n"
        "W32 040 00000abc\nR32 040 00000abc\n"
        "W32 044 00820000\nR32 044 00820000\nW32 040 16000abc\nR32 040 16000abc\n"
        "W32 040 36000abc\nR32 040 36000abc\nR16 048 ffff\n";
    EXPECT_EQ(text.substr(0, strlen(expected_start)), expected_start);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 1u + 6u + 14u + 13u);
    remove(path.c_str());
}

TEST_F(FilesTest, StatsFileHoldsEveryFigureAtClose)
{
    std::string path = temp_path("stats.txt");
    set_setting("VKRSIM_STATS", path.c_str());
    set_setting("VKRSIM_FAULTS", "stuck@0x20000=1");
    open();
    bus_preamble();
    unlock_and_erase(0x20000);
    program_word(0x20000, 0x20002, 0x1234);
    (void)window_read32(0x200);  // one violation
    uint64_t opens = cardsim_opens();
    uint64_t closes = cardsim_closes();
    CardsimCounters c = counters();
    close();
    std::string expected = "accesses " + std::to_string(c.accesses) + "\nreads " + std::to_string(c.reads) +
                           "\nwrites " + std::to_string(c.writes) + "\nwrite_cycles " +
                           std::to_string(c.write_cycles) + "\nread_cycles " + std::to_string(c.read_cycles) +
                           "\nviolations 1\nerases 1\nprograms 1\nmisuse 0\nmodelled_us MODELLED"
                           "\nbusy_erase_us 800000\nbusy_program_us 1\nfile_errors 0\nfaults_injected " +
                           std::to_string(cardsim_faults_injected()) + "\nopens " + std::to_string(opens) +
                           "\ncloses " + std::to_string(closes + 1) + "\n";
    // The modelled time holds both busy periods (one word programs in a
    // 512th of a full buffer) and the window accesses.
    std::string text = read_text(path);
    size_t at = text.find("modelled_us ");
    ASSERT_NE(at, std::string::npos);
    size_t end = text.find('\n', at);
    uint64_t modelled = std::stoull(text.substr(at + 12, end - at - 12));
    EXPECT_GE(modelled, 800000u + 1u);
    EXPECT_LE(modelled, 800000u + 1u + c.accesses);
    text.replace(at + 12, end - at - 12, "MODELLED");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(c.accesses, c.reads + c.writes);
    EXPECT_EQ(c.write_cycles, 4u + 4u);
    remove(path.c_str());
}

TEST_F(FilesTest, MissingBackingFileIsCreatedErased)
{
    std::string path = temp_path("new.bin");
    set_setting("VKRSIM_FLASH", path.c_str());
    open();
    std::vector<uint8_t> bytes = read_bytes(path);
    EXPECT_EQ(bytes.size(), 0x40000u);
    EXPECT_EQ(std::vector<uint8_t>(0x40000, 0xFF), bytes);
    EXPECT_EQ(read_bytes(path + ".tmp").size(), 0u) << "the temporary file is renamed into place";
    remove(path.c_str());
}

// A creation that fails (here the disk is full at the first write) leaves
// no file under the name asked for, so the next open creates it afresh
// rather than refusing a short one.
TEST_F(FilesTest, FailedCreationLeavesNoFile)
{
    std::string path = temp_path("full.bin");
    set_setting("VKRSIM_FLASH", path.c_str());
    set_setting("VKRSIM_FAULTS", "writefail@1");
    CardHandle handle = 0;
    EXPECT_EQ(CARDLIB_Open(0, &handle), CARDSIM_STATUS_BACKING_FILE);
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(CARDSIM_STATUS_BACKING_FILE, 1)),
              "VKRSIM_FLASH file " + path + " could not be written: " + strerror(ENOSPC));
    EXPECT_EQ(fopen(path.c_str(), "rb"), nullptr);
    EXPECT_EQ(fopen((path + ".tmp").c_str(), "rb"), nullptr);
    unset_setting("VKRSIM_FAULTS");
    open();
    EXPECT_EQ(read_bytes(path).size(), 0x40000u);
    remove(path.c_str());
}

// A write-through that fails: the operation that found it and every later
// one end with their error bit, so no run can pass over a file that does
// not hold the flash; the counters and the stats name the failure.
TEST_F(FilesTest, FailedWriteThroughFailsThisAndEveryLaterOperation)
{
    std::string path = temp_path("failing.bin");
    std::string stats = temp_path("failing_stats.txt");
    write_bytes(path, std::vector<uint8_t>(0x40000, 0xFF));
    set_setting("VKRSIM_FLASH", path.c_str());
    set_setting("VKRSIM_STATS", stats.c_str());
    set_setting("VKRSIM_FAULTS", "writefail@2");  // the erase is write 1, the program write 2
    open();
    bus_preamble();
    unlock_and_erase(0x20000);
    bus_write(0x20000, FLASH_CMD_READ_STATUS);
    EXPECT_EQ(bus_read(0x20000), 0x0080u);
    program_word(0x20000, 0x20010, 0x1234);
    EXPECT_EQ(bus_read(0x20000), 0x0090u);
    bus_write(0x20000, FLASH_CMD_CLEAR_STATUS);
    unlock_and_erase(0x20000);
    EXPECT_EQ(bus_read(0x20000), 0x00A0u);
    bus_write(0x20000, FLASH_CMD_CLEAR_STATUS);
    program_word(0x20000, 0x20020, 0x5678);
    EXPECT_EQ(bus_read(0x20000), 0x0090u);
    EXPECT_EQ(counters().file_errors, 1u);
    EXPECT_EQ(read_bytes(path)[0x20010], 0xFF) << "the failed write never reached the file";
    close();
    EXPECT_NE(read_text(stats).find("\nfile_errors 1\n"), std::string::npos);
    remove(path.c_str());
    remove(stats.c_str());
}

// A stats file that cannot be written is no silent loss: one line on
// stderr names it and the error.
TEST_F(FilesTest, StatsFileThatCannotBeWrittenIsReported)
{
    std::string dir = testing::TempDir();  // a directory opens for no writing
    set_setting("VKRSIM_STATS", dir.c_str());
    open();
    testing::internal::CaptureStderr();
    close();
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("vkrsim: VKRSIM_STATS file " + dir + " could not be written: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(FilesTest, BackingFileOfTheWrongSizeFailsOpen)
{
    std::string path = temp_path("short.bin");
    write_bytes(path, std::vector<uint8_t>(100, 0xFF));
    set_setting("VKRSIM_FLASH", path.c_str());
    CardHandle handle = 0;
    EXPECT_EQ(CARDLIB_Open(0, &handle), CARDSIM_STATUS_BACKING_FILE);
    EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(CARDSIM_STATUS_BACKING_FILE, 1)),
              "VKRSIM_FLASH file " + path + " has 100 bytes, expected 262144");
    remove(path.c_str());
}

TEST_F(FilesTest, ChangesReachTheFileAsTheyHappenAndComeBackAtOpen)
{
    std::string path = temp_path("through.bin");
    std::vector<uint8_t> image(0x40000, 0x00);
    image[0x100] = 0x5A;
    write_bytes(path, image);
    set_setting("VKRSIM_FLASH", path.c_str());
    open();
    bus_preamble();
    EXPECT_EQ(bus_read(0x100), 0x5A00u);
    EXPECT_EQ(bus_read(0x20000), 0x0000u);
    unlock_and_erase(0x20000);
    program_word(0x20000, 0x20010, 0x1234);
    // Still open: the file already holds the erased block and the program.
    std::vector<uint8_t> bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 0x40000u);
    EXPECT_EQ(bytes[0x100], 0x5A);
    EXPECT_EQ(bytes[0x1FFFF], 0x00);
    EXPECT_EQ(bytes[0x20000], 0xFF);
    EXPECT_EQ(bytes[0x20010], 0x12);
    EXPECT_EQ(bytes[0x20011], 0x34);
    EXPECT_EQ(bytes[0x3FFFF], 0xFF);
    close();
    open();
    bus_preamble();
    EXPECT_EQ(bus_read(0x20010), 0x1234u);
    EXPECT_EQ(bus_read(0x100), 0x5A00u);
    remove(path.c_str());
}

TEST_F(FilesTest, PathListGivesEachCardItsOwnFile)
{
    std::string path = temp_path("card1.bin");
    set_setting("VKRSIM_CARDS", "2");
    set_setting("VKRSIM_FLASH", (":" + path).c_str());  // card 0 in memory
    CardHandle first = 0, second = 0;
    ASSERT_EQ(CARDLIB_Open(0, &first), 0u);
    EXPECT_EQ(read_bytes(path).size(), 0u);
    ASSERT_EQ(CARDLIB_Open(1, &second), 0u);
    EXPECT_EQ(read_bytes(path).size(), 0x40000u);
    CARDLIB_Close(first);
    CARDLIB_Close(second);
    remove(path.c_str());
}

// VKRSIM_STATS with one entry per card: each card's close writes its own
// file, so that runs on several cards at once keep every figure; an empty
// entry writes none.  One entry alone is every card's.
TEST_F(FilesTest, StatsListGivesEachCardItsOwnFile)
{
    std::string first = temp_path("stats0.txt"), third = temp_path("stats2.txt");
    set_setting("VKRSIM_CARDS", "3");
    set_setting("VKRSIM_STATS", (first + "::" + third).c_str());
    for (uint32_t i = 0; i < 3; i++) {
        CardHandle handle = 0;
        ASSERT_EQ(CARDLIB_Open(i, &handle), 0u);
        void* address = nullptr;
        ASSERT_EQ(CARDLIB_MapWindow(handle, WINDOW_INDEX, 0, WINDOW_BYTES, &address), 0u);
        window_base = static_cast<volatile uint8_t*>(address);
        for (uint32_t n = 0; n <= i; n++) (void)window_read32(BUILD_DATE);
        CARDLIB_Close(handle);
        window_base = nullptr;
    }
    EXPECT_NE(read_text(first).find("accesses 1\n"), std::string::npos) << read_text(first);
    EXPECT_NE(read_text(third).find("accesses 3\n"), std::string::npos) << read_text(third);
    remove(first.c_str());
    remove(third.c_str());
}

}  // namespace

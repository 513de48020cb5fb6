// A card that stays powered: with VKRSIM_STATE the device's mode, sequence
// in progress, write buffer, status, busy period and lock bits outlive the
// open, and the file holds them while the card is still open, as a killed
// run would leave it.  Files that are no state of this card fail the open.
#include <stddef.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "cardsim/device_state.h"
#include "device_fixture.h"
#include "temp_files.h"

namespace {

// Byte `byte` (0: the lowest) of a field of the state file's header.
#define AT(field, byte) (offsetof(FlashState, field) + (byte))
const size_t LOCK_BYTES = sizeof(FlashState);  // the first block's lock byte

class StateTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        path_ = temp_path("state.bin");
        set_setting("VKRSIM_STATE", path_.c_str());
    }
    void TearDown() override {
        DeviceTest::TearDown();
        remove(path_.c_str());
    }
    void reopen() {
        close();
        start();
    }
    // The file holding `bytes` fails the open with the text "... <flaw>".
    void expect_refused(const std::vector<uint8_t>& bytes, const std::string& flaw) {
        write_bytes(path_, bytes);
        CardHandle handle = 0;
        EXPECT_EQ(CARDLIB_Open(0, &handle), CARDSIM_STATUS_BACKING_FILE);
        if (handle) CARDLIB_Close(handle);
        EXPECT_EQ(narrow(CARDLIB_GetStatusStringW(CARDSIM_STATUS_BACKING_FILE, 1)),
                  "VKRSIM_STATE file " + path_ + " " + flaw);
    }
    std::string path_;
};

TEST_F(StateTest, WithoutTheSettingEachOpenPowersUp)
{
    unset_setting("VKRSIM_STATE");
    start();
    unlock(BLOCK1);
    bus_write(BLOCK1, FLASH_CMD_ERASE_SETUP);
    reopen();
    EXPECT_EQ(bus_read(BLOCK1), 0xFFFFu) << "read-array mode";
    EXPECT_EQ(erase(BLOCK1), 0x00A2u) << "locked again";
}

TEST_F(StateTest, MissingFileIsAPoweredUpDeviceAndLocksStay)
{
    start();
    EXPECT_EQ(read_bytes(path_ + ".tmp").size(), 0u);
    EXPECT_EQ(bus_read(BLOCK0), 0xFFFFu);
    unlock(BLOCK1);
    reopen();
    EXPECT_EQ(erase(BLOCK1), 0x0080u) << "still unlocked";
    clear_status(BLOCK1);
    EXPECT_EQ(erase(BLOCK0), 0x00A2u) << "still locked";
}

// The next run meets the buffer load where the last one stopped: its
// writes are data words until the count is full, then it needs a confirm.
TEST_F(StateTest, BufferLoadInProgressGoesOnInTheNextOpen)
{
    start();
    unlock(BLOCK0);
    bus_write(BLOCK0, FLASH_CMD_BUFFERED_PROGRAM);
    bus_write(BLOCK0, 3);
    bus_write(BLOCK0 + 0x20, 0x1111);
    bus_write(BLOCK0 + 0x22, 0x2222);
    reopen();
    bus_write(BLOCK0 + 0x24, 0x3333);
    bus_write(BLOCK0 + 0x26, 0x4444);
    bus_write(BLOCK0, FLASH_CMD_CONFIRM);
    EXPECT_EQ(poll(BLOCK0), 0x0080u);
    clear_status(BLOCK0);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(bus_read(BLOCK0 + 0x20 + 2 * i), 0x1111u * (i + 1));
    EXPECT_EQ(counters().misuse, 0u);
}

TEST_F(StateTest, ErrorBitsAndModeStay)
{
    start();
    bus_write(BLOCK0, 0x0042);
    reopen();
    EXPECT_EQ(bus_read(BLOCK0), 0x00B0u) << "still in read-status mode, error kept";
    bus_write(BLOCK0, FLASH_CMD_READ_ARRAY);
    reopen();
    EXPECT_EQ(bus_read(BLOCK0), 0xFFFFu);
}

TEST_F(StateTest, BusyPeriodGoesOnForWhatWasLeft)
{
    // Counted in status reads: two of three shown before the close.
    set_setting("VKRSIM_BUSY_POLLS", "3");
    start();
    unlock(BLOCK0);
    start_erase(BLOCK0);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    reopen();
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);

    // On the clock: 600 us of the 1000 left at the last status read.
    unset_setting("VKRSIM_BUSY_POLLS");
    set_setting("VKRSIM_READ_NS", "0");
    set_setting("VKRSIM_WRITE_NS", "0");
    set_setting("VKRSIM_ERASE_US", "1000");
    reopen();
    start_erase(BLOCK0);
    ASSERT_EQ(cardsim_advance_clock(handle_, 400000), 0u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    reopen();
    ASSERT_EQ(cardsim_advance_clock(handle_, 599999), 0u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    bus_write(BLOCK0, FLASH_CMD_READ_ARRAY);  // refused
    EXPECT_EQ(counters().misuse, 1u);
    ASSERT_EQ(cardsim_advance_clock(handle_, 1), 0u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);
}

// The file holds the state while the card is open: a copy taken then, as a
// kill would leave the file, opens as the same device.
TEST_F(StateTest, FileHoldsTheStateBeforeTheClose)
{
    start();
    unlock(BLOCK1);
    bus_write(BLOCK1, FLASH_CMD_BUFFERED_PROGRAM);
    bus_write(BLOCK1, 0);
    std::vector<uint8_t> snapshot = read_bytes(path_);
    bus_write(BLOCK1 + 2, 0xAAAA);
    bus_write(BLOCK1, FLASH_CMD_CONFIRM);
    close();
    write_bytes(path_, snapshot);
    start();
    bus_write(BLOCK1 + 4, 0x5555);
    bus_write(BLOCK1, FLASH_CMD_CONFIRM);
    EXPECT_EQ(poll(BLOCK1), 0x0080u);
    clear_status(BLOCK1);
    EXPECT_EQ(bus_read(BLOCK1 + 4), 0x5555u);
    EXPECT_EQ(bus_read(BLOCK1 + 2), 0xFFFFu) << "the device's flash is in memory: not kept";
}

struct BadState {
    const char* name;
    size_t offset;  // byte to change in a good file, or the length to cut it to
    int value;      // new byte, or -1: cut
    const char* flaw;
};

TEST_F(StateTest, FileThatIsNoStateOfThisCardFailsTheOpen)
{
    // A good state with a buffer load in progress: one word of four taken.
    start();
    bus_write(BLOCK0, FLASH_CMD_BUFFERED_PROGRAM);
    bus_write(BLOCK0, 3);
    bus_write(BLOCK0 + 0x10, 0x1234);
    close();
    const std::vector<uint8_t> good = read_bytes(path_);
    ASSERT_EQ(good.size(), LOCK_BYTES + 2u);
    const BadState rows[] = {
        {"empty", 0, -1, "could not be opened: it is empty"},
        {"cut short", 100, -1, "is not a device state of this card: it is shorter than a state"},
        {"one lock byte short", good.size() - 1, -1, "is not a device state of this card: the flash geometry differs"},
        {"no header", AT(magic, 0), 'X', "is not a device state of this card: no state header"},
        {"unknown mode", AT(mode, 0), 9, "is not a device state of this card: unknown command mode"},
        {"busy kind", AT(busy, 0), 7, "is not a device state of this card: impossible busy period"},
        {"count above 512", AT(buffer_count, 1), 0x03, "is not a device state of this card: impossible write buffer"},
        {"lock byte 2", LOCK_BYTES, 2, "is not a device state of this card: lock byte neither 0 nor 1"},
        {"0xE8 beyond the flash", AT(setup_address, 3), 0x10,
         "is not a device state of this card: write buffer outside its block"},
        {"words in another block than the 0xE8", AT(setup_address, 2), 0x02,
         "is not a device state of this card: write buffer outside its block"},
        {"first word outside the window", AT(buffer_first, 1), 0x04,
         "is not a device state of this card: impossible write buffer"},
    };
    for (const BadState& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = good;
        if (row.value < 0) bytes.resize(row.offset);
        else bytes[row.offset] = (uint8_t)row.value;
        expect_refused(bytes, row.flaw);
    }
    // A state of another geometry.
    write_bytes(path_, good);
    set_setting("VKRSIM_BLOCK_SIZE", "0x10000");
    CardHandle handle = 0;
    EXPECT_EQ(CARDLIB_Open(0, &handle), CARDSIM_STATUS_BACKING_FILE);
}

// Lock bytes go block by block across the regions; the file holds the
// regions, so a state of a part with other regions (here the same size and
// block count, the small blocks at the other end) fails the open, and so
// does a file of the layout that had one block size.
TEST_F(StateTest, LockBitsFollowTheRegionsAndOnlyThisCardsRegionsOpen)
{
    set_setting("VKRSIM_FLASH_SIZE", "0x80000");
    set_setting("VKRSIM_ERASE_REGIONS", "4x0x8000,3x0x20000");
    start();
    unlock(0x18000);
    unlock(0x40000);
    reopen();
    bus_write(0, FLASH_CMD_READ_IDENTIFIER);
    const std::pair<uint32_t, uint16_t> locks[] = {
        {0x10000, 1}, {0x18000, 0}, {0x20000, 1}, {0x40000, 0}, {0x60000, 1}};
    for (const auto& lock : locks) EXPECT_EQ(bus_read(lock.first + 4), lock.second) << std::hex << lock.first;
    close();

    const std::vector<uint8_t> bottom = read_bytes(path_);
    set_setting("VKRSIM_ERASE_REGIONS", "3x0x20000,4x0x8000");
    expect_refused(bottom, "is not a device state of this card: the flash geometry differs");

    std::vector<uint8_t> older(1096 + 7, 0);
    memcpy(older.data(), "VKRSTAT1", 8);
    expect_refused(older, "is not a device state of this card: it has the older layout without erase-block "
                          "regions, which is not read");
}

struct ImpossibleState {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // changed bytes of a good file
    const char* flaw;
};

// States that no sequence of commands leads to, each a few fields of a good
// file changed together, so that every single field still looks sound.
TEST_F(StateTest, FileInAStateNoDeviceReachesFailsTheOpen)
{
    // A good state: 0xE8 taken in an unlocked block, the count word next.
    start();
    unlock(BLOCK0);
    bus_write(BLOCK0, FLASH_CMD_BUFFERED_PROGRAM);
    close();
    const std::vector<uint8_t> good = read_bytes(path_);
    const ImpossibleState rows[] = {
        // Its confirm would program a window 16 MiB past this flash.
        {"confirm awaited with no words taken",
         {{AT(mode, 0), FLASH_MODE_BUFFER_CONFIRM}, {AT(buffer_window, 1), 0xFC}, {AT(buffer_window, 2), 0xFF}},
         "write buffer and mode disagree"},
        // Its count word would leave a buffer that never fills.
        {"count word awaited with a word taken", {{AT(buffer_count, 0), 1}, {AT(buffer_filled, 0), 1}},
         "write buffer and mode disagree"},
        {"busy for more status reads than any setting",
         {{AT(mode, 0), FLASH_MODE_READ_STATUS},
          {AT(busy, 0), BUSY_OPERATION},
          {AT(busy_polls, 0), 0xFF},
          {AT(busy_polls, 1), 0xFF},
          {AT(busy_polls, 2), 0xFF}},
         "impossible busy period"},
    };
    for (const ImpossibleState& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = good;
        for (const auto& change : row.bytes) bytes[change.first] = change.second;
        expect_refused(bytes, std::string("is not a device state of this card: ") + row.flaw);
    }
}

// Whatever a state file holds, the open refuses it or the device works
// from it without harm: damaged copies of a buffer load in progress, each
// opened and driven through the rest of a buffered program and an erase.
TEST_F(StateTest, DamagedFilesAreRefusedOrHarmless)
{
    start();
    unlock(BLOCK1);
    bus_write(BLOCK1, FLASH_CMD_BUFFERED_PROGRAM);
    bus_write(BLOCK1, 7);
    bus_write(BLOCK1 + 0x3F0, 0x1234);
    close();
    const std::vector<uint8_t> good = read_bytes(path_);
    uint32_t seed = 12345;
    int opened = 0;
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> bytes = good;
        for (int change = 0; change < 1 + round % 4; change++) {
            seed = seed * 1103515245u + 12345u;
            // The header's fields and the buffer's first words.
            size_t at = (seed >> 8) % (offsetof(FlashState, buffer) + 8);
            seed = seed * 1103515245u + 12345u;
            bytes[at] = (uint8_t)(seed >> 16);
        }
        write_bytes(path_, bytes);
        CardHandle handle = 0;
        if (CARDLIB_Open(0, &handle) != 0) continue;
        opened++;
        void* address = nullptr;
        ASSERT_EQ(CARDLIB_MapWindow(handle, WINDOW_INDEX, 0, WINDOW_BYTES, &address), 0u);
        window_base = static_cast<volatile uint8_t*>(address);
        bus_preamble();
        for (int i = 0; i < 8; i++) bus_write(BLOCK1 + 0x3F2, 0x5678);
        bus_write(BLOCK1, FLASH_CMD_CONFIRM);
        for (int i = 0; i < 4; i++) (void)bus_read(BLOCK1);
        bus_write(BLOCK1, FLASH_CMD_CLEAR_STATUS);
        start_erase(BLOCK1);
        for (int i = 0; i < 4; i++) (void)bus_read(BLOCK1);
        bus_write(BLOCK1, FLASH_CMD_READ_ARRAY);
        (void)bus_read(BLOCK1 + 0x3F0);
        CARDLIB_Close(handle);
        window_base = nullptr;
    }
    EXPECT_GT(opened, 10) << "too few damaged files were taken to drive the device";
    EXPECT_LT(opened, 270) << "too few damaged files were refused";
}

}  // namespace

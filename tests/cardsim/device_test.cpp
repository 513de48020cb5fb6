// The flash device model driven through the window with raw bus cycles:
// locks, erase, buffered program, command-sequence errors, the busy
// countdown, sticky error bits, the device faults, and the strict rules:
// writes refused while busy, a buffered program kept to its block,
// broken-off sequences.
#include <vector>

#include "device_fixture.h"

namespace {

TEST_F(DeviceTest, PowersUpErasedLockedAndInReadArrayMode)
{
    start();
    EXPECT_EQ(bus_read(0x100), 0xFFFFu);
    bus_write(0, FLASH_CMD_READ_STATUS);
    EXPECT_EQ(bus_read(0x100), 0x0080u);  // status at any address
    EXPECT_EQ(program(BLOCK0, 0x100, {0x1234}), 0x0092u);
    clear_status(BLOCK0);
    EXPECT_EQ(erase(BLOCK0), 0x00A2u);
    clear_status(BLOCK0);
    EXPECT_EQ(bus_read(0x100), 0xFFFFu);
    EXPECT_EQ(counters().programs, 0u);
    EXPECT_EQ(counters().erases, 0u);
    EXPECT_EQ(counters().violations, 0u);
}

TEST_F(DeviceTest, UnlockedBlockIsProgrammedWithTheHighByteAtTheEvenAddress)
{
    start();
    EXPECT_EQ(unlock(BLOCK1), 0x0080u);
    EXPECT_EQ(program(BLOCK1, BLOCK1 + 0x3FC, {0x1234, 0xABCD}), 0x0080u);
    clear_status(BLOCK1);
    EXPECT_EQ(bus_read(BLOCK1 + 0x3FC), 0x1234u);
    EXPECT_EQ(bus_read(BLOCK1 + 0x3FF), 0xABCDu);  // bit 0 is dropped
    uint8_t bytes[4];
    ASSERT_EQ(cardsim_peek_flash(handle_, BLOCK1 + 0x3FC, bytes, 4), 0u);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[3], 0xCD);
    // The other block is still locked.
    EXPECT_EQ(program(BLOCK0, BLOCK0, {0}), 0x0092u);
    EXPECT_EQ(counters().programs, 1u);
}

TEST_F(DeviceTest, ProgrammingWithoutEraseLeavesTheAndOfOldAndNew)
{
    start();
    unlock(BLOCK0);
    EXPECT_EQ(program(BLOCK0, 0x40, {0xF0F0}), 0x0080u);
    EXPECT_EQ(program(BLOCK0, 0x40, {0x3C3C}), 0x0080u);
    clear_status(BLOCK0);
    EXPECT_EQ(bus_read(0x40), 0x3030u);
    EXPECT_EQ(erase(BLOCK0), 0x0080u);
    clear_status(BLOCK0);
    EXPECT_EQ(bus_read(0x40), 0xFFFFu);
    EXPECT_EQ(counters().erases, 1u);
}

// The write buffer holds only the words of its own sequence: a refused
// sequence leaves nothing for the next one in the same window, and a word
// given twice in one sequence is programmed as the AND of both.
TEST_F(DeviceTest, WriteBufferHoldsOnlyItsOwnSequence)
{
    start();
    EXPECT_EQ(program(BLOCK0, 0x40, {0x1234, 0x5678}), 0x0092u);  // still locked
    clear_status(BLOCK0);
    unlock(BLOCK0);
    EXPECT_EQ(program(BLOCK0, 0x44, {0xABCD}), 0x0080u);
    clear_status(BLOCK0);
    EXPECT_EQ(bus_read(0x40), 0xFFFFu);
    EXPECT_EQ(bus_read(0x42), 0xFFFFu);
    EXPECT_EQ(bus_read(0x44), 0xABCDu);

    bus_write(BLOCK0, FLASH_CMD_BUFFERED_PROGRAM);
    EXPECT_TRUE(poll(BLOCK0) & FLASH_SR_READY);
    bus_write(BLOCK0, 1);  // two words, both at 0x80
    bus_write(0x80, 0xF0F0);
    bus_write(0x80, 0x3C3C);
    bus_write(BLOCK0, FLASH_CMD_CONFIRM);
    EXPECT_EQ(poll(BLOCK0), 0x0080u);
    clear_status(BLOCK0);
    EXPECT_EQ(bus_read(0x80), 0x3030u);
    EXPECT_EQ(bus_read(0x82), 0xFFFFu);
}

TEST_F(DeviceTest, LockCommandLocksAgain)
{
    start();
    unlock(BLOCK0);
    bus_write(BLOCK0, FLASH_CMD_LOCK_SETUP);
    bus_write(BLOCK0, FLASH_CMD_LOCK_BLOCK);
    EXPECT_EQ(erase(BLOCK0), 0x00A2u);
}

TEST_F(DeviceTest, WrongSequencesGiveACommandSequenceErrorAndChangeNothing)
{
    struct Row {
        const char* name;
        std::vector<uint16_t> commands;  // written at BLOCK0 after the unlock
    };
    const Row rows[] = {
        {"erase confirmed with 0xFF", {FLASH_CMD_ERASE_SETUP, FLASH_CMD_READ_ARRAY}},
        {"unlock confirmed with 0x20", {FLASH_CMD_LOCK_SETUP, FLASH_CMD_ERASE_SETUP}},
        {"buffer confirmed with 0x50", {FLASH_CMD_BUFFERED_PROGRAM, 0, 0x0000, FLASH_CMD_CLEAR_STATUS}},
        {"count of 512 words", {FLASH_CMD_BUFFERED_PROGRAM, 512}},
        {"unknown command 0x42", {0x0042}},
        {"lone confirm", {FLASH_CMD_CONFIRM}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        close();
        start();
        unlock(BLOCK0);
        for (uint16_t word : row.commands) bus_write(BLOCK0, word);
        EXPECT_EQ(poll(BLOCK0), 0x00B0u);
        clear_status(BLOCK0);
        EXPECT_EQ(bus_read(BLOCK0), 0xFFFFu);
        EXPECT_EQ(counters().programs + counters().erases, 0u);
    }
}

TEST_F(DeviceTest, DataWordOutsideTheBufferWindowOrBlockIsAProgramError)
{
    set_setting("VKRSIM_BLOCK_SIZE", "0x800");
    start();
    unlock(0x000);
    unlock(0x800);
    // 0x3FE and 0x400 lie in different 1 KiB windows.
    EXPECT_EQ(program(0x000, 0x3FE, {0x1111, 0x2222}), 0x0090u);
    clear_status(0);
    // 0x7FE lies in the 0xE8's block, 0x800 in the next one.
    EXPECT_EQ(program(0x000, 0x7FC, {0x1111, 0x2222, 0x3333}), 0x0090u);
    clear_status(0);
    // Commands to block 0x800, data in block 0.
    EXPECT_EQ(program(0x800, 0x100, {0x4444}), 0x0090u);
    clear_status(0);
    for (uint32_t address : {0x3FEu, 0x400u, 0x7FCu, 0x7FEu, 0x800u, 0x100u})
        EXPECT_EQ(bus_read(address), 0xFFFFu) << std::hex << address;
    EXPECT_EQ(counters().programs, 0u);
}

TEST_F(DeviceTest, StatusStaysBusyForTheSetNumberOfStatusReads)
{
    set_setting("VKRSIM_BUSY_POLLS", "3");
    start();
    unlock(BLOCK0);
    bus_write(BLOCK0, FLASH_CMD_ERASE_SETUP);
    bus_write(BLOCK0, FLASH_CMD_CONFIRM);
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    EXPECT_EQ(bus_read(BLOCK1), 0x0000u);  // status at any address
    EXPECT_EQ(bus_read(BLOCK0), 0x0000u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);

    bus_write(BLOCK0, FLASH_CMD_BUFFERED_PROGRAM);
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);  // the buffer is available at once
    bus_write(BLOCK0, 0);
    bus_write(BLOCK0 + 2, 0x5A5A);
    bus_write(BLOCK0, FLASH_CMD_CONFIRM);
    for (int i = 0; i < 3; i++) EXPECT_EQ(bus_read(BLOCK0), 0x0000u) << i;
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);
    bus_write(BLOCK0, FLASH_CMD_READ_ARRAY);
    EXPECT_EQ(bus_read(BLOCK0 + 2), 0x5A5Au);
}

TEST_F(DeviceTest, ErrorBitsStickUntilClearedAndBlockNewOperations)
{
    start();
    unlock(BLOCK0);
    bus_write(BLOCK0, 0x0042);  // unknown: 0xB0
    bus_write(BLOCK0, FLASH_CMD_READ_ARRAY);
    bus_write(BLOCK0, FLASH_CMD_READ_STATUS);
    EXPECT_EQ(bus_read(BLOCK0), 0x00B0u);

    // Refused: the status keeps its error, and reads show it.
    bus_write(BLOCK0, FLASH_CMD_BUFFERED_PROGRAM);
    EXPECT_EQ(bus_read(BLOCK0), 0x00B0u);
    bus_write(BLOCK0, FLASH_CMD_ERASE_SETUP);
    bus_write(BLOCK0, FLASH_CMD_CONFIRM);  // a lone confirm now: still only 0xB0
    EXPECT_EQ(bus_read(BLOCK0), 0x00B0u);

    // A program error (bit 4 alone) blocks as well.
    bus_write(BLOCK0, FLASH_CMD_CLEAR_STATUS);
    EXPECT_EQ(bus_read(BLOCK0), 0x0080u);
    EXPECT_EQ(program(BLOCK0, 0x3FE, {1, 2}), 0x0090u);
    bus_write(BLOCK0, FLASH_CMD_ERASE_SETUP);
    EXPECT_EQ(bus_read(BLOCK0), 0x0090u);
    EXPECT_EQ(counters().erases, 0u);

    bus_write(BLOCK0, FLASH_CMD_CLEAR_STATUS);
    EXPECT_EQ(program(BLOCK0, 0x10, {0x0F0F}), 0x0080u);
    EXPECT_EQ(counters().programs, 1u);
}

TEST_F(DeviceTest, EraseAndProgramFaultsEndWithTheirStatusAndChangeNothing)
{
    set_setting("VKRSIM_FAULTS", "erase@0x20010=0x1080,program@0x101=0x0082");
    start();
    uint64_t injected = cardsim_faults_injected();
    unlock(BLOCK0);
    unlock(BLOCK1);
    EXPECT_EQ(program(BLOCK1, BLOCK1, {0x00FF}), 0x0080u);
    clear_status(BLOCK1);
    EXPECT_EQ(erase(BLOCK1), 0x1080u);
    clear_status(BLOCK1);
    EXPECT_EQ(bus_read(BLOCK1), 0x00FFu);  // not erased
    // A program covering 0x100 fails whole; one that misses it goes through.
    EXPECT_EQ(program(BLOCK0, 0xFE, {0x1111, 0x2222}), 0x0082u);
    clear_status(BLOCK0);
    EXPECT_EQ(bus_read(0xFE), 0xFFFFu);
    EXPECT_EQ(program(BLOCK0, 0x102, {0x3333}), 0x0080u);
    EXPECT_EQ(cardsim_faults_injected(), injected + 2);
    // Clear status drops every bit but bit 7.
    EXPECT_EQ(erase(BLOCK0), 0x0080u);
}

TEST_F(DeviceTest, BusyFaultNeverReadiesItsBlockOnly)
{
    set_setting("VKRSIM_FAULTS", "busy@0x20000");
    set_setting("VKRSIM_BUSY_POLLS", "0");
    start();
    unlock(BLOCK1);
    bus_write(BLOCK1, FLASH_CMD_ERASE_SETUP);
    bus_write(BLOCK1, FLASH_CMD_CONFIRM);
    for (int i = 0; i < 50; i++) ASSERT_EQ(bus_read(BLOCK1), 0x0000u);
    clear_status(BLOCK1);
    bus_write(BLOCK1, FLASH_CMD_BUFFERED_PROGRAM);
    for (int i = 0; i < 50; i++) ASSERT_EQ(bus_read(BLOCK1), 0x0000u);
    clear_status(BLOCK1);
    EXPECT_EQ(counters().erases, 0u);
    unlock(BLOCK0);
    EXPECT_EQ(erase(BLOCK0), 0x0080u);
}

TEST_F(DeviceTest, StuckBitsReadAsZeroInArrayReadsOnly)
{
    set_setting("VKRSIM_FAULTS", "stuck@0x201=0x0101");
    start();
    EXPECT_EQ(bus_read(0x200), 0xFEFEu);
    EXPECT_EQ(bus_read(0x202), 0xFFFFu);
    EXPECT_EQ(peek_word(0x200), 0xFFFFu);  // the array itself holds the bits
    bus_write(0x200, FLASH_CMD_READ_STATUS);
    EXPECT_EQ(bus_read(0x200), 0x0080u);
}

TEST_F(DeviceTest, AddressesBeyondASmallerFlashReachNoMemory)
{
    start();
    EXPECT_EQ(bus_read(0x40000), 0xFFFFu);
    bus_write(0x40000, FLASH_CMD_LOCK_SETUP);
    bus_write(0x40000, FLASH_CMD_CONFIRM);
    EXPECT_EQ(bus_read(0x40000), 0x00B0u);
    // The window's 26 address bits reach 0x3FFFFFE at most.
    bus_write(0, FLASH_CMD_CLEAR_STATUS);
    bus_write(0x4000000, FLASH_CMD_READ_ARRAY);
    EXPECT_EQ(bus_read(0x4000000), 0xFFFFu);
    EXPECT_EQ(counters().violations, 0u);
}

// One step of a strict-device case: a write, or a read that must give
// `value`.
struct Step {
    char kind;  // 'W' write, 'R' read
    uint32_t address;
    uint16_t value;
};

struct StrictCase {
    const char* name;
    std::vector<Step> steps;     // after both blocks are unlocked, with two busy status reads
    uint64_t misuse;
    uint64_t erases, programs;
    uint16_t word_at_0x10;       // the array afterwards (BLOCK0 + 0x10 holds 0x1234 before)
    uint16_t word_at_block1;     // BLOCK1 holds 0xABCD before
};

const uint16_t BUSY = 0x0000;

TEST_F(DeviceTest, StrictDeviceRefusesWhatTheCommandSetDoesNotAllow)
{
    const StrictCase cases[] = {
        {"writes while an erase runs are refused, 0x70 is allowed",
         {{'W', BLOCK0, FLASH_CMD_ERASE_SETUP}, {'W', BLOCK0, FLASH_CMD_CONFIRM}, {'W', BLOCK0, FLASH_CMD_CLEAR_STATUS},
          {'W', BLOCK0, FLASH_CMD_READ_ARRAY}, {'W', BLOCK0, FLASH_CMD_READ_STATUS}, {'R', BLOCK0, BUSY},
          {'W', BLOCK1, FLASH_CMD_ERASE_SETUP}, {'W', BLOCK1, FLASH_CMD_CONFIRM}, {'W', BLOCK0, 0x00B0},
          {'R', BLOCK0, BUSY}, {'R', BLOCK0, 0x0080}, {'R', BLOCK1, 0x0080}},
         5, 1, 0, 0xFFFF, 0xABCD},
        {"a program confirmed while busy is not started",
         {{'W', BLOCK0, FLASH_CMD_ERASE_SETUP}, {'W', BLOCK0, FLASH_CMD_CONFIRM},
          {'W', BLOCK1, FLASH_CMD_BUFFERED_PROGRAM}, {'W', BLOCK1, 0}, {'W', BLOCK1, 0x0000},
          {'W', BLOCK1, FLASH_CMD_CONFIRM}, {'R', BLOCK0, BUSY}, {'R', BLOCK0, BUSY}, {'R', BLOCK1, 0x0080}},
         4, 1, 0, 0xFFFF, 0xABCD},
        {"the count word goes to another block",
         {{'W', BLOCK0, FLASH_CMD_BUFFERED_PROGRAM}, {'W', BLOCK1, 0}, {'R', BLOCK0, 0x00B0}},
         1, 0, 0, 0x1234, 0xABCD},
        {"the confirm goes to another block",
         {{'W', BLOCK0, FLASH_CMD_BUFFERED_PROGRAM}, {'W', BLOCK0, 0}, {'W', BLOCK0 + 0x10, 0x0000},
          {'W', BLOCK1, FLASH_CMD_CONFIRM}, {'R', BLOCK0, 0x00B0}},
         1, 0, 0, 0x1234, 0xABCD},
        {"a buffer confirmed with another command is aborted",
         {{'W', BLOCK0, FLASH_CMD_BUFFERED_PROGRAM}, {'W', BLOCK0, 0}, {'W', BLOCK0 + 0x10, 0x0000},
          {'W', BLOCK0, FLASH_CMD_READ_ARRAY}, {'R', BLOCK0, 0x00B0}, {'W', BLOCK0, FLASH_CMD_CLEAR_STATUS},
          {'W', BLOCK0, FLASH_CMD_CONFIRM}, {'R', BLOCK0, 0x00B0}},
         2, 0, 0, 0x1234, 0xABCD},
        {"a buffer load short of its count takes the next writes as data",
         {{'W', BLOCK0, FLASH_CMD_BUFFERED_PROGRAM}, {'W', BLOCK0, 2}, {'W', BLOCK0 + 0x10, 0x0F0F},
          {'W', BLOCK0 + 0x10, FLASH_CMD_CLEAR_STATUS}, {'W', BLOCK0 + 0x10, FLASH_CMD_READ_ARRAY},
          {'R', BLOCK0, 0x0080}, {'W', BLOCK0, FLASH_CMD_CONFIRM}, {'R', BLOCK0, BUSY}, {'R', BLOCK0, BUSY},
          {'R', BLOCK0, 0x0080}},
         0, 0, 1, 0x1234 & 0x0F0F & 0x0050, 0xABCD},
        {"an erase setup broken off by clear status",
         {{'W', BLOCK1, FLASH_CMD_ERASE_SETUP}, {'W', BLOCK1, FLASH_CMD_CLEAR_STATUS}, {'R', BLOCK1, 0x00B0},
          {'W', BLOCK1, FLASH_CMD_ERASE_SETUP}, {'W', BLOCK1, FLASH_CMD_CONFIRM}, {'R', BLOCK1, 0x00B0}},
         3, 0, 0, 0x1234, 0xABCD},
        {"a data word outside the window",
         {{'W', BLOCK0, FLASH_CMD_BUFFERED_PROGRAM}, {'W', BLOCK0, 1}, {'W', BLOCK0 + 0x3FE, 0},
          {'W', BLOCK0 + 0x400, 0}, {'W', BLOCK0, FLASH_CMD_CONFIRM}, {'R', BLOCK0, BUSY}, {'R', BLOCK0, BUSY},
          {'R', BLOCK0, 0x0090}},
         1, 0, 0, 0x1234, 0xABCD},
    };
    for (const StrictCase& row : cases) {
        SCOPED_TRACE(row.name);
        close();
        start();
        unlock(BLOCK0);
        unlock(BLOCK1);
        ASSERT_EQ(program(BLOCK0, BLOCK0 + 0x10, {0x1234}), 0x0080u);
        clear_status(BLOCK0);
        ASSERT_EQ(program(BLOCK1, BLOCK1, {0xABCD}), 0x0080u);
        clear_status(BLOCK1);
        CardsimCounters before = counters();
        for (size_t i = 0; i < row.steps.size(); i++) {
            const Step& step = row.steps[i];
            if (step.kind == 'W') bus_write(step.address, step.value);
            else EXPECT_EQ(bus_read(step.address), step.value) << "step " << i;
        }
        CardsimCounters after = counters();
        EXPECT_EQ(after.misuse, row.misuse);
        EXPECT_EQ(after.erases - before.erases, row.erases);
        EXPECT_EQ(after.programs - before.programs, row.programs);
        EXPECT_EQ(after.violations, 0u);
        clear_status(BLOCK0);
        EXPECT_EQ(bus_read(BLOCK0 + 0x10), row.word_at_0x10);
        EXPECT_EQ(bus_read(BLOCK1), row.word_at_block1);
    }
}

}  // namespace

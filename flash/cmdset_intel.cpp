// The operations of the Intel/Sharp command set: the start-up reset, the
// read-identifier sessions (identifier codes, factory number, block lock
// states), block erase, buffered programming, read-back verification and
// reading, each built on the bus cycles of flash/flash.h and the waits of
// flash/sequence.h, and each ending in read-array mode.
#include "flash/cmdset.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/sequence.h"
#include "flash/wait.h"

// Byte address of word n counted from base: the device is 16 bits wide.
static inline uint32_t word_address(uint32_t base, uint32_t n)
{
    return base + 2u * n;
}

// ---- The reset ----

static FlashResult intel_reset(const FlashDevice* pDevice, uint32_t address)
{
    // Read status is the one command that a busy device takes, and the one
    // that is harmless in every other state: a device in read array or
    // status mode just shows its status; one in an erase or lock setup
    // takes it as a wrong confirm, a sequence error; one in a buffered
    // program takes it as the count, then as data words until the buffer is
    // full, and then as a wrong confirm, which breaks the program off with
    // nothing programmed.  No confirm is ever sent, so nothing left open is
    // carried out.  The wait then lets an erase or program still running
    // end, and the close clears the error bits and returns to read array.
    for (uint32_t i = 0; i < FLASH_RESET_WRITES; i++) {
        flash_write_word(address, FLASH_CMD_READ_STATUS);
    }
    FlashResult result = {FLASH_OP_ERASE, FLASH_OK, 0, address};
    result.status = flash_wait_ready(&pDevice->wait, address, FLASH_WAIT_ERASE, &result.wait);
    if ((result.status & FLASH_SR_READY) == 0)
        result.failure = FLASH_TIMEOUT_ERASE;
    flash_close_unless_busy(address, &result.wait);
    return result;
}

// ---- Read-identifier sessions ----

static void intel_identify(const FlashDevice* pDevice, FlashIdentifier* pId)
{
    (void)pDevice;
    flash_write_word(0, FLASH_CMD_READ_IDENTIFIER);
    pId->manufacturer = flash_read_word(word_address(0, FLASH_ID_MANUFACTURER_WORD));
    pId->device = flash_read_word(word_address(0, FLASH_ID_DEVICE_WORD));
    flash_write_word(0, FLASH_CMD_READ_ARRAY);
}

// Words 0x81 to 0x84 of the protection register, in one session.
static uint64_t intel_read_unique_number(const FlashDevice* pDevice)
{
    (void)pDevice;
    uint64_t number = 0;
    flash_write_word(0, FLASH_CMD_READ_IDENTIFIER);
    for (uint32_t i = 0; i < FLASH_ID_UNIQUE_NUMBER_WORDS; i++)
        number |= (uint64_t)flash_read_word(word_address(0, FLASH_ID_UNIQUE_NUMBER_WORD + i)) << (16u * i);
    flash_write_word(0, FLASH_CMD_READ_ARRAY);
    return number;
}

// Word 2 of each block, in one session opened and closed at the first block.
static void intel_read_lock_states(const FlashDevice* pDevice, const uint32_t* pBlocks, uint32_t count,
                                   FlashBlockLock* pStates)
{
    (void)pDevice;
    if (count == 0)
        return;
    flash_write_word(pBlocks[0], FLASH_CMD_READ_IDENTIFIER);
    for (uint32_t i = 0; i < count; i++) {
        const uint16_t word = flash_read_word(word_address(pBlocks[i], FLASH_ID_LOCK_STATE_WORD));
        pStates[i] = FlashBlockLock{word, (word & FLASH_LOCK_STATE_LOCKED) != 0,
                                    (word & FLASH_LOCK_STATE_LOCKED_DOWN) != 0};
    }
    flash_write_word(pBlocks[0], FLASH_CMD_READ_ARRAY);
}

// ---- Block erase ----

// Why an erase is judged on the whole status word while a buffered program
// masks FLASH_SR_ERRORS: the two failures cost differently.  A failed chunk
// of a program ends the call, and the rest of its range is never written,
// so a program must fail only on the error bits themselves; bit 0 and the
// upper byte carry no error, and a status word with one of them set after a
// good program would otherwise leave the block unprogrammed.  A failed
// erase ends nothing by itself in vkrflash, whose verify pass decides, so
// the erase can afford to take anything but ready alone, a stray bit
// included, as a sign that the block may not be blank; a tool that stops on
// it (vkrcard) stops before programming over a block it cannot trust.
static FlashResult intel_erase_block(const FlashDevice* pDevice, uint32_t address)
{
    flash_write_word(address, FLASH_CMD_CLEAR_STATUS);
    flash_write_word(address, FLASH_CMD_READ_ARRAY);
    flash_write_word(address, FLASH_CMD_LOCK_SETUP);
    flash_write_word(address, FLASH_CMD_CONFIRM);      // unlocks the block
    flash_write_word(address, FLASH_CMD_ERASE_SETUP);
    flash_write_word(address, FLASH_CMD_CONFIRM);      // starts the erase

    FlashResult result = {FLASH_OP_ERASE, FLASH_OK, 0, address};
    result.status = flash_wait_ready(&pDevice->wait, address, FLASH_WAIT_ERASE, &result.wait);
    if ((result.status & FLASH_SR_READY) == 0)
        result.failure = FLASH_TIMEOUT_ERASE;
    else if (result.status != FLASH_SR_ERASE_OK)
        result.failure = flash_decode_failure(result.status, FLASH_ERASE_FAILED);

    flash_close_unless_busy(address, &result.wait);
    return result;
}

// ---- Buffered programming ----
//
// A byte range inside one block goes to the flash in buffered program
// sequences of up to FLASH_WRITE_BUFFER_WORDS words, none of which crosses a
// write-buffer boundary of the flash address.

// An odd final byte is sent as the high half of one more word whose low half
// is the erased value, so the byte is programmed and the flash byte after it
// stays as the erase left it.
#define ERASED_BYTE 0xFFu

// The word at byte offset of data: the first byte is the high half.  Never
// reads beyond data[count - 1].
static inline uint16_t word_at(const uint8_t* data, uint32_t offset, uint32_t count)
{
    const uint32_t high = (uint32_t)data[offset] << 8;
    const uint32_t low = count - offset >= 2 ? data[offset + 1] : ERASED_BYTE;
    return (uint16_t)(high | low);
}

// Decodes the status that ended a chunk: a wait that timed out, or an
// error bit of FLASH_SR_ERRORS (why only those: see the erase above).
static FlashFailure chunk_failure(uint16_t status, FlashFailure timeout)
{
    if ((status & FLASH_SR_READY) == 0)
        return timeout;
    if ((status & FLASH_SR_ERRORS) != 0)
        return flash_decode_failure(status, FLASH_PROGRAM_FAILED);
    return FLASH_OK;
}

// One buffered program sequence of words words from data (count bytes left
// in it) to address.  Commands and status reads go to block_start.
static FlashResult program_chunk(const FlashWaitRule* pWait, const uint8_t* data, uint32_t count,
                                 uint32_t block_start, uint32_t address, uint32_t words)
{
    FlashFailure timeout = FLASH_TIMEOUT_WRITE_BUFFER;
    FlashWaitEnd end;
    flash_write_word(block_start, FLASH_CMD_BUFFERED_PROGRAM);
    // Only the ready bit counts here; error bits are decided by the
    // completion status.  Without a free buffer nothing more is sent.
    uint16_t status = flash_wait_ready(pWait, block_start, FLASH_WAIT_PROGRAM, &end);
    if ((status & FLASH_SR_READY) != 0) {
        flash_write_word(block_start, (uint16_t)(words - 1));
        for (uint32_t offset = 0; offset < 2 * words; offset += 2) {
            flash_write_word(address + offset, word_at(data, offset, count));
        }
        flash_write_word(block_start, FLASH_CMD_CONFIRM);
        timeout = FLASH_TIMEOUT_PROGRAM;
        status = flash_wait_ready(pWait, block_start, FLASH_WAIT_PROGRAM, &end);
    }
    flash_close_unless_busy(block_start, &end);
    return FlashResult{FLASH_OP_PROGRAM, chunk_failure(status, timeout), status, address, end};
}

static FlashResult intel_program(const FlashDevice* pDevice, const uint8_t* data, uint32_t block_start,
                                 uint32_t address, uint32_t count)
{
    uint32_t words_left = (count >> 1) + (count & 1u);
    uint32_t offset = 0;
    FlashResult result = {FLASH_OP_PROGRAM, FLASH_OK, 0, address};

    while (words_left > 0 && result.failure == FLASH_OK) {
        uint32_t words = FLASH_WRITE_BUFFER_WORDS - ((address >> 1) & (FLASH_WRITE_BUFFER_WORDS - 1u));
        if (words > words_left) {
            words = words_left;
        }
        result = program_chunk(&pDevice->wait, data + offset, count - offset, block_start, address, words);
        offset += 2 * words;
        address += 2 * words;
        words_left -= words;
    }
    return result;
}

// ---- Verification and reading ----

static void intel_enter_read_array(const FlashDevice* pDevice, uint32_t address)
{
    (void)pDevice;
    flash_write_word(address, FLASH_CMD_READ_ARRAY);
}

// Keeps the details of the mismatch that mismatches mismatches came before.
static inline void note_mismatch(FlashVerifyResult* pResult, uint32_t mismatches, uint8_t expected, uint8_t actual,
                                 uint32_t address)
{
    if (mismatches < FLASH_VERIFY_DETAIL_LIMIT)
        pResult->first[mismatches] = FlashMismatch{address, expected, actual};
}

static void intel_verify(const FlashDevice* pDevice, uint32_t address, const uint8_t* data, uint32_t count,
                         FlashVerifyResult* pResult)
{
    intel_enter_read_array(pDevice, address);

    uint32_t mismatches = 0;
    while (count > 0) {
        const uint16_t word = flash_read_word(address);
        const uint8_t high = (uint8_t)(word >> 8);
        const uint8_t low = (uint8_t)word;

        if (data[0] != high) {
            note_mismatch(pResult, mismatches, data[0], high, address);
            mismatches++;
        }
        count--;
        if (count == 0) {
            break;  // the range ends on the high half of this word
        }
        if (data[1] != low) {
            note_mismatch(pResult, mismatches, data[1], low, address);
            mismatches++;
        }
        count--;
        address += 2;
        data += 2;
    }
    pResult->mismatches = mismatches;
}

// The read cycle of the verify: read-array mode, then each word once, its
// high half first.
static void intel_read_range(const FlashDevice* pDevice, uint32_t address, uint8_t* data, uint32_t count)
{
    intel_enter_read_array(pDevice, address);
    while (count >= 2) {
        const uint16_t word = flash_read_word(address);
        data[0] = (uint8_t)(word >> 8);
        data[1] = (uint8_t)word;
        data += 2;
        address += 2;
        count -= 2;
    }
    if (count == 1) {
        data[0] = (uint8_t)(flash_read_word(address) >> 8);  // the range ends on a high half
    }
}

const FlashOps FLASH_OPS_INTEL = {
    intel_reset,
    intel_identify,
    intel_read_unique_number,
    intel_read_lock_states,
    intel_erase_block,
    intel_program,
    intel_verify,
    intel_read_range,
    intel_enter_read_array,
};

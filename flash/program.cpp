// Buffered programming: a byte range inside one block goes to the flash in
// buffered program sequences of up to FLASH_WRITE_BUFFER_WORDS words, none of
// which crosses a write-buffer boundary of the flash address.
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/sequence.h"
#include "flash/wait.h"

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
// error bit of FLASH_SR_ERRORS (why only those: see erase.cpp).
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
static FlashResult program_chunk(const uint8_t* data, uint32_t count, uint32_t block_start, uint32_t address,
                                 uint32_t words)
{
    FlashFailure timeout = FLASH_TIMEOUT_WRITE_BUFFER;
    FlashWaitEnd end;
    flash_write_word(block_start, FLASH_CMD_BUFFERED_PROGRAM);
    // Only the ready bit counts here; error bits are decided by the
    // completion status.  Without a free buffer nothing more is sent.
    uint16_t status = flash_wait_ready(block_start, FLASH_WAIT_PROGRAM, &end);
    if ((status & FLASH_SR_READY) != 0) {
        flash_write_word(block_start, (uint16_t)(words - 1));
        for (uint32_t offset = 0; offset < 2 * words; offset += 2) {
            flash_write_word(address + offset, word_at(data, offset, count));
        }
        flash_write_word(block_start, FLASH_CMD_CONFIRM);
        timeout = FLASH_TIMEOUT_PROGRAM;
        status = flash_wait_ready(block_start, FLASH_WAIT_PROGRAM, &end);
    }
    flash_close_unless_busy(block_start, &end);
    return FlashResult{FLASH_OP_PROGRAM, chunk_failure(status, timeout), status, address, end};
}

FlashResult flash_program(const uint8_t* data, uint32_t block_start, uint32_t address, uint32_t count)
{
    uint32_t words_left = (count >> 1) + (count & 1u);
    uint32_t offset = 0;
    FlashResult result = {FLASH_OP_PROGRAM, FLASH_OK, 0, address};

    while (words_left > 0 && result.failure == FLASH_OK) {
        uint32_t words = FLASH_WRITE_BUFFER_WORDS - ((address >> 1) & (FLASH_WRITE_BUFFER_WORDS - 1u));
        if (words > words_left) {
            words = words_left;
        }
        result = program_chunk(data + offset, count - offset, block_start, address, words);
        offset += 2 * words;
        address += 2 * words;
        words_left -= words;
    }
    return result;
}

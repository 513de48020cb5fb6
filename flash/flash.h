// The flash bus through the bridge window: the two bus cycles and the
// control preamble, and what the flash operations hand back.  The
// operations themselves take the flash device they work on
// (flash/device.h).
#pragma once

#include <stdint.h>

#include "flash/flash_regs.h"

void     flash_write_word(uint32_t address, uint16_t value);
uint16_t flash_read_word(uint32_t address);
void     flash_preamble(void);

// What became of an erase or a program: the operations print nothing, and
// each tool turns the result into its own words.
enum FlashOperation { FLASH_OP_ERASE, FLASH_OP_PROGRAM };

enum FlashFailure {
    FLASH_OK,
    FLASH_TIMEOUT_ERASE,         // the erase never reported ready
    FLASH_TIMEOUT_WRITE_BUFFER,  // no write buffer came free
    FLASH_TIMEOUT_PROGRAM,       // a buffered program never reported ready
    FLASH_SEQUENCE_ERROR,        // the device refused the command sequence
    FLASH_BLOCK_LOCKED,          // the block is locked
    FLASH_VOLTAGE_LOW,           // the programming voltage is low
    FLASH_ERASE_FAILED,          // any other status than a clean erase
    FLASH_PROGRAM_FAILED,        // any other error bit of a buffered program
};

// The bound of a wait by the clock (flash/wait.h): the wait gives up once
// twice max_us has passed.
struct FlashWaitBound {
    uint64_t max_us;   // the operation's maximum time
    bool from_cfi;     // the CFI table's maximum; else a fixed, assumed one
};

// What a wait by the clock that gave up spent, for its line.  All 0 after a
// wait that saw ready, and after every wait by status reads.
struct FlashWaitEnd {
    uint64_t waited_us;    // from the wait's first status read to the clock
                           // reading that let its last one be the last
    FlashWaitBound bound;  // the bound it gave up at
};

struct FlashResult {
    FlashOperation operation;
    FlashFailure failure;  // FLASH_OK on success
    uint16_t status;       // the last status read; 0 when nothing was read
    uint32_t address;      // the erase's address, or the first byte of the
                           // buffered program sequence that ended the call
    FlashWaitEnd wait = {};  // the wait that timed out by the clock
};

// What a verify call found: the number of mismatching bytes, and the first
// FLASH_VERIFY_DETAIL_LIMIT of them in address order (as many as there are,
// when fewer).
struct FlashMismatch {
    uint32_t address;  // the word's address: even, for both of its bytes
    uint8_t expected;
    uint8_t actual;
};

struct FlashVerifyResult {
    uint32_t mismatches;
    FlashMismatch first[FLASH_VERIFY_DETAIL_LIMIT];
};

// The number of entries of pResult->first that are filled.
uint32_t flash_verify_details(const FlashVerifyResult* pResult);

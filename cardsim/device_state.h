// The state of the simulated flash device that a powered card keeps between
// runs: command mode and any sequence in progress, the write buffer, the
// status register, the busy period and each block's lock bit.
//
// Without VKRSIM_STATE it lives in memory and every CARDLIB_Open powers the
// device up.  With it, the state is the contents of a file mapped into
// memory: every change the device makes is a store into the mapping, so it
// costs no system call on the hot path, and a killed process leaves the file
// holding the state as it was at the kill.  A missing file is a device just
// powered up (created whole, see whole_file.h); a file that is not a state
// of this card's geometry fails the open.  So does a file of the layout
// before erase-block regions ("VKRSTAT1", with one block size), which is not
// read: a state file holds one card's device between runs, and a new one
// is a device just powered up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cardlib/cardlib.h"
#include "cardsim/geometry.h"
#include "cardsim/platform.h"
#include "cardsim/whole_file.h"
#include "flash/flash_regs.h"

// A buffered program stays inside one aligned window of a full buffer,
// 1 KiB: the mask of the byte offset inside it.
#define FLASH_BUFFER_WINDOW        (2u * FLASH_WRITE_BUFFER_WORDS - 1u)
#define STATE_MAX_BUSY_NS          200000000000ull  // longer than any busy period the settings allow

enum FlashMode : uint8_t {
    FLASH_MODE_READ_ARRAY,      // reads return the array
    FLASH_MODE_READ_STATUS,     // reads return the status
    FLASH_MODE_READ_ID,         // after 0x90: identifier codes and lock states
    FLASH_MODE_READ_CFI,        // after 0x98: the CFI query table
    FLASH_MODE_LOCK_SETUP,      // after 0x60: 0xD0 unlocks, 0x01 locks
    FLASH_MODE_ERASE_SETUP,     // after 0x20: 0xD0 erases
    FLASH_MODE_BUFFER_COUNT,    // after 0xE8: the next word is the word count minus one
    FLASH_MODE_BUFFER_DATA,     // taking the data words
    FLASH_MODE_BUFFER_CONFIRM,  // all data words in: 0xD0 commits
    FLASH_MODE_COUNT,
};

enum BusyKind : uint8_t {
    BUSY_NONE,
    BUSY_OPERATION,  // an erase or program runs until its deadline or its status reads end it
    BUSY_HUNG,       // an injected busy fault: never ready
};

// Fixed-width fields only, and their order keeps the layout the same on
// every platform: the file holds this, then one lock byte per block, in
// block order across the regions.
typedef struct FlashState {
    char magic[8];
    uint64_t busy_left_ns;      // modelled busy time left, as of the last status read
    uint32_t file_bytes;        // the whole file: this header and the lock bytes
    uint32_t flash_size;
    FlashGeometry geometry;     // the erase-block regions
    uint32_t mode;              // FlashMode
    uint32_t status;            // 0x80 ready plus error bits
    uint32_t setup_address;     // address of the pending 0x60, 0x20 or 0xE8
    uint32_t busy;              // BusyKind
    uint32_t busy_polls;        // status reads that still show busy, where they end it
    uint32_t buffer_count;      // data words announced
    uint32_t buffer_filled;     // data words taken
    uint32_t buffer_window;     // 1 KiB window of the first data word
    uint32_t buffer_outside;    // a data word fell outside the window or the block
    uint32_t buffer_first;      // address of the first data word
    uint32_t reserved;          // 0: keeps the buffer at a multiple of eight, and no padding anywhere
    uint8_t buffer[2 * FLASH_WRITE_BUFFER_WORDS];  // the window's bytes, 0xFF where no word
} FlashState;

typedef struct DeviceState {
    FlashState* state;
    uint8_t* locked;            // one byte per block, after the header
    uint32_t block_count;
    const FlashGeometry* geometry;  // the card's, which the state must match
    uint32_t flash_size;
    PlatformMapping mapping;    // the file's mapping, or none: the state is in memory
} DeviceState;

// Opens the state of a flash of `pGeometry` (kept, not copied) and
// `flash_size` bytes: in memory and powered up when `path` is null, else
// mapped from the file (created powered up when missing).  Power-up: every
// block locked, status 0x80, read-array mode.  Failures:
// CARD_STATUS_NO_MEMORY or CARDSIM_STATUS_BACKING_FILE with its text kept.
CardStatus device_state_open(DeviceState* pState, const FlashGeometry* pGeometry, uint32_t flash_size,
                             const char* path, size_t path_length, FileWrites* pWrites);
void device_state_close(DeviceState* pState);

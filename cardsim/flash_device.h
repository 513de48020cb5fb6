// The simulated parallel NOR flash device: one state machine fed with the
// bus cycles that the register window decodes.  What it models and leaves
// out is described at the top of flash_device.cpp.
#pragma once

#include <stdint.h>

#include "cardlib/cardlib.h"
#include "cardsim/flash_store.h"
#include "cardsim/settings.h"
#include "flash/flash_regs.h"

#define FLASH_BUFFER_WINDOW_BYTES  0x400u  // a buffered program stays inside one aligned 1 KiB window
#define FLASH_BUFFER_WINDOW        (FLASH_BUFFER_WINDOW_BYTES - 1u)  // byte offset inside the window

enum FlashMode : uint8_t {
    FLASH_MODE_READ_ARRAY,      // reads return the array
    FLASH_MODE_READ_STATUS,     // reads return the status
    FLASH_MODE_LOCK_SETUP,      // after 0x60: 0xD0 unlocks, 0x01 locks
    FLASH_MODE_ERASE_SETUP,     // after 0x20: 0xD0 erases
    FLASH_MODE_BUFFER_COUNT,    // after 0xE8: the next word is the word count minus one
    FLASH_MODE_BUFFER_DATA,     // taking the data words
    FLASH_MODE_BUFFER_CONFIRM,  // all data words in: 0xD0 commits
};

typedef struct FlashDevice {
    // The card's modelled clock in nanoseconds since CARDLIB_Open: the
    // bridge advances it by the time of each window access, and busy
    // deadlines are set against it.  A clock that stands still (0) never
    // ends a busy period by itself.
    uint64_t now_ns;
    FlashMode mode;
    uint16_t status;           // 0x80 ready plus error bits
    uint32_t busy_polls;       // status reads that still show busy (0x00)
    bool busy_forever;         // an injected busy fault: busy until the next command
    uint32_t busy_setting;     // VKRSIM_BUSY_POLLS
    uint32_t setup_address;    // address of the pending 0x60, 0x20 or 0xE8

    // The write buffer of the pending buffered program.  The words wait in
    // an image of their 1 KiB window, inverted like the store, so that the
    // commit is one pass over the window; their addresses are kept for the
    // program faults and the range written through to the backing file.
    uint32_t buffer_count;     // data words announced
    uint32_t buffer_filled;    // data words taken
    uint32_t buffer_window;    // 1 KiB window of the first data word
    bool buffer_outside;       // a data word fell outside the window or the block
    uint32_t buffer_address[FLASH_WRITE_BUFFER_WORDS];
    uint8_t buffer_inverted[FLASH_BUFFER_WINDOW_BYTES];  // byte A of the window at [A & 0x3FF], inverted

    uint8_t* locked;           // one lock bit (byte) per block
    uint32_t block_shift;      // log2 of the block size
    uint32_t block_count;
    FlashStore store;

    const FaultList* faults;
    uint32_t stuck_faults;     // number of stuck-bit faults, so array reads test them only if any
    uint64_t erases;
    uint64_t programs;
    uint64_t misuse;           // writes the device refused for its state (busy, wrong block)
} FlashDevice;

// Power-up: every block locked, status 0x80, read-array mode.  The contents
// come from the backing file `path` (length `path_length`), or are erased.
CardStatus flash_device_power_up(FlashDevice* pDevice, const Settings* pSettings, const char* path,
                                 size_t path_length, const FaultList* pFaults);
void flash_device_power_down(FlashDevice* pDevice);

// One bus read cycle at a 26-bit byte address.
uint16_t flash_device_read(FlashDevice* pDevice, uint32_t address);
// One bus write cycle that is not a data word of a buffered program.
void flash_device_write_command(FlashDevice* pDevice, uint32_t address, uint16_t word);

// Takes a data word of a buffered program at an even address.  A window
// lies inside one block (blocks are at least two windows), so only the
// first word needs the test against the block of the 0xE8.
static inline void flash_device_take_word(FlashDevice* pDevice, uint32_t address, uint16_t word)
{
    uint32_t filled = pDevice->buffer_filled;
    uint32_t window = address & ~FLASH_BUFFER_WINDOW;
    if (filled == 0) {
        pDevice->buffer_window = window;
        if ((address >> pDevice->block_shift) != (pDevice->setup_address >> pDevice->block_shift))
            pDevice->buffer_outside = true;
    } else if (window != pDevice->buffer_window) {
        pDevice->buffer_outside = true;
    }
    pDevice->buffer_address[filled] = address;
    // Words at the same address AND together, as programming them in turn would.
    uint8_t* bytes = &pDevice->buffer_inverted[address & FLASH_BUFFER_WINDOW];
    bytes[0] |= (uint8_t)~(word >> 8);
    bytes[1] |= (uint8_t)~word;
    pDevice->buffer_filled = ++filled;
    if (filled == pDevice->buffer_count) pDevice->mode = FLASH_MODE_BUFFER_CONFIRM;
}

// One bus write cycle at a 26-bit byte address.  Most of them are data
// words of a buffered program, taken here at once.  No operation is busy
// while the buffer fills: every write ends the busy state before it is
// carried out, and only a confirm starts a new one.
static inline void flash_device_write(FlashDevice* pDevice, uint32_t address, uint16_t word)
{
    if (pDevice->mode == FLASH_MODE_BUFFER_DATA) {
        flash_device_take_word(pDevice, address & ~1u, word);
        return;
    }
    flash_device_write_command(pDevice, address, word);
}

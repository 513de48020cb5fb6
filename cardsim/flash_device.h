// The simulated parallel NOR flash device: one state machine fed with the
// bus cycles that the register window decodes.  What it models and leaves
// out is described at the top of flash_device.cpp.
#pragma once

#include <stdint.h>

#include "cardlib/cardlib.h"
#include "cardsim/flash_store.h"
#include "cardsim/settings.h"
#include "flash/flash_regs.h"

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
    FlashMode mode;
    uint16_t status;           // 0x80 ready plus error bits
    uint32_t busy_polls;       // status reads that still show busy (0x00)
    bool busy_forever;         // an injected busy fault: busy until the next command
    uint32_t busy_setting;     // VKRSIM_BUSY_POLLS
    uint32_t setup_address;    // address of the pending 0x60, 0x20 or 0xE8

    // The write buffer of the pending buffered program.
    uint32_t buffer_count;     // data words announced
    uint32_t buffer_filled;    // data words taken
    uint32_t buffer_window;    // 1 KiB window of the first data word
    bool buffer_outside;       // a data word fell outside the window or the block
    uint32_t buffer_address[FLASH_WRITE_BUFFER_WORDS];
    uint16_t buffer_word[FLASH_WRITE_BUFFER_WORDS];

    uint8_t* locked;           // one lock bit (byte) per block
    uint32_t block_shift;      // log2 of the block size
    uint32_t block_count;
    FlashStore store;

    const FaultList* faults;
    uint32_t stuck_faults;     // number of stuck-bit faults, so array reads test them only if any
    uint64_t erases;
    uint64_t programs;
} FlashDevice;

// Power-up: every block locked, status 0x80, read-array mode.  The contents
// come from the backing file `path` (length `path_length`), or are erased.
CardStatus flash_device_power_up(FlashDevice* pDevice, const Settings* pSettings, const char* path,
                                 size_t path_length, const FaultList* pFaults);
void flash_device_power_down(FlashDevice* pDevice);

// One bus write cycle and one bus read cycle at a 26-bit byte address.
void     flash_device_write(FlashDevice* pDevice, uint32_t address, uint16_t word);
uint16_t flash_device_read(FlashDevice* pDevice, uint32_t address);

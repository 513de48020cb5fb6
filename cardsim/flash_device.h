// The simulated parallel NOR flash device: one state machine fed with the
// bus cycles that the register window decodes.  What it models and leaves
// out is described at the top of flash_device.cpp.
#pragma once

#include <stdint.h>

#include "cardlib/cardlib.h"
#include "cardsim/device_state.h"
#include "cardsim/flash_store.h"
#include "cardsim/geometry.h"
#include "cardsim/settings.h"
#include "flash/flash_regs.h"

typedef struct FlashModel {
    // The card's modelled clock in nanoseconds since CARDLIB_Open: the
    // bridge advances it by the time of each window access, and busy
    // deadlines are set against it.  A clock that stands still (0) never
    // ends a busy period by itself.
    uint64_t now_ns;
    FlashState* state;          // mode, status, write buffer, busy: in memory or in the state file
    uint8_t* locked;            // one lock byte per block, beside the state
    FlashGeometry geometry;     // the erase-block regions
    uint32_t block_count;

    // How busy ends: by the clock (a time setting given and no
    // VKRSIM_BUSY_POLLS), or after busy_setting status reads.
    bool by_clock;
    uint32_t busy_setting;
    uint64_t busy_start_ns;     // clock at the start of the busy period
    uint64_t busy_deadline_ns;  // clock at its end
    uint64_t erase_ns;          // a block erase
    uint64_t program_ns;        // a full write buffer; shorter ones in proportion

    uint16_t manufacturer, device_code;
    uint64_t unique_number;     // the factory number of the protection register
    uint8_t cfi[FLASH_CFI_TABLE_BYTES];  // the query table, one byte per word offset

    DeviceState persisted;
    FlashStore store;
    FileWrites writes;

    const FaultList* faults;
    uint32_t stuck_faults;      // number of stuck-bit faults, so array reads test them only if any
    uint64_t erases;
    uint64_t programs;
    uint64_t misuse;            // writes the device refused for its state (busy, wrong block, bad sequence)
    uint64_t busy_erase_ns;     // modelled busy time started by erases and by programs
    uint64_t busy_program_ns;
} FlashModel;

// Power-up: every block locked, status 0x80, read-array mode, unless the
// state file `state_path` holds a device left powered by an earlier run.
// The contents come from the backing file `path`, or are erased.
CardStatus flash_device_power_up(FlashModel* pDevice, const Settings* pSettings, const char* path,
                                 size_t path_length, const char* state_path, size_t state_path_length,
                                 const FaultList* pFaults);
void flash_device_power_down(FlashModel* pDevice);

// One bus read cycle at a 26-bit byte address.
uint16_t flash_device_read(FlashModel* pDevice, uint32_t address);
// One bus write cycle that is not a data word of a buffered program.
void flash_device_write_command(FlashModel* pDevice, uint32_t address, uint16_t word);

// Takes a data word of a buffered program at an even address.  A window
// lies inside one block (blocks are at least two windows and start at a
// multiple of 2 KiB), so only the first word needs the test against the
// block of the 0xE8.
static inline void flash_device_take_word(FlashModel* pDevice, uint32_t address, uint16_t word)
{
    FlashState* state = pDevice->state;
    uint32_t filled = state->buffer_filled;
    uint32_t window = address & ~FLASH_BUFFER_WINDOW;
    if (filled == 0) {
        state->buffer_window = window;
        state->buffer_first = address;
        if (geometry_block_index(&pDevice->geometry, address) !=
            geometry_block_index(&pDevice->geometry, state->setup_address))
            state->buffer_outside = 1;
    } else if (window != state->buffer_window) {
        state->buffer_outside = 1;
    }
    // Words at the same address AND together, as programming them in turn would.
    uint32_t offset = address & FLASH_BUFFER_WINDOW;
    state->buffer[offset] &= (uint8_t)(word >> 8);
    state->buffer[offset + 1] &= (uint8_t)word;
    state->buffer_filled = ++filled;
    if (filled == state->buffer_count) state->mode = FLASH_MODE_BUFFER_CONFIRM;
}

// One bus write cycle at a 26-bit byte address.  Most of them are data
// words of a buffered program, taken here at once: the device is never busy
// while its buffer fills.
static inline void flash_device_write(FlashModel* pDevice, uint32_t address, uint16_t word)
{
    if (pDevice->state->mode == FLASH_MODE_BUFFER_DATA) {
        flash_device_take_word(pDevice, address & ~1u, word);
        return;
    }
    flash_device_write_command(pDevice, address, word);
}

// One simulated card: its register window, the bus decoder and protocol
// checker state behind it, its flash device and its counters.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "cardsim/flash_device.h"
#include "cardsim/settings.h"
#include "flash/flash_regs.h"

#define CARD_VIOLATIONS_SHOWN   10u   // violations printed on stderr per open
#define CARD_VIOLATION_CHARS    200u

// Where the protocol checker stands in the accepted sequences: the write
// cycle, the read cycle and the preamble, each write followed by its
// read-back.  The control steps are in the order their words must come.
enum BusStep : uint8_t {
    BUS_BEFORE_PREAMBLE,  // only build registers read so far
    BUS_IDLE,             // between cycles
    BUS_RESYNC,           // after a violation: waiting for the next cycle start
    BUS_READBACK_CTRL,    // a write waits for its read-back
    BUS_READBACK_PAGE,
    BUS_READBACK_DATA,
    BUS_PAGE_SET,         // page written: the data word, or a read cycle's first control word
    BUS_W_FRAME,          // write cycle: 0x17000000 | address field
    BUS_W_STROBE,         // 0x57000000 | a: the word is latched
    BUS_W_UNSTROBE,       // 0x17000000 | a
    BUS_W_UNFRAME,        // 0x07000000 | a
    BUS_W_END,            // a
    BUS_R_STROBE,         // read cycle: 0x36000000 | a
    BUS_R_DATA,           // the 16-bit read of FLASH_DATA under the strobe
    BUS_R_UNSTROBE,       // 0x16000000 | a
    BUS_R_UNFRAME,        // 0x06000000 | a
    BUS_R_END,            // a
    BUS_P_HOLD,           // preamble: 0x08000000
    BUS_P_END,            // 0
    BUS_STEP_COUNT,
};

typedef struct Card {
    // The mapped window: must stay the first member, so that the window
    // address is the card's address.
    uint8_t window[WINDOW_BYTES];

    // Hot state, touched by every access.
    FILE* trace;            // null when tracing is off
    uint8_t bus_step;       // BusStep
    uint8_t after_readback; // the step that follows the awaited read-back
    uint32_t cycle_address; // address field of the cycle's control words
    uint32_t ctrl;          // FLASH_CTRL as last written
    uint32_t page;          // FLASH_PAGE as last written
    uint16_t data;          // FLASH_DATA latch
    uint64_t read32s, write32s, read16s, write16s;
    uint64_t write_cycles, read_cycles;
    uint64_t violations;
    bool preamble_seen;

    FlashDevice device;

    // Settings of this card, fixed at its open.
    uint32_t index;
    uint32_t model;
    uint32_t build_date, build_time;
    uint32_t flash_size, block_size;
    wchar_t flash_name[FLASH_INFO_NAME_CHARS];
    FaultList faults;
    char* stats_path;       // or null
    char first_violation[CARD_VIOLATION_CHARS];
} Card;

// Resets the bus decoder and checker to power-up.
void bus_power_up(Card* pCard);

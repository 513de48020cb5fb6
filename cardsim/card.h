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
// read-back.  Every position of a sequence is a step of its own, the
// read-backs included (a *_BACK step waits for the read-back of the write
// named before it), so that one table row tells what comes next.
enum BusStep : uint8_t {
    BUS_BEFORE_PREAMBLE,  // only build registers read so far
    BUS_IDLE,             // between cycles
    BUS_RESYNC,           // after a violation: waiting for the next cycle start
    BUS_P_PULSE_BACK,     // preamble: 0x88000000 written
    BUS_P_HOLD,           // 0x08000000
    BUS_P_HOLD_BACK,
    BUS_P_END,            // 0
    BUS_P_END_BACK,
    BUS_PAGE_BACK,        // a cycle's FLASH_PAGE written
    BUS_PAGE_SET,         // the data word, or a read cycle's first control word
    BUS_W_DATA_BACK,      // write cycle: FLASH_DATA written
    BUS_W_FRAME,          // 0x17000000 | address field
    BUS_W_FRAME_BACK,
    BUS_W_STROBE,         // 0x57000000 | a: the word is latched
    BUS_W_STROBE_BACK,
    BUS_W_UNSTROBE,       // 0x17000000 | a
    BUS_W_UNSTROBE_BACK,
    BUS_W_UNFRAME,        // 0x07000000 | a
    BUS_W_UNFRAME_BACK,
    BUS_W_END,            // a
    BUS_W_END_BACK,
    BUS_R_FRAME_BACK,     // read cycle: 0x16000000 | a written
    BUS_R_STROBE,         // 0x36000000 | a
    BUS_R_STROBE_BACK,
    BUS_R_DATA,           // the 16-bit read of FLASH_DATA under the strobe
    BUS_R_UNSTROBE,       // 0x16000000 | a
    BUS_R_UNSTROBE_BACK,
    BUS_R_UNFRAME,        // 0x06000000 | a
    BUS_R_UNFRAME_BACK,
    BUS_R_END,            // a
    BUS_R_END_BACK,
    BUS_STEP_COUNT,
};

// What the checker accepts in each step; the table is in bus_model.cpp.
typedef struct StepTable StepTable;

typedef struct Card {
    // The mapped window: must stay the first member, so that the window
    // address is the card's address.
    uint8_t window[WINDOW_BYTES];

    // Hot state, touched by every access.  The fields are wider than their
    // values need: a store through a byte may alias anything, and the
    // accessors would reload the rest after each one.
    const StepTable* steps; // the checker's table, or one that accepts nothing while tracing
    uint32_t bus_step;      // BusStep
    uint32_t ctrl;          // FLASH_CTRL as last written
    uint32_t page;          // FLASH_PAGE as last written
    uint32_t data;          // FLASH_DATA latch, 16 bits
    uint64_t reads, writes;
    uint64_t write_cycles, read_cycles;
    uint64_t violations;
    FILE* trace;            // null when tracing is off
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

// Resets the bus decoder and checker to power-up; the trace, if any, is
// already open.
void bus_power_up(Card* pCard);

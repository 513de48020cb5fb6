// One simulated card: its register window, the bridge registers behind it
// with the protocol checker and the trace that observe them, its flash
// device and its counters.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "cardsim/bridge.h"
#include "cardsim/checker.h"
#include "cardsim/flash_device.h"
#include "cardsim/settings.h"
#include "cardsim/trace.h"
#include "flash/flash_regs.h"

typedef struct Card {
    // The mapped window: must stay the first member, so that the window
    // address is the card's address.
    uint8_t window[WINDOW_BYTES];

    // Hot state, touched by every access.  The fields are wider than their
    // values need: a store through a byte may alias anything, and the
    // accessors would reload the rest after each one.
    const StepTable* observed;  // CHECKER_STEPS, or CHECKER_NO_STEPS while the trace shows every access
    Bridge bridge;
    uint64_t reads, writes;
    Checker checker;
    uint64_t write_cycles, read_cycles;
    uint64_t event_at;          // the N of the next kill@N or interrupt@N, or UINT64_MAX

    // The modelled clock, device.now_ns, advances by read_ns per read and
    // write_ns per write.  The bridge adds the time of the accesses since
    // the last sync whenever the device is about to see the clock, rather
    // than on every access.
    uint32_t read_ns, write_ns;
    uint64_t synced_reads, synced_writes;
    uint64_t tool_clock_ns;     // the clock at the tool's last reading of it (sim_window_clock_ns)
    // VKRSIM_PACE: when the clock reaches pace_next_ns (UINT64_MAX: off),
    // the card sleeps until the wall time since the open is the clock
    // times the factor.
    uint64_t pace_next_ns;
    uint64_t pace_ppm;
    uint64_t pace_wall_start_ns;
    Trace trace;

    FlashModel device;

    // Settings of this card, fixed at its open.
    uint32_t index;
    uint32_t model;
    uint32_t flash_size;        // its blocks are those of device.geometry
    wchar_t flash_name[FLASH_INFO_NAME_CHARS];
    FaultList faults;
    char* stats_path;       // or null
} Card;


// Window accesses since the open.
static inline uint64_t card_accesses(const Card* pCard)
{
    return pCard->reads + pCard->writes;
}

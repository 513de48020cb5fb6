// The bridge's registers behind a simulated card's window: the FLASH_CTRL,
// FLASH_PAGE and FLASH_DATA latches and the two build registers.  The
// bridge (bridge.cpp) is the only code that changes them; it latches a
// write cycle into the flash device as the write strobe rises and serves
// a read cycle from the device while the read strobe is set.
#pragma once

#include <stdint.h>

#include "cardsim/settings.h"

typedef struct Bridge {
    uint32_t ctrl;          // FLASH_CTRL as last written
    uint32_t page;          // FLASH_PAGE as last written
    uint32_t data;          // FLASH_DATA latch, 16 bits; wider so that its stores alias nothing
    uint32_t build_date, build_time;
} Bridge;

typedef struct Card Card;

// Power-up of the card's window: the registers cleared, the build
// registers from the settings, the checker before the preamble, the
// counters and the clock at 0, and the kill@N countdown set.  The trace,
// if any, is already open.
void bridge_power_up(Card* pCard, const Settings* pSettings);

// Brings the device's clock up to the accesses made so far.  The bridge
// does it before each bus cycle reaches the device; anything else that
// reads device.now_ns (the stats at close) calls it first.
void bridge_sync_clock(Card* pCard);

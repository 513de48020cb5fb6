// The window accessors of flash/window.h for builds against the simulated
// card: each hands the window base and the offset to the bridge registers,
// which find their card from the base.  The base is passed in because the
// card may live in a library that cannot see the executable's globals.
// The clock of the flash waits (flash/clock.h) is the card's modelled
// clock: the simulated device ends an erase by that clock, never by wall
// time, so a wait must be bounded by what the device is timed by.
#include "cardsim/cardsim.h"
#include "flash/clock.h"
#include "flash/window.h"

uint32_t window_read32(uint32_t offset) { return sim_window_read32(offset, window_base); }
void window_write32(uint32_t offset, uint32_t value) { sim_window_write32(offset, value, window_base); }
uint16_t window_read16(uint32_t offset) { return sim_window_read16(offset, window_base); }
void window_write16(uint32_t offset, uint16_t value) { sim_window_write16(offset, value, window_base); }
uint64_t flash_clock_ns(void) { return sim_window_clock_ns(window_base); }

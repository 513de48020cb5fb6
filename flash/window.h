// The bridge window: the one pointer to it, and the four accessors that are
// the only code allowed to touch window memory.  Each accessor is a single
// access of exact width at a byte offset from window_base.  The build links
// one of two implementations: direct volatile accesses (window_direct.cpp,
// for the vendor's card library) or the simulated card's bridge registers.
#pragma once

#include <stdint.h>

// Byte 0 of the mapped window; set once, after the mapping succeeds.
extern volatile uint8_t* window_base;

uint32_t window_read32(uint32_t offset);
void     window_write32(uint32_t offset, uint32_t value);
uint16_t window_read16(uint32_t offset);
void     window_write16(uint32_t offset, uint16_t value);

// The monotonic clock that bounds the flash waits of vkrcard, in
// nanoseconds from an arbitrary start.  Like the window accessors it is a
// platform piece that each executable links with them: the real card's
// (flash/clock_steady.cpp, in vkr_window_direct) reads
// std::chrono::steady_clock; the simulated card's reads the card's
// modelled clock, which the card's own accesses advance, since that clock
// and not wall time decides when the simulated device ends an erase.
#pragma once

#include <stdint.h>

uint64_t flash_clock_ns(void);

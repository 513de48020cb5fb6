// The flash waits' clock on the real card: the system's monotonic clock,
// which neither a change of the wall-clock time nor a time-zone change moves.
#include "flash/clock.h"

#include <chrono>

uint64_t flash_clock_ns(void)
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

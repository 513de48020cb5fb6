// Window accessors for the real card: each one is a single volatile access
// of the register's width at window_base + offset, so the compiler neither
// caches, merges, splits nor drops it, and every read-back reaches the bridge.
#include "flash/window.h"

uint32_t window_read32(uint32_t offset)
{
    return *reinterpret_cast<volatile uint32_t*>(window_base + offset);
}

void window_write32(uint32_t offset, uint32_t value)
{
    *reinterpret_cast<volatile uint32_t*>(window_base + offset) = value;
}

uint16_t window_read16(uint32_t offset)
{
    return *reinterpret_cast<volatile uint16_t*>(window_base + offset);
}

void window_write16(uint32_t offset, uint16_t value)
{
    *reinterpret_cast<volatile uint16_t*>(window_base + offset) = value;
}

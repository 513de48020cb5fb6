// The ready poll and the closing commands shared by erase and program.
#include "flash/sequence.h"

#include "flash/clock.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"

static uint16_t wait_by_polls(uint32_t address)
{
    uint16_t status = flash_read_word(address);
    uint32_t polls = 0;
    while ((status & FLASH_SR_READY) == 0) {
        status = flash_read_word(address);
        polls++;
        if (polls > FLASH_ERASE_POLL_LIMIT) {
            break;
        }
    }
    return status;
}

// Gives up only on a busy status read that began after the bound had
// passed: the clock is read after each busy status, and the read after the
// reading that finds the bound passed is the last.
static uint16_t wait_by_clock(uint32_t address, FlashWaitBound bound, FlashWaitEnd* pEnd)
{
    const uint64_t limit_ns = 2u * bound.max_us * 1000u;
    const uint64_t start_ns = flash_clock_ns();
    bool passed = false;
    uint64_t waited_ns = 0;
    for (;;) {
        const uint16_t status = flash_read_word(address);
        if ((status & FLASH_SR_READY) != 0)
            return status;
        if (passed) {
            *pEnd = FlashWaitEnd{waited_ns / 1000u, bound};
            return status;
        }
        waited_ns = flash_clock_ns() - start_ns;
        passed = waited_ns >= limit_ns;
    }
}

uint16_t flash_wait_ready(const FlashWaitRule* pRule, uint32_t address, FlashWaitFor what, FlashWaitEnd* pEnd)
{
    *pEnd = FlashWaitEnd{};
    if (!pRule->by_clock)
        return wait_by_polls(address);
    return wait_by_clock(address, flash_wait_bound(pRule, what), pEnd);
}

void flash_close_sequence(uint32_t address)
{
    flash_write_word(address, FLASH_CMD_CLEAR_STATUS);
    flash_write_word(address, FLASH_CMD_READ_ARRAY);
}

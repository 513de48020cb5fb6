// The rule the flash waits follow, and the bounds of a wait by the clock.
#include "flash/wait.h"

#include "flash/sequence.h"

FlashWaitRule flash_wait_by_polls(void)
{
    return FlashWaitRule{false, {FLASH_WAIT_ASSUMED_ERASE_MAX_US, false}, {FLASH_WAIT_ASSUMED_PROGRAM_MAX_US, false}};
}

// The table's maximum in us where it is usable, else the assumed one.
static FlashWaitBound bound_of(uint64_t cfi_max_us, uint64_t assumed_us)
{
    if (cfi_max_us != 0 && cfi_max_us <= FLASH_WAIT_CFI_MAX_US)
        return FlashWaitBound{cfi_max_us, true};
    return FlashWaitBound{assumed_us, false};
}

FlashWaitRule flash_wait_by_clock(const FlashCfiInfo* pCfi)
{
    // The table gives the erase in ms, the program in us; a maximum too
    // large to be usable stays too large in us.
    uint64_t erase_us = 0;
    uint64_t program_us = 0;
    if (pCfi != nullptr) {
        erase_us = pCfi->max_block_erase_ms <= FLASH_WAIT_CFI_MAX_US / 1000u ? pCfi->max_block_erase_ms * 1000u
                                                                            : FLASH_WAIT_CFI_MAX_US + 1u;
        program_us = pCfi->max_buffer_program_us;
    }
    return FlashWaitRule{true, bound_of(erase_us, FLASH_WAIT_ASSUMED_ERASE_MAX_US),
                         bound_of(program_us, FLASH_WAIT_ASSUMED_PROGRAM_MAX_US)};
}

FlashWaitBound flash_wait_bound(const FlashWaitRule* pRule, FlashWaitFor what)
{
    return what == FLASH_WAIT_ERASE ? pRule->erase : pRule->program;
}

void flash_close_unless_busy(uint32_t address, const FlashWaitEnd* pEnd)
{
    if (!flash_wait_gave_up(pEnd))
        flash_close_sequence(address);
}

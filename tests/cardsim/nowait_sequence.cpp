// A deliberately broken flash library for one test: the ready poll of the
// erase and program sequences is replaced by a constant "ready", so the
// tool never waits for the device.  Linked before vkr_flash, these two
// definitions keep the library's own sequence object out of the link.
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/sequence.h"

uint16_t flash_wait_ready(const FlashWaitRule* pRule, uint32_t address, FlashWaitFor what, FlashWaitEnd* pEnd)
{
    (void)pRule;
    (void)address;
    (void)what;
    *pEnd = FlashWaitEnd{};
    return FLASH_SR_READY;
}

void flash_close_sequence(uint32_t address)
{
    flash_write_word(address, FLASH_CMD_CLEAR_STATUS);
    flash_write_word(address, FLASH_CMD_READ_ARRAY);
}

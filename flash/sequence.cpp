// The ready poll and the closing commands shared by erase and program.
#include "flash/sequence.h"

#include "flash/flash.h"
#include "flash/flash_regs.h"

uint16_t flash_wait_ready(uint32_t address)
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

void flash_close_sequence(uint32_t address)
{
    flash_write_word(address, FLASH_CMD_CLEAR_STATUS);
    flash_write_word(address, FLASH_CMD_READ_ARRAY);
}

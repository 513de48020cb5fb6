// Block erase: unlock the block, erase it, wait for the device and accept
// only a clean status of exactly FLASH_SR_ERASE_OK.
#include "console/console.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/sequence.h"

CardStatus flash_erase_block(uint32_t address)
{
    flash_write_word(address, FLASH_CMD_CLEAR_STATUS);
    flash_write_word(address, FLASH_CMD_READ_ARRAY);
    flash_write_word(address, FLASH_CMD_LOCK_SETUP);
    flash_write_word(address, FLASH_CMD_CONFIRM);      // unlocks the block
    flash_write_word(address, FLASH_CMD_ERASE_SETUP);
    flash_write_word(address, FLASH_CMD_CONFIRM);      // starts the erase

    // A time-out leaves FLASH_SR_READY clear, so it fails the same test as
    // an error bit and is reported through the same line.
    const uint16_t status = flash_wait_ready(address);
    CardStatus result = CARD_STATUS_OK;
    if (status != FLASH_SR_ERASE_OK) {
        console_print(L"Block erase failed at 0x%08lx, status 0x%02x\n", (unsigned long)address,
                      (unsigned)status);
        result = CARD_STATUS_FLASH_FAILED;
    }

    flash_close_sequence(address);
    return result;
}

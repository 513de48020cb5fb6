// Block erase: unlock the block, erase it, wait for the device and accept
// only a clean status of exactly FLASH_SR_ERASE_OK.
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/sequence.h"
#include "flash/wait.h"

// Why an erase is judged on the whole status word while a buffered program
// masks FLASH_SR_ERRORS: the two failures cost differently.  A failed chunk
// of a program ends the call, and the rest of its range is never written,
// so a program must fail only on the error bits themselves; bit 0 and the
// upper byte carry no error, and a status word with one of them set after a
// good program would otherwise leave the block unprogrammed.  A failed
// erase ends nothing by itself in vkrflash, whose verify pass decides, so
// the erase can afford to take anything but ready alone, a stray bit
// included, as a sign that the block may not be blank; a tool that stops on
// it (vkrcard) stops before programming over a block it cannot trust.
FlashResult flash_erase_block(uint32_t address)
{
    flash_write_word(address, FLASH_CMD_CLEAR_STATUS);
    flash_write_word(address, FLASH_CMD_READ_ARRAY);
    flash_write_word(address, FLASH_CMD_LOCK_SETUP);
    flash_write_word(address, FLASH_CMD_CONFIRM);      // unlocks the block
    flash_write_word(address, FLASH_CMD_ERASE_SETUP);
    flash_write_word(address, FLASH_CMD_CONFIRM);      // starts the erase

    FlashResult result = {FLASH_OP_ERASE, FLASH_OK, 0, address};
    result.status = flash_wait_ready(address, FLASH_WAIT_ERASE, &result.wait);
    if ((result.status & FLASH_SR_READY) == 0)
        result.failure = FLASH_TIMEOUT_ERASE;
    else if (result.status != FLASH_SR_ERASE_OK)
        result.failure = flash_decode_failure(result.status, FLASH_ERASE_FAILED);

    flash_close_unless_busy(address, &result.wait);
    return result;
}

// The device reset that every vkrcard command runs before it reads or writes:
// read status until any sequence left open is broken off, wait for ready,
// clear status, read array.
#include "flash/device_reset.h"

#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/sequence.h"
#include "flash/wait.h"

FlashResult device_reset(uint32_t address)
{
    // Read status is the one command that a busy device takes, and the one
    // that is harmless in every other state: a device in read array or
    // status mode just shows its status; one in an erase or lock setup
    // takes it as a wrong confirm, a sequence error; one in a buffered
    // program takes it as the count, then as data words until the buffer is
    // full, and then as a wrong confirm, which breaks the program off with
    // nothing programmed.  No confirm is ever sent, so nothing left open is
    // carried out.  The wait then lets an erase or program still running
    // end, and the close clears the error bits and returns to read array.
    for (uint32_t i = 0; i < FLASH_RESET_WRITES; i++) {
        flash_write_word(address, FLASH_CMD_READ_STATUS);
    }
    FlashResult result = {FLASH_OP_ERASE, FLASH_OK, 0, address};
    result.status = flash_wait_ready(address, FLASH_WAIT_ERASE, &result.wait);
    if ((result.status & FLASH_SR_READY) == 0)
        result.failure = FLASH_TIMEOUT_ERASE;
    flash_close_unless_busy(address, &result.wait);
    return result;
}

// The decoding of a status that ended an erase or a program in failure,
// apart from the ready poll so that a test may replace the poll alone.
#include "flash/flash_regs.h"
#include "flash/sequence.h"

FlashFailure flash_decode_failure(uint16_t status, FlashFailure otherwise)
{
    if ((status & FLASH_SR_SEQUENCE_ERROR) == FLASH_SR_SEQUENCE_ERROR)
        return FLASH_SEQUENCE_ERROR;
    if ((status & FLASH_SR_LOCKED) != 0)
        return FLASH_BLOCK_LOCKED;
    if ((status & FLASH_SR_VOLTAGE_LOW) != 0)
        return FLASH_VOLTAGE_LOW;
    return otherwise;
}

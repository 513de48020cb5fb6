// Reading a flash range into memory with the read cycle of the verify pass:
// read-array mode, then each word once, its high half first.
#include "flash/flash.h"
#include "flash/flash_regs.h"

void flash_read_range(uint32_t address, uint8_t* data, uint32_t count)
{
    flash_write_word(address, FLASH_CMD_READ_ARRAY);
    while (count >= 2) {
        const uint16_t word = flash_read_word(address);
        data[0] = (uint8_t)(word >> 8);
        data[1] = (uint8_t)word;
        data += 2;
        address += 2;
        count -= 2;
    }
    if (count == 1) {
        data[0] = (uint8_t)(flash_read_word(address) >> 8);  // the range ends on a high half
    }
}

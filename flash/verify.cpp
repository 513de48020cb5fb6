// Read-back verification: compares a flash range with the bytes in memory,
// the byte at an even address being the high half of its word.
#include "console/console.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"

void flash_report_mismatch(uint32_t mismatches, uint8_t expected, uint8_t actual, uint32_t address)
{
    if (mismatches < FLASH_VERIFY_DETAIL_LIMIT) {
        console_print(L"*** expected 0x%02lx actual 0x%02lx index 0x%lx\n", (unsigned long)expected,
                      (unsigned long)actual, (unsigned long)address);
    } else {
        console_print(L"*** more errors\n");
    }
}

void flash_verify(uint32_t address, const uint8_t* data, uint32_t count, uint64_t* error_total)
{
    flash_write_word(address, FLASH_CMD_READ_ARRAY);

    uint32_t mismatches = 0;
    while (count > 0) {
        const uint16_t word = flash_read_word(address);
        const uint8_t high = (uint8_t)(word >> 8);
        const uint8_t low = (uint8_t)word;

        if (data[0] != high) {
            flash_report_mismatch(mismatches, data[0], high, address);
            mismatches++;
        }
        count--;
        if (count == 0) {
            break;  // the range ends on the high half of this word
        }
        if (data[1] != low) {
            flash_report_mismatch(mismatches, data[1], low, address);
            mismatches++;
        }
        count--;
        address += 2;
        data += 2;
    }
    *error_total += mismatches;
}

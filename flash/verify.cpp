// Read-back verification: compares a flash range with the bytes in memory,
// the byte at an even address being the high half of its word, and hands
// back the mismatches it found.
#include "flash/flash.h"
#include "flash/flash_regs.h"

// Keeps the details of the mismatch that mismatches mismatches came before.
static inline void note_mismatch(FlashVerifyResult* pResult, uint32_t mismatches, uint8_t expected, uint8_t actual,
                                 uint32_t address)
{
    if (mismatches < FLASH_VERIFY_DETAIL_LIMIT)
        pResult->first[mismatches] = FlashMismatch{address, expected, actual};
}

void flash_verify(uint32_t address, const uint8_t* data, uint32_t count, FlashVerifyResult* pResult)
{
    flash_write_word(address, FLASH_CMD_READ_ARRAY);

    uint32_t mismatches = 0;
    while (count > 0) {
        const uint16_t word = flash_read_word(address);
        const uint8_t high = (uint8_t)(word >> 8);
        const uint8_t low = (uint8_t)word;

        if (data[0] != high) {
            note_mismatch(pResult, mismatches, data[0], high, address);
            mismatches++;
        }
        count--;
        if (count == 0) {
            break;  // the range ends on the high half of this word
        }
        if (data[1] != low) {
            note_mismatch(pResult, mismatches, data[1], low, address);
            mismatches++;
        }
        count--;
        address += 2;
        data += 2;
    }
    pResult->mismatches = mismatches;
}

uint32_t flash_verify_details(const FlashVerifyResult* pResult)
{
    return pResult->mismatches < FLASH_VERIFY_DETAIL_LIMIT ? pResult->mismatches : FLASH_VERIFY_DETAIL_LIMIT;
}

// The CFI query session (the command, the reads of the table's words, and
// read array again, with the bus cycles of flash.h) and the decoding of
// the table.
#include "flash/identify.h"

#include <string.h>

#include "flash/flash.h"
#include "flash/flash_regs.h"

// Byte address of word n counted from base: the device is 16 bits wide.
static inline uint32_t word_address(uint32_t base, uint32_t n)
{
    // The bus cycles take byte addresses, so word 0x55 of a device at 0x20000 is at 0x200AA.
    return base + 2u * n;
}

bool flash_unique_number_available(uint64_t number)
{
    return number != 0 && number != UINT64_MAX;
}

// Query data sits in the low half of each word; the high half is not part
// of the table.
static void read_query_bytes(uint32_t base, uint32_t first, uint32_t end, FlashCfiTable* pTable)
{
    // Bytes are stored under their table offset n, not from 0, so a second call extends the first.
    // The end must not exceed FLASH_CFI_TABLE_BYTES.
    for (uint32_t n = first; n < end; n++)
        pTable->bytes[n] = (uint8_t)flash_read_word(word_address(base, n));
    pTable->length = end;
}

static int32_t has_qry(const FlashCfiTable* pTable)
{
    const uint8_t* q = &pTable->bytes[FLASH_CFI_QRY];
    return q[0] == 'Q' && q[1] == 'R' && q[2] == 'Y';
}

// Reads in two steps, because the region count is the last byte of the fixed part and decides how
// far the second read goes.
void flash_read_cfi(uint32_t base, FlashCfiTable* pTable)
{
    memset(pTable, 0, sizeof(*pTable));
    flash_write_word(word_address(base, FLASH_CFI_QUERY_WORD), FLASH_CMD_CFI_QUERY);
    read_query_bytes(base, FLASH_CFI_QRY, FLASH_CFI_REGION_INFO, pTable);
    if (has_qry(pTable)) {
        uint32_t regions = pTable->bytes[FLASH_CFI_REGION_COUNT];
        // Keeps the second read inside bytes. The announced count stays in the table, so
        // flash_decode_cfi still reports it unclamped.
        if (regions > FLASH_CFI_REGION_LIMIT)
            regions = FLASH_CFI_REGION_LIMIT;
        read_query_bytes(base, FLASH_CFI_REGION_INFO,
                         FLASH_CFI_REGION_INFO + regions * FLASH_CFI_REGION_INFO_BYTES, pTable);
    }
    // Sent even when "QRY" was not found, so a failed query also ends with the read-array command.
    flash_write_word(word_address(base, FLASH_CFI_QUERY_WORD), FLASH_CMD_READ_ARRAY);
}

static uint32_t two_bytes(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

// 2^n, or 0 when n does not fit 64 bits.
static uint64_t power_of_two(uint32_t n)
{
    // Shifting a 64-bit value by 64 or more is undefined in C++, hence the test.
    return n < 64 ? (uint64_t)1 << n : 0;
}

// A typical time 2^typ and its maximum 2^typ * 2^max; a field of 0 means the
// table leaves the time out.
static void decode_times(uint8_t typ, uint8_t max, uint64_t* pTyp, uint64_t* pMax)
{
    *pTyp = typ != 0 ? power_of_two(typ) : 0;
    *pMax = typ != 0 && max != 0 ? power_of_two((uint32_t)typ + max) : 0;
}

// On -1 the info is left all zero.
int32_t flash_decode_cfi(const FlashCfiTable* pTable, FlashCfiInfo* pInfo)
{
    memset(pInfo, 0, sizeof(*pInfo));
    if (pTable->length < FLASH_CFI_REGION_INFO || !has_qry(pTable))
        return -1;
    const uint8_t* b = pTable->bytes;
    pInfo->command_set = (uint16_t)two_bytes(&b[FLASH_CFI_COMMAND_SET]);
    pInfo->interface_code = (uint16_t)two_bytes(&b[FLASH_CFI_INTERFACE]);
    pInfo->device_size = power_of_two(b[FLASH_CFI_DEVICE_SIZE]);
    uint32_t buffer = two_bytes(&b[FLASH_CFI_WRITE_BUFFER]);
    pInfo->write_buffer_bytes = buffer != 0 ? power_of_two(buffer) : 0;
    decode_times(b[FLASH_CFI_TYP_BUFFER_PROGRAM], b[FLASH_CFI_MAX_BUFFER_PROGRAM], &pInfo->typ_buffer_program_us,
                 &pInfo->max_buffer_program_us);
    decode_times(b[FLASH_CFI_TYP_BLOCK_ERASE], b[FLASH_CFI_MAX_BLOCK_ERASE], &pInfo->typ_block_erase_ms,
                 &pInfo->max_block_erase_ms);
    pInfo->region_count = b[FLASH_CFI_REGION_COUNT];
    for (uint32_t r = 0; r < pInfo->region_count && r < FLASH_CFI_REGION_LIMIT; r++) {
        uint32_t at = FLASH_CFI_REGION_INFO + r * FLASH_CFI_REGION_INFO_BYTES;
        // Stops at a region that was not read whole: with length 0x35, regions 0 and 1 fit, and
        // region 2 would end at 0x39.
        if (at + FLASH_CFI_REGION_INFO_BYTES > pTable->length)
            break;
        uint32_t units = two_bytes(&b[at + 2]);
        // The table stores one block less than there are: the bytes FF 00 00 02 mean 256 blocks of
        // 0x200 * 256 = 131072 bytes.
        pInfo->regions[r].blocks = two_bytes(&b[at]) + 1u;
        // A size field of 0 stands for 128 bytes.
        pInfo->regions[r].block_size = units != 0 ? (uint64_t)units * 256u : 128u;
        pInfo->regions_read = r + 1;
    }
    return 0;
}

void flash_cfi_block_at(const FlashCfiInfo* pInfo, uint64_t address, uint64_t* pStart, uint64_t* pSize)
{
    uint64_t base = 0;
    for (uint32_t r = 0; r < pInfo->regions_read; r++) {
        uint64_t size = pInfo->regions[r].block_size;
        uint64_t span = size * pInfo->regions[r].blocks;
        // Earlier regions are already ruled out, so address is at least base. After four blocks of
        // 0x8000, a region of 0x20000 blocks starts at 0x20000, and address 0x45000 falls in its
        // block at 0x40000. Decoded sizes are never 0, so the division holds.
        if (address < base + span) {
            *pStart = base + (address - base) / size * size;
            *pSize = size;
            return;
        }
        base += span;
    }
    *pStart = address;
    *pSize = 0;
}

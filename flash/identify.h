// The flash device's own identification: its identifier codes and factory
// number as the command set's operations read them (flash/device.h), and
// the CFI query table, which every CFI device answers the same way and
// which names the command set; the reading and decoding of that table.
#pragma once

#include <stdint.h>

#include "flash/flash_regs.h"

struct FlashIdentifier {
    uint16_t manufacturer;
    uint16_t device;
};

// False for a number that reads all zeros or all ones: a device that has
// none, or a bus that gave no answer.
bool flash_unique_number_available(uint64_t number);

// The CFI table as read: byte n is the low half of query word n.  Words
// below FLASH_CFI_QRY are not read and stay 0; length is one past the last
// offset read.
struct FlashCfiTable {
    uint8_t  bytes[FLASH_CFI_TABLE_BYTES];
    uint32_t length;
};

// Reads the table of the device whose first word is at base: the fixed
// part, and then the erase block regions it announces, at most
// FLASH_CFI_REGION_LIMIT of them, only when the table begins with "QRY".
// The query command is the same for every CFI device; the read-array word
// that ends it is the one of the command sets spoken here.
void flash_read_cfi(uint32_t base, FlashCfiTable* pTable);

struct FlashCfiRegion {
    uint32_t blocks;
    uint64_t block_size;  // bytes
};

// What the tools show of the table.  A time or size the table leaves out
// (a field of 0) or cannot express in 64 bits is 0.
struct FlashCfiInfo {
    uint16_t command_set;
    uint16_t interface_code;
    uint64_t device_size;            // bytes
    uint64_t write_buffer_bytes;
    uint64_t typ_buffer_program_us;
    uint64_t max_buffer_program_us;
    uint64_t typ_block_erase_ms;
    uint64_t max_block_erase_ms;
    uint32_t region_count;           // as the table gives it
    uint32_t regions_read;           // at most FLASH_CFI_REGION_LIMIT
    FlashCfiRegion regions[FLASH_CFI_REGION_LIMIT];
};

// 0, or -1 when the table does not begin with "QRY" (no CFI device, or
// one that did not enter query mode).
int32_t flash_decode_cfi(const FlashCfiTable* pTable, FlashCfiInfo* pInfo);

// The block that the CFI geometry puts at address, the regions laid end to
// end from the device's first byte: its start and size, or a size of 0 when
// the geometry ends before the address.
void flash_cfi_block_at(const FlashCfiInfo* pInfo, uint64_t address, uint64_t* pStart, uint64_t* pSize);

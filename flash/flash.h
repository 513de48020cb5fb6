// Flash operations through the bridge window: the two bus cycles, the
// control preamble, and the erase, program and verify sequences built on them.
#pragma once

#include <stdint.h>

#include "cardlib/cardlib.h"

void     flash_write_word(uint32_t address, uint16_t value);
uint16_t flash_read_word(uint32_t address);
void     flash_preamble(void);

// 0 on success, CARD_STATUS_FLASH_FAILED (263) after printing its failure line.
CardStatus flash_erase_block(uint32_t address);
CardStatus flash_program(const uint8_t* data, uint32_t block_start, uint32_t address, uint32_t count);

// Prints a line per mismatch and adds the mismatch count to *error_total.
void flash_verify(uint32_t address, const uint8_t* data, uint32_t count, uint64_t* error_total);

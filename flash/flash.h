// Flash operations through the bridge window: the two bus cycles, the
// control preamble, and the erase, program, verify and read sequences built
// on them.  The identification sessions are in flash/identify.h.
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

// The line of one verify mismatch, as flash_verify prints it: a detail line
// while mismatches (the count before this one) is below
// FLASH_VERIFY_DETAIL_LIMIT, else "*** more errors".  address is the word's.
void flash_report_mismatch(uint32_t mismatches, uint8_t expected, uint8_t actual, uint32_t address);

// Reads count bytes from address into data, in read-array mode, the byte at
// an even address being the high half of its word; each word is read once.
// Callers read a large range in chunks, so that they can show progress and
// stop between two chunks.
void flash_read_range(uint32_t address, uint8_t* data, uint32_t count);

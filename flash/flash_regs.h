// Registers of the bridge window, the FLASH_CTRL control bits, the flash
// commands and status bits, and the limits of the flash operations.
#pragma once

#include <stdint.h>

// Bridge window: window 2 of the card, mapped from offset 0.
#define WINDOW_INDEX        2u
#define WINDOW_BYTES        4096u

// Build registers, read once per run as 32-bit values.
#define BUILD_DATE          0x08u
#define BUILD_TIME          0x0Cu

// The three flash registers that form the port onto the flash bus.
#define FLASH_CTRL          0x40u   // 32 bits: address bits 1-16 and the control lines
#define FLASH_PAGE          0x44u   // 32 bits: address bits 17-25, left in place
#define FLASH_DATA          0x48u   // 16 bits: the data word of a cycle

#define FLASH_PAGE_MASK     0x03FE0000u  // address bits 17-25
#define FLASH_CTRL_ADDR     0x0001FFFEu  // address bits 1-16; bit 0 is dropped

// FLASH_CTRL control bits.
#define FLASH_CTRL_WRITE     0x01000000u  // words 1-4 of a write cycle
#define FLASH_CTRL_HOLD      0x06000000u  // words 1-4 of every cycle
#define FLASH_CTRL_PRE_HOLD  0x08000000u  // preamble only
#define FLASH_CTRL_FRAME     0x10000000u  // words 1-3 of every cycle
#define FLASH_CTRL_RSTROBE   0x20000000u  // read strobe: FLASH_DATA is read while set
#define FLASH_CTRL_WSTROBE   0x40000000u  // write strobe: the word is latched as it rises
#define FLASH_CTRL_PRE_PULSE 0x80000000u  // preamble only

// Flash commands (Intel/Sharp command set), written as 16-bit words.
#define FLASH_CMD_READ_ARRAY        0x00FFu
#define FLASH_CMD_READ_STATUS       0x0070u
#define FLASH_CMD_CLEAR_STATUS      0x0050u
#define FLASH_CMD_LOCK_SETUP        0x0060u
#define FLASH_CMD_LOCK_BLOCK        0x0001u
#define FLASH_CMD_ERASE_SETUP       0x0020u
#define FLASH_CMD_BUFFERED_PROGRAM  0x00E8u
#define FLASH_CMD_CONFIRM           0x00D0u

// Status register bits.
#define FLASH_SR_READY          0x0080u  // operation finished, or write buffer available
#define FLASH_SR_ERASE_ERROR    0x0020u
#define FLASH_SR_PROGRAM_ERROR  0x0010u
#define FLASH_SR_LOCKED         0x0002u
#define FLASH_SR_ERRORS         0x007Eu  // bits 1-6, the error bits a buffered program checks
#define FLASH_SR_ERASE_OK       0x0080u  // the only status a block erase accepts

// Limits.  The erase bound is counted in status reads, not in time: a read
// cycle costs 13 register accesses, so the bound lasts as long as 13 million
// back-to-back window accesses, several seconds on the card's bridge and far
// beyond any block erase time of the device.  The two waits of a buffered
// program, far shorter than an erase, share the same bound.
#define FLASH_ERASE_POLL_LIMIT     1000000u
#define FLASH_WRITE_BUFFER_WORDS   512u    // 1 KiB: a buffered sequence never crosses a 1 KiB boundary
#define FLASH_VERIFY_DETAIL_LIMIT  10u     // detail lines per flash_verify call

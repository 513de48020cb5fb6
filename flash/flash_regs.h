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
#define FLASH_CMD_READ_IDENTIFIER   0x0090u  // identifier codes and block lock states until 0xFF
#define FLASH_CMD_CFI_QUERY         0x0098u  // the CFI query table until 0xFF

// Read-identifier mode: word offsets of the codes from the device's first
// word, and of the lock state from each block's first word.
#define FLASH_ID_MANUFACTURER_WORD  0x00u
#define FLASH_ID_DEVICE_WORD        0x01u
#define FLASH_ID_LOCK_STATE_WORD    0x02u
#define FLASH_LOCK_STATE_LOCKED     0x0001u  // the block refuses erase and program
#define FLASH_LOCK_STATE_LOCKED_DOWN 0x0002u // unlockable only by a reset
// The protection register, also read in read-identifier mode from the
// device's first word: its lock word, then the maker's 64-bit factory
// number in four words, the lowest 16 bits first.  A number of all zero or
// all one bits is none.
#define FLASH_ID_PROTECTION_LOCK_WORD 0x80u
#define FLASH_PROTECTION_LOCK_FACTORY 0xFFFEu  // bit 0 clear: the factory half is locked
#define FLASH_ID_UNIQUE_NUMBER_WORD   0x81u
#define FLASH_ID_UNIQUE_NUMBER_WORDS  4u

// CFI query mode: 0x98 goes to word FLASH_CFI_QUERY_WORD, and each byte of
// the table is the low half of the word at its offset (a x16 device).
// Offsets in words from the device's first word; sizes and times are
// powers of two as the CFI table gives them.
#define FLASH_CFI_QUERY_WORD          0x55u
#define FLASH_CFI_QRY                 0x10u  // "QRY", three bytes
#define FLASH_CFI_COMMAND_SET         0x13u  // primary command set, two bytes, low first
#define FLASH_CFI_VCC_MIN             0x1Bu  // volts in bits 7-4, tenths in bits 3-0
#define FLASH_CFI_VCC_MAX             0x1Cu
#define FLASH_CFI_TYP_BUFFER_PROGRAM  0x20u  // 2^n us
#define FLASH_CFI_TYP_BLOCK_ERASE     0x21u  // 2^n ms
#define FLASH_CFI_MAX_BUFFER_PROGRAM  0x24u  // 2^n times the typical time
#define FLASH_CFI_MAX_BLOCK_ERASE     0x25u  // 2^n times the typical time
#define FLASH_CFI_DEVICE_SIZE         0x27u  // 2^n bytes
#define FLASH_CFI_INTERFACE           0x28u  // device interface code, two bytes
#define FLASH_CFI_WRITE_BUFFER        0x2Au  // 2^n bytes, two bytes
#define FLASH_CFI_REGION_COUNT        0x2Cu  // number of erase block regions
#define FLASH_CFI_REGION_INFO         0x2Du  // four bytes per region: blocks - 1, then size / 256
#define FLASH_CFI_REGION_INFO_BYTES   4u
#define FLASH_CFI_COMMAND_SET_INTEL   0x0001u  // the Intel/Sharp extended command set
#define FLASH_CFI_COMMAND_SET_INTEL_STANDARD 0x0003u  // the Intel standard command set, which the extended one builds on
#define FLASH_CFI_INTERFACE_X16       0x0001u
#define FLASH_CFI_REGION_LIMIT        4u     // erase block regions read at most
// The table up to the end of the last region it can list.
#define FLASH_CFI_TABLE_BYTES (FLASH_CFI_REGION_INFO + FLASH_CFI_REGION_LIMIT * FLASH_CFI_REGION_INFO_BYTES)

// Status register bits.
#define FLASH_SR_READY          0x0080u  // operation finished, or write buffer available
#define FLASH_SR_ERASE_ERROR    0x0020u
#define FLASH_SR_PROGRAM_ERROR  0x0010u
#define FLASH_SR_VOLTAGE_LOW    0x0008u  // programming voltage too low: nothing was changed
#define FLASH_SR_LOCKED         0x0002u
#define FLASH_SR_SEQUENCE_ERROR (FLASH_SR_ERASE_ERROR | FLASH_SR_PROGRAM_ERROR)  // both: a command-sequence error
#define FLASH_SR_ERRORS         0x007Eu  // bits 1-6, the error bits a buffered program checks
#define FLASH_SR_ERASE_OK       0x0080u  // the only status a block erase accepts

// Limits.  vkrflash's erase bound is counted in status reads, not in time:
// a read cycle costs 13 register accesses, so the bound lasts as long as 13
// million back-to-back window accesses, several seconds on the card's bridge
// and far beyond any block erase time of the device.  The two waits of a
// buffered program, far shorter than an erase, share the same bound.
// vkrcard waits by the clock instead (flash/wait.h).
#define FLASH_ERASE_POLL_LIMIT     1000000u
#define FLASH_WRITE_BUFFER_WORDS   512u    // 1 KiB: a buffered sequence never crosses a 1 KiB boundary
#define FLASH_VERIFY_DETAIL_LIMIT  10u     // mismatches a flash_verify call gives in detail
// Read-status writes that bring a device out of any buffered program left
// open: its count word, up to a full buffer of data words, and one more,
// which is not the confirm and so breaks the sequence off.
#define FLASH_RESET_WRITES         (FLASH_WRITE_BUFFER_WORDS + 2u)

// Steps shared by the erase and program command sequences: waiting for the
// device to report ready, decoding the status that ended a sequence, and
// leaving the device with its status cleared and in read-array mode.
#pragma once

#include <stdint.h>

#include "flash/flash.h"
#include "flash/wait.h"

// Reads the status at address until FLASH_SR_READY is set, by *pRule
// (flash/wait.h), and returns the last status read; the caller tells a
// time-out by FLASH_SR_READY still clear in that status.  By status reads
// it reads at most FLASH_ERASE_POLL_LIMIT + 2 times.  By the clock it gives
// up at the bound of what; *pEnd then gets what the wait spent, and stays
// all 0 otherwise.
uint16_t flash_wait_ready(const FlashWaitRule* pRule, uint32_t address, FlashWaitFor what, FlashWaitEnd* pEnd);

// Clear status, then read array, both at address.
void flash_close_sequence(uint32_t address);

// The cause of a failure whose status has FLASH_SR_READY set, decoded the
// same way for every operation: a command-sequence error first (its two
// bits would otherwise read as an erase or a program error), then a locked
// block, then low programming voltage, and otherwise the operation's own
// failure, which is given.  (flash/status.cpp)
FlashFailure flash_decode_failure(uint16_t status, FlashFailure otherwise);

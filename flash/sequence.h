// Steps shared by the erase and program command sequences: waiting for the
// device to report ready, and leaving it with its status cleared and in
// read-array mode.
#pragma once

#include <stdint.h>

// Reads the status at address until FLASH_SR_READY is set, at most
// FLASH_ERASE_POLL_LIMIT + 2 times, and returns the last status read.  The
// caller tells a time-out by FLASH_SR_READY still clear in that status.
uint16_t flash_wait_ready(uint32_t address);

// Clear status, then read array, both at address.
void flash_close_sequence(uint32_t address);

// Bringing the flash device to read-array mode from whatever state an
// earlier run left it in.  The flash stays powered between runs, so a run
// that was killed leaves the next one a device in the middle of an erase or
// a buffered program, or with error bits set; every vkrcard command starts
// from a known mode, before it reads or writes anything.
#pragma once

#include <stdint.h>

#include "flash/flash.h"

// Every command goes to address, a block's start.  Waits out an erase or
// program still running (bounded by the rule of flash/wait.h, with the
// bound of an erase, the longer of the two), breaks off a sequence still
// open without carrying it out, clears the status and ends in read-array
// mode.  The result is an erase's: FLASH_OK, or FLASH_TIMEOUT_ERASE when
// the device never reported ready, with the wait's end; after a wait that
// gave up by the clock nothing was sent after the status reads.
FlashResult device_reset(uint32_t address);

// How the flash operations wait for the device to report ready: the rule
// that a flash device carries (flash/device.h), which every wait of an
// operation on that device follows.
//
//   by status reads  the default, vkrflash's: at most FLASH_ERASE_POLL_LIMIT
//                    status reads after the first, however long they take.
//                    A wait that gives up still closes its sequence with
//                    clear status and read array.
//   by the clock     vkrcard's: the wait gives up once twice the
//                    operation's maximum time has passed on the monotonic
//                    clock of flash/clock.h, and only when a status read
//                    made after that still shows busy, so that a process
//                    held off the processor for a while cannot time out a
//                    device that is ready.  A wait that gives up sends
//                    nothing more to the device: a busy device refuses
//                    every command but read status.
//
// The maxima by the clock come from the CFI table (the block erase and the
// buffer program maximum); without a usable one, from the fixed ones below.
#pragma once

#include <stdint.h>

#include "flash/flash.h"
#include "flash/identify.h"

// The waits: a block erase (and the start-up reset, which may meet an erase
// that an earlier run left running), and a buffered program (the wait for
// a free write buffer and the wait for the program to end).
enum FlashWaitFor { FLASH_WAIT_ERASE, FLASH_WAIT_PROGRAM };

struct FlashWaitRule {
    bool by_clock;
    FlashWaitBound erase;
    FlashWaitBound program;
};

// The maxima assumed without a usable CFI time: several times those of any
// part of this command set, so that they bound a hung device, not a slow one.
#define FLASH_WAIT_ASSUMED_ERASE_MAX_US    15000000u  // 15 s: a time-out after 30 s
#define FLASH_WAIT_ASSUMED_PROGRAM_MAX_US  100000u    // 100 ms: a time-out after 200 ms
// A CFI maximum is usable when the table gives it (not 0) and it is no
// longer than this, so that a corrupt table cannot make a wait endless.
#define FLASH_WAIT_CFI_MAX_US              1000000000ull  // 1000 s

// The rule of waits by status reads.
FlashWaitRule flash_wait_by_polls(void);

// The rule of waits by the clock, with the maxima of pCfi, each one where
// it is usable, or with the assumed maxima when pCfi is null.
FlashWaitRule flash_wait_by_clock(const FlashCfiInfo* pCfi);

// The bound of a wait by the clock for what.
FlashWaitBound flash_wait_bound(const FlashWaitRule* pRule, FlashWaitFor what);

// True when the wait gave up by the clock, the only wait that fills its end.
static inline bool flash_wait_gave_up(const FlashWaitEnd* pEnd)
{
    return pEnd->bound.max_us != 0;
}

// True when the result's wait gave up by the clock: the device was left
// busy, and nothing may be sent to it, not even a read-array command.
static inline bool flash_wait_left_busy(const FlashResult* pResult)
{
    return flash_wait_gave_up(&pResult->wait);
}

// The close of a sequence whose wait ended with *pEnd: clear status and
// read array at address, unless the wait gave up by the clock.
void flash_close_unless_busy(uint32_t address, const FlashWaitEnd* pEnd);

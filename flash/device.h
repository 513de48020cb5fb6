// The flash device that every flash operation is given: what was learnt of
// the flash at attach (its identifier codes, its CFI geometry and times, its
// command set), the rule its waits follow, and the table of operations of
// its command set.  The table is chosen once, from the CFI primary command
// set; the operations below call through it, and nothing above flash/ sends
// a command word of its own.
//
// Two ways to a device:
//   flash_assume   the command set of this card's flash taken as known,
//                  nothing read: vkrflash, whose bus accesses are fixed by
//                  its contract, and the start-up reset, which must come
//                  before the query since a device still inside a sequence
//                  does not answer it;
//   flash_attach   reads the CFI table and the identifier codes once and
//                  picks the operations of the command set the table
//                  names, or refuses a set the code does not speak.
#pragma once

#include <stdint.h>

#include "flash/flash.h"
#include "flash/identify.h"
#include "flash/wait.h"

struct FlashDevice;

// A block's lock state as the command set reports it: its raw word, for the
// tools to show, and what the word means.
struct FlashBlockLock {
    uint16_t word;
    bool locked;       // the block refuses erase and program
    bool locked_down;  // the lock cannot be changed until a reset
};

// The operations of one command set.  Every command goes to a block's start
// or the address given; each operation leaves the device in read-array mode
// unless its wait gave up by the clock (flash/wait.h).
struct FlashOps {
    // Brings the device from whatever state a killed run left it in to
    // read-array mode at address: waits out an erase or program still
    // running (with the erase's bound), breaks off a sequence left open
    // without carrying it out, clears the status.  FLASH_OK, or
    // FLASH_TIMEOUT_ERASE with the wait's end.
    FlashResult (*reset)(const FlashDevice* pDevice, uint32_t address);
    // Identifier codes of the device whose first word is at 0.
    void (*identify)(const FlashDevice* pDevice, FlashIdentifier* pId);
    // The flash's 64-bit factory number, the lowest 16 bits first.
    uint64_t (*read_unique_number)(const FlashDevice* pDevice);
    // The lock state of each of count blocks, given by their first bytes,
    // in one session.  Nothing is read when count is 0.
    void (*read_lock_states)(const FlashDevice* pDevice, const uint32_t* pBlocks, uint32_t count,
                             FlashBlockLock* pStates);
    // Unlocks and erases the block at address; FLASH_OK only for a clean status.
    FlashResult (*erase_block)(const FlashDevice* pDevice, uint32_t address);
    // Programs count bytes of data at address, inside the block at
    // block_start; an odd last byte leaves the byte after it erased.
    FlashResult (*program)(const FlashDevice* pDevice, const uint8_t* data, uint32_t block_start, uint32_t address,
                           uint32_t count);
    // Compares count bytes of the flash from address with data.
    void (*verify)(const FlashDevice* pDevice, uint32_t address, const uint8_t* data, uint32_t count,
                   FlashVerifyResult* pResult);
    // Reads count bytes from address, the byte at an even address being the
    // high half of its word; each word is read once.
    void (*read_range)(const FlashDevice* pDevice, uint32_t address, uint8_t* data, uint32_t count);
    // Read-array mode at address, for a caller that then reads words with
    // flash_read_word.
    void (*enter_read_array)(const FlashDevice* pDevice, uint32_t address);
};

struct FlashDevice {
    const FlashOps* pOps;  // the operations of the command set
    uint16_t command_set;  // the CFI primary command set, or the one assumed
    bool attached;         // the CFI table and the identifier codes were read
    bool has_cfi;          // the table began with "QRY"; cfi is all 0 otherwise
    FlashIdentifier id;    // after an attach to a command set spoken here
    FlashCfiInfo cfi;      // geometry and times, as the table gives them
    FlashWaitRule wait;    // the rule every wait of its operations follows
};

// How its waits end: by status reads (vkrflash's bound) or by the clock.
enum FlashWaitKind { FLASH_WAIT_BY_POLLS, FLASH_WAIT_BY_CLOCK };

// The card's flash taken to speak the Intel/Sharp command set, nothing read
// from it; waits by the clock take the assumed maxima.  Sends nothing.
void flash_assume(FlashDevice* pDevice, FlashWaitKind wait);

enum FlashAttach {
    FLASH_ATTACHED,          // a command set spoken here, or no CFI table (assumed)
    FLASH_UNKNOWN_COMMAND_SET,  // the table names a set not spoken here: command_set says which
};

// Reads the CFI table of the device whose first word is at 0, then, for a
// command set spoken here (0x0001, 0x0003) or a device that gives no table,
// the identifier codes through that set's operations, and fills *pDevice:
// its operations, the table, and waits of the given kind, by the clock with
// the table's maxima.  A device that gives no table is taken as the
// assumed one, as flash_assume would.  For a set not spoken here nothing
// more is sent after the query, and pOps is null.  The device must be in
// read-array mode, as a reset leaves it.
FlashAttach flash_attach(FlashWaitKind wait, FlashDevice* pDevice);

// True for a CFI primary command set whose operations are here.
bool flash_command_set_known(uint16_t command_set);

// The operations, each through the device's table.
static inline FlashResult flash_reset(const FlashDevice* pDevice, uint32_t address)
{
    return pDevice->pOps->reset(pDevice, address);
}

static inline uint64_t flash_read_unique_number(const FlashDevice* pDevice)
{
    return pDevice->pOps->read_unique_number(pDevice);
}

static inline void flash_read_lock_states(const FlashDevice* pDevice, const uint32_t* pBlocks, uint32_t count,
                                          FlashBlockLock* pStates)
{
    pDevice->pOps->read_lock_states(pDevice, pBlocks, count, pStates);
}

static inline FlashResult flash_erase_block(const FlashDevice* pDevice, uint32_t address)
{
    return pDevice->pOps->erase_block(pDevice, address);
}

static inline FlashResult flash_program(const FlashDevice* pDevice, const uint8_t* data, uint32_t block_start,
                                        uint32_t address, uint32_t count)
{
    return pDevice->pOps->program(pDevice, data, block_start, address, count);
}

// Fills *pResult with the mismatches of count bytes from address.
static inline void flash_verify(const FlashDevice* pDevice, uint32_t address, const uint8_t* data, uint32_t count,
                                FlashVerifyResult* pResult)
{
    pDevice->pOps->verify(pDevice, address, data, count, pResult);
}

// Callers read a large range in chunks, so that they can show progress and
// stop between two chunks.
static inline void flash_read_range(const FlashDevice* pDevice, uint32_t address, uint8_t* data, uint32_t count)
{
    pDevice->pOps->read_range(pDevice, address, data, count);
}

static inline void flash_enter_read_array(const FlashDevice* pDevice, uint32_t address)
{
    pDevice->pOps->enter_read_array(pDevice, address);
}

// The block layout of the card's flash: the two 8 MiB regions that the
// tools work on, and the one rule a block record of the card library must
// meet before a tool acts on the block.  The failsafe region holds flash
// bytes 0x000000-0x7FFFFF, the image the card falls back to; the default
// region 0x800000-0xFFFFFF.
//
// The rule: a record must hold the address it was asked for, lie wholly
// inside the region, and have an even start and size.  A tool that erases by
// the record also needs it to be one erase block of the flash's CFI
// geometry.  A walk that tiles the region block by block needs each record
// to start at the address and to be no smaller than LAYOUT_MIN_BLOCK_BYTES.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "flash/identify.h"

#define REGION_FAILSAFE_FIRST  0x000000u
#define REGION_DEFAULT_FIRST   0x800000u
#define REGION_BYTES           0x800000u

struct FlashRegion {
    const wchar_t* pName;   // "default" or "failsafe"
    const wchar_t* pTitle;  // "Default" or "Failsafe", to begin a line
    uint32_t first;
    uint32_t bytes;
};

// The region +failsafe chooses (non-zero) or the default one (0).
void region_choose(int32_t failsafe, FlashRegion* pRegion);

// The region's last byte.
uint32_t region_last(const FlashRegion* pRegion);

// The smallest record a walk over the region accepts, so that a walk over
// bogus records stays bounded: 4096 records per region.
#define LAYOUT_MIN_BLOCK_BYTES 2048u

// Why a block record cannot be acted on.
enum BlockFault {
    BLOCK_OK,
    BLOCK_MISSES_ADDRESS,   // empty, or does not hold the address it was asked for
    BLOCK_BREAKS_WALK,      // in a walk: starts elsewhere than the address, or is too small
    BLOCK_OUTSIDE_REGION,   // reaches outside the region
    BLOCK_ODD,              // odd start or size
    BLOCK_NOT_ERASE_BLOCK,  // not one erase block of the CFI geometry
};

// One block record: what was asked, what the card library answered, and
// what the check found.
struct BlockRecord {
    uint64_t address;    // the address the record was asked for
    CardStatus status;   // the card library's status for the query
    uint64_t start;
    uint64_t size;
    BlockFault fault;    // set by the checks
    uint64_t cfiStart;   // the CFI geometry's block at start, for BLOCK_NOT_ERASE_BLOCK
    uint64_t cfiSize;
};

// Checks the record (address, start, size) for an action on the region,
// and also against the erase blocks of pCfi unless it is null.  Sets and
// returns pRecord->fault.
BlockFault layout_check_block(const FlashRegion* pRegion, const FlashCfiInfo* pCfi, BlockRecord* pRecord);

// The same for one step of a walk that tiles the region from its first byte:
// the record must also start at the address and be at least
// LAYOUT_MIN_BLOCK_BYTES long.
BlockFault layout_check_walk_block(const FlashRegion* pRegion, const FlashCfiInfo* pCfi, BlockRecord* pRecord);

// True when start and size are the block that the CFI geometry puts at
// start; *pCfiStart and *pCfiSize get that block (a size of 0 beyond the
// geometry's end).
bool layout_is_erase_block(const FlashCfiInfo* pCfi, uint64_t start, uint64_t size, uint64_t* pCfiStart,
                           uint64_t* pCfiSize);

// The "*** " line, without its newline, of a record that cannot be used: a
// query that failed (pStatusText is the card library's text for its
// status), or the fault the check found.
#define LAYOUT_LINE_CHARS 1024
void layout_format_failure(wchar_t* pText, size_t chars, const BlockRecord* pRecord, const wchar_t* pStatusText);

// The card library's block record for an address, checked by the layout's
// rule (flash/layout.h) before a tool acts on the block: one query and one
// check, the same in both tools, each of which prints the failure its own
// way from the record.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "flash/identify.h"
#include "flash/layout.h"

// How the record is checked: as the block of a pass, or as the next step of
// a walk that tiles the region from its first byte.
enum BlockQueryRule { BLOCK_QUERY_PASS, BLOCK_QUERY_WALK };

// Asks the card library for the record of the block that holds address and
// checks it for the region (and against the erase blocks of pCfi unless it
// is null).  True when the block may be acted on; *pRecord holds the query
// and the record either way.
bool block_query(const FlashRegion* pRegion, const FlashCfiInfo* pCfi, uint64_t address, BlockQueryRule rule,
                 BlockRecord* pRecord);

// The "*** " line, without its newline, of a record that block_query
// refused: the card library's status text for a failed query, or the
// layout's fault.
void block_query_failure(const BlockRecord* pRecord, wchar_t* pText, size_t chars);

// Carrying a write plan out on the open card: the region's block layout as
// the card reports it, the compare of each block with the image, and the
// plan's steps, made with the flash operations that vkrflash uses.  Every
// stop (a failed erase or program, data errors, an interruption) comes
// between two blocks' sequences and prints one "*** " line that names the
// block and says what the region holds then.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "flash/flash.h"
#include "flash/layout.h"
#include "vkrcard/write_plan.h"

enum WriteEnd {
    WRITE_END_DONE,          // every step made, every programmed block read back equal
    WRITE_END_DATA_ERRORS,   // a programmed block read back differently
    WRITE_END_FLASH_FAILED,  // an erase or a program reported failure
    WRITE_END_INTERRUPTED,   // an interruption was requested
};

struct Progress;
struct Report;

struct WriteResult {
    WriteEnd end;
    uint64_t data_errors;
    uint32_t stopped_block;  // start of the block where the write stopped
    uint64_t words_compared;
    uint32_t erased;         // erase and program steps made
    uint32_t programmed;
    FlashResult flash;            // the last erase or program, the failed one after WRITE_END_FLASH_FAILED
    FlashVerifyResult readback;   // the last read-back, the one that differed after WRITE_END_DATA_ERRORS
};

// Fills the plan's blocks from the card's block records for the region,
// each checked by the layout's rule against the erase blocks of the
// flash's CFI table.  0, or -1 after printing the "*** " line for a record
// that the card did not give or that fails the rule, or for a flash that
// gives no CFI table.
int32_t region_read_layout(Report* pReport, const FlashRegion* pRegion, WritePlan* pPlan);

// Reads every block and compares it with the image (image bytes, then
// blanks), each stopping at its first difference.  Progress counts blocks.
WriteEnd region_compare(Report* pReport, WritePlan* pPlan, const uint8_t* image, Progress* pProgress,
                        WriteResult* pResult);

// Makes the plan's steps in order; a programmed block is read back and
// compared at once.  Stops at the first failure, data error or
// interruption.  Progress counts steps.
WriteEnd region_carry_out(Report* pReport, const WritePlan* pPlan, const uint8_t* image, bool has_sync,
                          uint32_t sync_offset, Progress* pProgress, WriteResult* pResult);

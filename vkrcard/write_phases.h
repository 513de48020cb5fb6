// The phases of a write that touch the card, around the pure plan of
// write_plan.h:
//   survey   reads only: the region's block layout, the other region's
//            head, and the compare of every block with the image;
//   execute  carries the plan's steps out with the flash operations, and
//            hands back how far it got and what the region then holds.
// Progress and the interruption check reach both through a step gate.
// Neither prints; write_report_stop gives the lines of a stop.  erase uses
// the layout survey and the executor too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "flash/flash.h"
#include "flash/layout.h"
#include "vkrcard/write_plan.h"

struct Progress;
struct Report;

// Asked before each block of the compare and each step of the plan, with
// the number done so far: false stops there, as an interruption.
struct StepGate {
    bool (*pass)(void* pContext, size_t done);
    void* pContext;
};

// The gate of a command run from the console: closed once an interruption
// was requested; while open, it shows the progress of the steps done.
StepGate write_progress_gate(Progress* pProgress);

enum WriteEnd {
    WRITE_END_DONE,          // every block compared, or every step made and read back equal
    WRITE_END_DATA_ERRORS,   // a programmed block read back differently
    WRITE_END_FLASH_FAILED,  // an erase or a program reported failure
    WRITE_END_INTERRUPTED,   // the gate stopped it
};

// What the phase was doing where it stopped.
enum WriteActivity { WRITE_COMPARING, WRITE_ERASING, WRITE_PROGRAMMING };

struct WriteResult {
    WriteEnd end;
    WriteActivity activity;       // where it stopped
    uint32_t stopped_block;       // start of the block where it stopped
    RegionState state;            // what the region holds after a stop
    uint64_t words_compared;      // by the survey
    uint32_t erased;              // steps made by the executor
    uint32_t programmed;
    uint64_t data_errors;
    FlashResult flash;            // the last erase or program; the failed one after WRITE_END_FLASH_FAILED
    FlashVerifyResult readback;   // the last read-back; the one that differed after WRITE_END_DATA_ERRORS
};

// The layout: the flash's CFI table and the region's block records, each
// checked by the layout's rule against its erase blocks, as the plan's
// blocks.  0, or -1 after printing the "*** " line for a flash that gives
// no CFI table, or for a record that the card did not give or that fails.
int32_t survey_layout(Report* pReport, const FlashRegion* pRegion, WritePlan* pPlan);

// True, with the sync word's offset, when the other region's head holds the
// sync word: the image the card falls back to while this region has none.
// A region beyond the flash of flashSize bytes holds none.
bool survey_other_region(const FlashRegion* pOther, uint64_t flashSize, uint32_t* pOffset);

// Reads every block and compares it with the image (image bytes, then
// blanks), each stopping at its first difference; sets each block's matches
// and adds to words_compared.  Ends WRITE_END_DONE or WRITE_END_INTERRUPTED.
void survey_compare(WritePlan* pPlan, const uint8_t* image, const StepGate* pGate, WriteResult* pResult);

// Makes the plan's steps in order; a programmed block is read back and
// compared at once, range by range, so that the sync word's range is
// programmed only after the rest of its block read back equal.  Stops at
// the first failure, data error or closed gate, with the state the step
// recorded.
void execute_plan(const WritePlan* pPlan, const uint8_t* image, const StepGate* pGate, WriteResult* pResult);

// The lines of a stop, nothing for WRITE_END_DONE: the read-back's mismatch
// lines for data errors, then one "*** " line that names the block, the
// cause and what the region holds; and in the document the block
// (stopped_at) and a failed erase or program (flash_failure).
void write_report_stop(Report* pReport, const WriteResult* pResult);

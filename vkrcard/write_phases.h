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

#include "flash/device.h"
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
    WRITE_END_NOT_BLANK,     // an erased block read back a word that is not blank
    WRITE_END_SYNC_LEFT,     // the head, its blocks erased, still read back a sync word
    WRITE_END_INTERRUPTED,   // the gate stopped it
};

// What the phase was doing where it stopped.
enum WriteActivity { WRITE_COMPARING, WRITE_ERASING, WRITE_PROGRAMMING };

// What the region holds when a write or erase stops, as a read of its
// first 4 KiB after the stop showed it.
enum RegionState {
    REGION_UNCHANGED,      // nothing was sent that changes the flash
    REGION_PARTLY_ERASED,  // an erase-only plan: no sync word in the head
    REGION_NO_SYNC_WORD,   // a plan that programs: no sync word in the head
    REGION_SYNC_WORD,      // a sync word in the head, in front of an image that may be incomplete
    REGION_NOT_KNOWN,      // a wait left the flash busy before the head read back clear
};

struct WriteResult {
    WriteEnd end;
    WriteActivity activity;       // where it stopped
    uint32_t stopped_block;       // start of the block where it stopped
    RegionState state;            // what the region holds after a stop
    uint32_t state_sync_offset;   // the sync word's offset in the head, for REGION_SYNC_WORD
    uint32_t not_blank_address;   // the first word that is not blank, after WRITE_END_NOT_BLANK
    uint16_t not_blank_word;
    bool changed;                 // an erase or a program was sent
    bool head_clear;              // the head read back with no sync word, and none was programmed since
    uint64_t words_compared;      // by the survey
    uint32_t erased;              // steps made by the executor
    uint32_t programmed;
    uint64_t data_errors;
    FlashResult flash;            // the last erase or program; the failed one after WRITE_END_FLASH_FAILED
    FlashVerifyResult readback;   // the last read-back; the one that differed after WRITE_END_DATA_ERRORS
};

// The layout: the CFI table the flash gave at its attach and the region's
// block records, each checked by the layout's rule against its erase
// blocks, as the plan's blocks.  0, or -1 after printing the "*** " line for
// a flash that gives no CFI table, or for a record that the card did not
// give or that fails.
int32_t survey_layout(const FlashDevice* pDevice, Report* pReport, const FlashRegion* pRegion, WritePlan* pPlan);

// True, with the sync word's offset, when the region's first 4 KiB hold the
// sync word: for the other region, the image the card falls back to while
// the region written has none; for the region itself, the sync word that
// its first erase must take away.  A region beyond the flash of flashSize
// bytes holds none.
bool survey_region_head(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize,
                        uint32_t* pOffset);

// Reads every block and compares it with the image (image bytes, then
// blanks), each stopping at its first difference; sets each block's matches
// and adds to words_compared.  Ends WRITE_END_DONE or WRITE_END_INTERRUPTED.
void survey_compare(const FlashDevice* pDevice, WritePlan* pPlan, const uint8_t* image, const StepGate* pGate,
                    WriteResult* pResult);

// Makes the plan's steps in order, each read back at once: an erased block
// as blank where the image does not cover it (stopping at the first word
// that is not), the head as holding no sync word, a programmed range as
// equal.  Stops at the first failure, data error, word not blank, sync word
// left or closed gate, with the state that a read of the region's head then
// shows.
void execute_plan(const FlashDevice* pDevice, const WritePlan* pPlan, const uint8_t* image, const StepGate* pGate,
                  WriteResult* pResult);

// The lines of a stop, nothing for WRITE_END_DONE: the read-back's mismatch
// lines for data errors, then one "*** " line that names the block, the
// cause and what the region holds; and in the document the block
// (stopped_at), a failed erase or program (flash_failure) and a word that
// is not blank (not_blank).
void write_report_stop(Report* pReport, const WriteResult* pResult);

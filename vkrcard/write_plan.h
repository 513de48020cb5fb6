// The plan of a write: which blocks of the region are erased and which are
// programmed, in which order, and what the region holds if the write stops
// at each step, from what the flash holds now.  Pure logic on block records
// and bytes: the survey reads the flash through the word reader it gives
// the compare, and the executor carries the steps out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct PlanBlock {
    uint32_t start;         // flash byte address
    uint32_t size;
    uint32_t image_offset;  // offset of the block in the region, and so in the image
    uint32_t image_count;   // image bytes in the block; 0 for a block after the image's end
    bool matches;           // the flash holds the block's image bytes, then blanks
    bool head;              // the block holds part of the region's first BITSTREAM_HEAD_BYTES
    bool erase;             // decided by plan_write
    bool program;
};

enum PlanStepKind { PLAN_STEP_ERASE, PLAN_STEP_PROGRAM };

// What the region holds when a write stops.
enum RegionState {
    REGION_UNCHANGED,      // nothing was changed
    REGION_PARTLY_ERASED,  // a plan that only erases
    REGION_NO_SYNC_WORD,   // the head was erased and its sync word is not back
    REGION_INCOMPLETE,     // the last step, with the sync word, failed part way
};

struct PlanStep {
    size_t block;  // index into WritePlan.blocks
    PlanStepKind kind;
    // What the region holds when the write stops before this step, and when
    // the step fails once it has begun to change the flash: an erase, or
    // the last range of a program (plan_program_ranges).  A program that
    // fails in an earlier range leaves the region as before the step.
    RegionState stopped_before;
    RegionState failed;
};

// The plan of one write or erase of a region.  The image's sync word offset
// is the one the image's checks found, searched once.
struct WritePlan {
    uint32_t region_first;
    uint32_t region_bytes;
    uint32_t image_length;
    bool has_sync;                  // the image holds the sync word in its head
    uint32_t sync_offset;           // its first byte, when it does
    std::vector<PlanBlock> blocks;  // in address order, covering the region exactly
    std::vector<PlanStep> steps;    // in the order they are to be carried out
    uint32_t skipped;               // blocks with no step
};

void plan_init(WritePlan* pPlan, uint32_t region_first, uint32_t region_bytes, uint32_t image_length,
               bool has_sync, uint32_t sync_offset);

// Appends the region's next block, which the layout's walk checked: it
// starts where the region or the last block ended, inside the region.
void plan_add_block(WritePlan* pPlan, uint32_t start, uint32_t size);

// The word the flash must hold at offset (even) of the region once the
// image is written: image bytes, the first the high half, and the erased
// value after the image's end.
uint16_t plan_expected_word(const uint8_t* image, uint32_t length, uint32_t offset);

// Reads the block's words through read_word (flash byte address in, word
// out) and compares them with the expected words, stopping at the first
// difference.  Sets block.matches; returns the number of words read.
uint32_t plan_compare_block(PlanBlock* pBlock, const uint8_t* image, uint32_t length,
                            uint16_t (*read_word)(uint32_t address));

// Decides the steps once every block's matches is known.  Nothing is done
// when every block matches.  Otherwise:
//   1. the head blocks are erased first, so that the region holds no sync
//      word from here until the end;
//   2. every other block that differs is erased, then programmed where the
//      image covers it, in address order;
//   3. the head blocks are programmed last, the one that holds the last byte
//      of the image's sync word after the rest.
// A head block after the image's end that is already blank is left alone.
// Each step says what the region holds if the write stops there.
void plan_write(WritePlan* pPlan);

// A range of image bytes that one program call writes: image offset, count.
struct PlanRange {
    uint32_t offset;
    uint32_t count;
};

// The image bytes of a block to program, in the order to program them: one
// range, or for the block that holds the end of the sync word two, the part
// after the sync word first, so that the sync word is the last thing to
// reach the flash.  Returns the number of ranges (0 for a block after the
// image).  The split falls on an even offset, so no word is programmed twice.
uint32_t plan_program_ranges(const WritePlan* pPlan, const PlanBlock* pBlock, PlanRange ranges[2]);

// The plan of the erase command: every block of the region erased, in
// address order, whatever it holds; a stop leaves the region partly erased
// (or unchanged, before the first block).
void plan_erase_all(WritePlan* pPlan);

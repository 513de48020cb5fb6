// The plan of a write: which blocks of the region are erased and which are
// programmed, and in which order, from what the flash holds now.  Pure
// logic on block records and bytes: the survey reads the flash through the
// word reader it gives the compare, and the executor carries the steps out
// and reads back what each one left.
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
    bool holds_sync;        // the block holds part of the words of the image's sync word
    bool erase;             // decided by plan_write
    bool program;
};

enum PlanStepKind {
    PLAN_STEP_ERASE,         // erase the block, then read back blank what the image does not cover
    PLAN_STEP_CHECK_HEAD,    // read back the region's first 4 KiB: no sync word may be left
    PLAN_STEP_PROGRAM,       // program the block's image bytes but the sync word's words, read them back
    PLAN_STEP_PROGRAM_SYNC,  // program the sync word's words, in one block or two, read them back
};

struct PlanStep {
    size_t block;  // index into WritePlan.blocks; the region's first block for a head check,
                   // the first block of the sync word's words for its program
    PlanStepKind kind;
};

// The plan of one write or erase of a region.  The image's sync word offset
// is the one the image's checks found, searched once; the old one is the
// one the survey found in the region's first 4 KiB.
struct WritePlan {
    uint32_t region_first;
    uint32_t region_bytes;
    uint32_t image_length;
    bool has_sync;                  // the image holds the sync word in its head
    uint32_t sync_offset;           // its first byte, when it does
    bool old_has_sync;              // the region's head holds a sync word now
    uint32_t old_sync_offset;       // its first byte, when it does
    std::vector<PlanBlock> blocks;  // in address order, covering the region exactly
    std::vector<PlanStep> steps;    // in the order they are to be carried out
    uint32_t skipped;               // blocks with no step
    bool programs;                  // some step programs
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

// Notes the sync word that the survey found in the region's first 4 KiB,
// the one the card would boot from now.
void plan_note_old_sync_word(WritePlan* pPlan, bool found, uint32_t offset);

// Decides the steps once every block's matches is known.  Nothing is done
// when every block matches.  Otherwise:
//   1. the head blocks are erased first, the one that holds the old sync
//      word's first byte before the others, so that the first erase already
//      takes the sync word away; a head block after the image's end that is
//      already blank is left alone;
//   2. the region's first 4 KiB are read back and must hold no sync word,
//      before any other block is touched;
//   3. every other block that differs is erased, then programmed where the
//      image covers it, in address order;
//   4. the head blocks are programmed, all but the words of the image's
//      sync word;
//   5. last of all the sync word's words, once everything else read back
//      equal.
void plan_write(WritePlan* pPlan);

// A range of image bytes that one program call writes: image offset, count.
struct PlanRange {
    uint32_t offset;
    uint32_t count;
};

// The image bytes of a block that its program step writes, in address
// order: all of them but the words that hold the sync word, so one range or
// two (0 for a block after the image, or one that holds nothing else).
uint32_t plan_program_ranges(const WritePlan* pPlan, const PlanBlock* pBlock, PlanRange ranges[2]);

// The part of the sync word's words that lies in the block, when it holds
// any (holds_sync): 1 with *pRange set, else 0.  The words start and end on
// even offsets, so no word is programmed twice.
uint32_t plan_sync_range(const WritePlan* pPlan, const PlanBlock* pBlock, PlanRange* pRange);

// The plan of the erase command: every block of the region erased whatever
// it holds, the head blocks first as in a write (the one with the old sync
// word first), the head read back, then the others in address order.
void plan_erase_all(WritePlan* pPlan);

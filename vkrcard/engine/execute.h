// The execution of a write's or an erase's plan (write_plan.h) on the open
// card: each step carried out with the flash operations and read back at
// once, stopping at the first failure, with how far it got and what the
// region then holds.  Nothing is printed; write_report.h gives the lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "flash/device.h"
#include "flash/flash.h"
#include "flash/layout.h"
#include "vkrcard/engine/step_gate.h"
#include "vkrcard/engine/write_plan.h"

enum WriteEnd {
    WRITE_END_DONE,          // every step made and read back equal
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

struct ChangeResult {
    WriteEnd end;
    WriteActivity activity;       // where it stopped
    uint32_t stopped_block;       // start of the block where it stopped
    RegionState state;            // what the region holds after a stop
    uint32_t state_sync_offset;   // the sync word's offset in the head, for REGION_SYNC_WORD
    uint32_t not_blank_address;   // the first word that is not blank, after WRITE_END_NOT_BLANK
    uint16_t not_blank_word;
    bool changed;                 // an erase or a program was sent
    bool head_clear;              // the head read back with no sync word, and none was programmed since
    uint32_t erased;              // steps made by the executor
    uint32_t programmed;
    uint64_t data_errors;
    FlashResult flash;            // the last erase or program; the failed one after WRITE_END_FLASH_FAILED
    FlashVerifyResult readback;   // the last read-back; the one that differed after WRITE_END_DATA_ERRORS
};

// Makes the plan's steps in order, each read back at once: an erased block
// as blank where the image does not cover it (stopping at the first word
// that is not), the head as holding no sync word, a programmed range as
// equal.  Stops at the first failure, data error, word not blank, sync word
// left or closed gate, with the state that a read of the region's head then
// shows.
void execute_plan(const FlashDevice* pDevice, const WritePlan* pPlan, const uint8_t* image, const StepGate* pGate, ChangeResult* pResult);

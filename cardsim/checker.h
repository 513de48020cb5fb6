// The bus-protocol checker: it follows the three accepted sequences of
// window accesses (write cycle, read cycle, preamble; each register write
// read back at once, same register and width) and flags every other
// access.  It only observes: it sees each access as (kind, offset, value),
// after or before the bridge has carried it out, and changes nothing but
// its own position and counts, so it can be fed recorded sequences alone.
//
// A flagged access is counted, the first CHECKER_VIOLATIONS_SHOWN are
// printed on stderr, and the checker waits for the next FLASH_PAGE write
// to pick the sequence up again, so one fault is flagged once.  A missing
// preamble is flagged at the first cycle only.
#pragma once

#include <stdint.h>

#include "cardsim/access.h"
#include "flash/flash_regs.h"

#define CHECKER_VIOLATIONS_SHOWN   10u   // violations printed on stderr per open
#define CHECKER_VIOLATION_CHARS    200u

// Where the checker stands in the accepted sequences.  Every position of a
// sequence is a step of its own, the read-backs included (a *_BACK step
// waits for the read-back of the write named before it), so that one table
// row tells what comes next.
enum BusStep : uint8_t {
    BUS_BEFORE_PREAMBLE,  // only build registers read so far
    BUS_IDLE,             // between cycles
    BUS_RESYNC,           // after a violation: waiting for the next cycle start
    BUS_P_PULSE_BACK,     // preamble: 0x88000000 written
    BUS_P_HOLD,           // 0x08000000
    BUS_P_HOLD_BACK,
    BUS_P_END,            // 0
    BUS_P_END_BACK,
    BUS_PAGE_BACK,        // a cycle's FLASH_PAGE written
    BUS_PAGE_SET,         // the data word, or a read cycle's first control word
    BUS_W_DATA_BACK,      // write cycle: FLASH_DATA written
    BUS_W_FRAME,          // 0x17000000 | address field
    BUS_W_FRAME_BACK,
    BUS_W_STROBE,         // 0x57000000 | a: the word is latched
    BUS_W_STROBE_BACK,
    BUS_W_UNSTROBE,       // 0x17000000 | a
    BUS_W_UNSTROBE_BACK,
    BUS_W_UNFRAME,        // 0x07000000 | a
    BUS_W_UNFRAME_BACK,
    BUS_W_END,            // a
    BUS_W_END_BACK,
    BUS_R_FRAME_BACK,     // read cycle: 0x16000000 | a written
    BUS_R_STROBE,         // 0x36000000 | a
    BUS_R_STROBE_BACK,
    BUS_R_DATA,           // the 16-bit read of FLASH_DATA under the strobe
    BUS_R_UNSTROBE,       // 0x16000000 | a
    BUS_R_UNSTROBE_BACK,
    BUS_R_UNFRAME,        // 0x06000000 | a
    BUS_R_UNFRAME_BACK,
    BUS_R_END,            // a
    BUS_R_END_BACK,
    BUS_STEP_COUNT,
};

// An access other than a FLASH_CTRL write, as one number: its kind and its
// register.  No access has the key ACCESS_NEVER.
#define ACCESS_KEY(kind, offset)  ((((uint32_t)(kind) + 1u) << 16) | (uint32_t)(offset))
#define ACCESS_NEVER              0u

// What the checker accepts in each step, one array per field so that each
// look-up is a single load indexed by the step.  A FLASH_CTRL write is
// accepted when it differs from the last FLASH_CTRL word, in the bits of
// `ctrl_mask`, by exactly `ctrl_change`.  Inside a cycle every word
// repeats the address field of the word before it, so all bits are
// compared.  The first word of a cycle brings a new address field, so only
// the control bits are compared; the word before it had none (the checker
// keeps only the address field of the last word when it picks a sequence
// up at a cycle start).  A rule that expects no FLASH_CTRL word holds a
// bit above the 32 of a word, so that no word matches it.  Any other
// accepted access is `access`.
typedef struct StepTable {
    uint64_t ctrl_change[BUS_STEP_COUNT];
    uint32_t ctrl_mask[BUS_STEP_COUNT];
    uint32_t access[BUS_STEP_COUNT];
    uint8_t ctrl_next[BUS_STEP_COUNT];  // the step after an accepted FLASH_CTRL write
    uint8_t next[BUS_STEP_COUNT];       // the step after the other accepted access
} StepTable;

// The checker's rules, and a table that accepts nothing: a card whose
// trace shows every access looks its accesses up in the second, so that
// all of them leave the fast test and reach the trace.
extern const StepTable CHECKER_STEPS;
extern const StepTable CHECKER_NO_STEPS;

typedef struct Checker {
    // Hot: touched by every access.  Wider than the values need, so that a
    // store through a byte does not make the accessors reload the rest.
    uint32_t step;          // BusStep
    uint32_t ctrl;          // the last FLASH_CTRL word written; inside a cycle it holds its address field
    uint64_t violations;
    bool preamble_seen;
    uint32_t card_index;    // for the stderr lines
    char first_violation[CHECKER_VIOLATION_CHARS];  // "" while there is none
    char last_violation[CHECKER_VIOLATION_CHARS];
} Checker;

// Power-up: before the preamble, nothing flagged.
void checker_reset(Checker* pChecker, uint32_t card_index);

// The fast tests, one per kind of access: true when `table` accepts the
// access in the current step, which then moves on.  Otherwise nothing has
// changed and the caller hands the access to checker_observe.
static inline bool checker_accepts_ctrl(Checker* pChecker, const StepTable* table, uint32_t value)
{
    uint32_t step = pChecker->step;
    if ((uint64_t)((value ^ pChecker->ctrl) & table->ctrl_mask[step]) != table->ctrl_change[step]) return false;
    pChecker->ctrl = value;
    pChecker->step = table->ctrl_next[step];
    return true;
}

// FLASH_PAGE writes are accepted only with page bits.
static inline bool checker_accepts_page(Checker* pChecker, const StepTable* table, uint32_t value)
{
    uint32_t step = pChecker->step;
    if (table->access[step] != ACCESS_KEY(ACCESS_W32, FLASH_PAGE) || (value & ~FLASH_PAGE_MASK)) return false;
    pChecker->step = table->next[step];
    return true;
}

// Any other access, by its ACCESS_KEY.
static inline bool checker_accepts_key(Checker* pChecker, const StepTable* table, uint32_t key)
{
    uint32_t step = pChecker->step;
    if (table->access[step] != key) return false;
    pChecker->step = table->next[step];
    return true;
}

// One access through the checker's own rules in full: the fast test on
// CHECKER_STEPS, then the departures.  The card calls it for every access
// its fast test did not accept; tests feed it recorded sequences.
// `access_number` counts the accesses from 1, for the violation text.
// Returns the text of the violation it flagged, or null.
const char* checker_observe(Checker* pChecker, AccessKind kind, uint32_t offset, uint32_t value,
                            uint64_t access_number);

// The register model behind the bridge window: it decodes the accesses to
// FLASH_PAGE, FLASH_DATA and FLASH_CTRL into flash bus cycles, serves the
// build registers, and checks every access against the bus protocol.
//
// The decoder acts like the hardware: a write cycle is latched when the
// write strobe rises, at the page and address field, with the FLASH_DATA
// latch as the word; a 16-bit FLASH_DATA read while the read strobe is set
// returns the device's output; other reads return what was last written.
//
// The checker follows the three accepted sequences step by step (write
// cycle, read cycle, preamble; each write read back at once, same register
// and width).  Any other access is a violation: it is counted, the first
// ten are printed on stderr, and the checker waits for the next FLASH_PAGE
// write to pick the sequence up again, so one fault is flagged once.  A
// missing preamble is flagged at the first cycle only.
//
// This runs about a hundred million times per full image, so each accessor
// checks its access against one row of the step table and is a leaf on the
// conforming path; tracing, the device's work and every departure leave it
// by a tail call.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "cardsim/card.h"
#include "cardsim/cardsim.h"
#include "cardsim/platform.h"

enum AccessKind { ACCESS_R32, ACCESS_W32, ACCESS_R16, ACCESS_W16 };
static const char* const ACCESS_NAMES[] = {"R32", "W32", "R16", "W16"};

// An access other than a FLASH_CTRL write, as one number: its kind and its
// register.  No access has the key ACCESS_NEVER.
#define ACCESS_KEY(kind, offset)  ((((uint32_t)(kind) + 1u) << 16) | (uint32_t)(offset))
#define ACCESS_NEVER              0u

// A FLASH_CTRL word compares as 32 bits; a rule that expects none holds a
// bit above them, so that no word matches it.
#define CTRL_NEVER  0x100000000ull

#define CTRL_W_FRAME    (FLASH_CTRL_FRAME | FLASH_CTRL_HOLD | FLASH_CTRL_WRITE)  // 0x17000000
#define CTRL_W_STROBE   (CTRL_W_FRAME | FLASH_CTRL_WSTROBE)                      // 0x57000000
#define CTRL_W_UNFRAME  (FLASH_CTRL_HOLD | FLASH_CTRL_WRITE)                     // 0x07000000
#define CTRL_R_FRAME    (FLASH_CTRL_FRAME | FLASH_CTRL_HOLD)                     // 0x16000000
#define CTRL_R_STROBE   (CTRL_R_FRAME | FLASH_CTRL_RSTROBE)                      // 0x36000000
#define CTRL_R_UNFRAME  FLASH_CTRL_HOLD                                          // 0x06000000
#define CTRL_P_PULSE    (FLASH_CTRL_PRE_PULSE | FLASH_CTRL_PRE_HOLD)             // 0x88000000
#define CTRL_P_HOLD     FLASH_CTRL_PRE_HOLD                                      // 0x08000000
#define CTRL_END        0u                                                       // address field only

// What the checker accepts in one step.  A FLASH_CTRL write is accepted in
// one of two ways.  Inside a cycle every word repeats the address field of
// the word before it, which FLASH_CTRL still holds, so the word is accepted
// when it differs from FLASH_CTRL by exactly `ctrl_change`.  The first word
// of a cycle brings a new address field, so only its control bits are
// compared, with `ctrl_open`.  Any other accepted access is `access`.  The
// word that raises the write strobe latches a write cycle; it is accepted
// in one step only, so the accessor tests the word, not the step.
typedef struct StepRule {
    uint64_t ctrl_change;  // value ^ FLASH_CTRL of the accepted word, or CTRL_NEVER
    uint64_t ctrl_open;    // value & ~FLASH_CTRL_ADDR of the accepted first word, or CTRL_NEVER
    uint32_t access;       // ACCESS_KEY of the other accepted access, or ACCESS_NEVER
    uint8_t ctrl_next;     // the step after an accepted FLASH_CTRL write
    uint8_t next;          // the step after the other accepted access
    bool device_read;      // the accepted access is a FLASH_DATA read served by the device
    uint8_t readback;      // the register whose write awaits its read-back here, or 0
    uint32_t ctrl_word;    // control bits of the expected word, for the violation text
} StepRule;

#define NO_STEP \
    {CTRL_NEVER, CTRL_NEVER, ACCESS_NEVER, 0, 0, false, 0, 0}
#define CTRL_STEP(previous, word, next) \
    {(uint64_t)((previous) ^ (word)), CTRL_NEVER, ACCESS_NEVER, next, 0, false, 0, word}
#define CTRL_OPEN_STEP(word, next) \
    {CTRL_NEVER, (uint64_t)(word), ACCESS_NEVER, next, 0, false, 0, word}
#define ACCESS_STEP(kind, offset, next, device_read) \
    {CTRL_NEVER, CTRL_NEVER, ACCESS_KEY(kind, offset), 0, next, device_read, 0, 0}
#define READBACK_STEP(kind, offset, next) \
    {CTRL_NEVER, CTRL_NEVER, ACCESS_KEY(kind, offset), 0, next, false, offset, 0}

static constexpr StepRule STEP_RULES[BUS_STEP_COUNT] = {
    /* BUS_BEFORE_PREAMBLE */ NO_STEP,
    /* BUS_IDLE            */ ACCESS_STEP(ACCESS_W32, FLASH_PAGE, BUS_PAGE_BACK, false),
    /* BUS_RESYNC          */ NO_STEP,
    /* BUS_P_PULSE_BACK    */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_P_HOLD),
    /* BUS_P_HOLD          */ CTRL_STEP(CTRL_P_PULSE, CTRL_P_HOLD, BUS_P_HOLD_BACK),
    /* BUS_P_HOLD_BACK     */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_P_END),
    /* BUS_P_END           */ CTRL_STEP(CTRL_P_HOLD, CTRL_END, BUS_P_END_BACK),
    /* BUS_P_END_BACK      */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_IDLE),
    /* BUS_PAGE_BACK       */ READBACK_STEP(ACCESS_R32, FLASH_PAGE, BUS_PAGE_SET),
    /* BUS_PAGE_SET        */ {CTRL_NEVER, CTRL_R_FRAME, ACCESS_KEY(ACCESS_W16, FLASH_DATA), BUS_R_FRAME_BACK,
                               BUS_W_DATA_BACK, false, 0, CTRL_R_FRAME},
    /* BUS_W_DATA_BACK     */ READBACK_STEP(ACCESS_R16, FLASH_DATA, BUS_W_FRAME),
    /* BUS_W_FRAME         */ CTRL_OPEN_STEP(CTRL_W_FRAME, BUS_W_FRAME_BACK),
    /* BUS_W_FRAME_BACK    */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_W_STROBE),
    /* BUS_W_STROBE        */ CTRL_STEP(CTRL_W_FRAME, CTRL_W_STROBE, BUS_W_STROBE_BACK),
    /* BUS_W_STROBE_BACK   */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_W_UNSTROBE),
    /* BUS_W_UNSTROBE      */ CTRL_STEP(CTRL_W_STROBE, CTRL_W_FRAME, BUS_W_UNSTROBE_BACK),
    /* BUS_W_UNSTROBE_BACK */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_W_UNFRAME),
    /* BUS_W_UNFRAME       */ CTRL_STEP(CTRL_W_FRAME, CTRL_W_UNFRAME, BUS_W_UNFRAME_BACK),
    /* BUS_W_UNFRAME_BACK  */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_W_END),
    /* BUS_W_END           */ CTRL_STEP(CTRL_W_UNFRAME, CTRL_END, BUS_W_END_BACK),
    /* BUS_W_END_BACK      */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_IDLE),
    /* BUS_R_FRAME_BACK    */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_R_STROBE),
    /* BUS_R_STROBE        */ CTRL_STEP(CTRL_R_FRAME, CTRL_R_STROBE, BUS_R_STROBE_BACK),
    /* BUS_R_STROBE_BACK   */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_R_DATA),
    /* BUS_R_DATA          */ ACCESS_STEP(ACCESS_R16, FLASH_DATA, BUS_R_UNSTROBE, true),
    /* BUS_R_UNSTROBE      */ CTRL_STEP(CTRL_R_STROBE, CTRL_R_FRAME, BUS_R_UNSTROBE_BACK),
    /* BUS_R_UNSTROBE_BACK */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_R_UNFRAME),
    /* BUS_R_UNFRAME       */ CTRL_STEP(CTRL_R_FRAME, CTRL_R_UNFRAME, BUS_R_UNFRAME_BACK),
    /* BUS_R_UNFRAME_BACK  */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_R_END),
    /* BUS_R_END           */ CTRL_STEP(CTRL_R_UNFRAME, CTRL_END, BUS_R_END_BACK),
    /* BUS_R_END_BACK      */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_IDLE),
};

// The same rules as the accessors read them: one array per field, so that
// each look-up is a single load indexed by the step.
struct StepTable {
    uint64_t ctrl_change[BUS_STEP_COUNT];
    uint64_t ctrl_open[BUS_STEP_COUNT];
    uint32_t access[BUS_STEP_COUNT];
    uint8_t ctrl_next[BUS_STEP_COUNT];
    uint8_t next[BUS_STEP_COUNT];
    bool device_read[BUS_STEP_COUNT];
};

// The columns of STEP_RULES, or, with `accept_nothing`, a table that
// accepts no access in any step.
static constexpr StepTable make_step_table(bool accept_nothing)
{
    StepTable table = {};
    for (uint32_t step = 0; step < BUS_STEP_COUNT; step++) {
        const StepRule rule = accept_nothing ? StepRule NO_STEP : STEP_RULES[step];
        table.ctrl_change[step] = rule.ctrl_change;
        table.ctrl_open[step] = rule.ctrl_open;
        table.access[step] = rule.access;
        table.ctrl_next[step] = rule.ctrl_next;
        table.next[step] = rule.next;
        table.device_read[step] = rule.device_read;
    }
    return table;
}

static constexpr StepTable CHECKER_TABLE = make_step_table(false);
// While a card traces, its accessors look up this table instead, so every
// access takes the traced path and the conforming path needs no test of
// its own for tracing.
static constexpr StepTable TRACED_TABLE = make_step_table(true);

static Card* card_of(volatile uint8_t* base)
{
    // The window is the first member of the card.
    return reinterpret_cast<Card*>(const_cast<uint8_t*>(base));
}

static uint32_t cycle_address(const Card* pCard)
{
    return (pCard->page & FLASH_PAGE_MASK) | (pCard->ctrl & FLASH_CTRL_ADDR);
}

void bus_power_up(Card* pCard)
{
    pCard->steps = pCard->trace ? &TRACED_TABLE : &CHECKER_TABLE;
    pCard->bus_step = BUS_BEFORE_PREAMBLE;
    pCard->ctrl = 0;
    pCard->page = 0;
    pCard->data = 0;
    pCard->preamble_seen = false;
}

// ---- Trace -------------------------------------------------------------

CARDSIM_COLD static void trace_access(Card* pCard, AccessKind kind, uint32_t offset, uint32_t value)
{
    bool wide = kind == ACCESS_R32 || kind == ACCESS_W32;
    fprintf(pCard->trace, "%s %03" PRIx32 " %0*" PRIx32 "\n", ACCESS_NAMES[kind], offset & 0xFFFu, wide ? 8 : 4,
            value);
}

// ---- Violations --------------------------------------------------------

static const char* register_name(uint32_t offset)
{
    switch (offset) {
    case FLASH_CTRL: return "FLASH_CTRL";
    case FLASH_PAGE: return "FLASH_PAGE";
    case FLASH_DATA: return "FLASH_DATA";
    case BUILD_DATE: return "BUILD_DATE";
    case BUILD_TIME: return "BUILD_TIME";
    default:         return "an unknown offset";
    }
}

static bool is_readback_step(uint32_t step)
{
    return STEP_RULES[step].readback != 0;
}

static bool is_between_cycles(uint32_t step)
{
    return step == BUS_BEFORE_PREAMBLE || step == BUS_IDLE || step == BUS_RESYNC;
}

// Counts and reports one violating access, then waits for the next cycle.
CARDSIM_COLD static void flag_violation(Card* pCard, AccessKind kind, uint32_t offset, uint32_t value,
                                        const char* description)
{
    pCard->violations++;
    char text[CARD_VIOLATION_CHARS];
    bool wide = kind == ACCESS_R32 || kind == ACCESS_W32;
    uint64_t access = pCard->reads + pCard->writes;
    snprintf(text, sizeof text, "%s (access %" PRIu64 ": %s %03" PRIx32 " %0*" PRIx32 ")", description, access,
             ACCESS_NAMES[kind], offset & 0xFFFu, wide ? 8 : 4, value);
    if (pCard->violations == 1) snprintf(pCard->first_violation, sizeof pCard->first_violation, "%s", text);
    if (pCard->violations <= CARD_VIOLATIONS_SHOWN)
        fprintf(stderr, "vkrsim card %u: bus protocol violation: %s\n", (unsigned)pCard->index, text);
    if (pCard->violations == CARD_VIOLATIONS_SHOWN)
        fprintf(stderr, "vkrsim card %u: further violations are counted, not shown\n", (unsigned)pCard->index);
    pCard->bus_step = BUS_RESYNC;
}

// Flags an access to a flash register that the current step does not allow.
// `field` is the address field of the cycle in progress, for the expected
// control word.
CARDSIM_COLD static void flag_out_of_sequence(Card* pCard, AccessKind kind, uint32_t offset, uint32_t value,
                                              uint32_t field)
{
    char text[CARD_VIOLATION_CHARS];
    uint32_t step = pCard->bus_step;
    const StepRule* rule = &STEP_RULES[step];
    bool expects_ctrl = rule->ctrl_change != CTRL_NEVER || rule->ctrl_open != CTRL_NEVER;
    if (step == BUS_RESYNC) return;  // already flagged: wait for the next cycle
    if (is_readback_step(step)) {
        snprintf(text, sizeof text, "write of %s not read back at once", register_name(rule->readback));
    } else if (step == BUS_BEFORE_PREAMBLE) {
        snprintf(text, sizeof text, "flash register used before the preamble");
    } else if (step == BUS_IDLE) {
        snprintf(text, sizeof text, "cycle does not start with a write of FLASH_PAGE");
    } else if (step == BUS_R_DATA) {
        snprintf(text, sizeof text, "read cycle without its 16-bit FLASH_DATA read under the read strobe");
    } else if (kind == ACCESS_W32 && offset == FLASH_CTRL && expects_ctrl) {
        uint32_t address = rule->ctrl_open != CTRL_NEVER ? value & FLASH_CTRL_ADDR : field;
        snprintf(text, sizeof text, "wrong control word 0x%08" PRIx32 ", expected 0x%08" PRIx32, value,
                 rule->ctrl_word | address);
    } else if (step == BUS_PAGE_SET) {
        snprintf(text, sizeof text, "after FLASH_PAGE comes the data word or the read cycle's first control word");
    } else {
        snprintf(text, sizeof text, "%s where the cycle expects its next FLASH_CTRL word", register_name(offset));
    }
    flag_violation(pCard, kind, offset, value, text);
}

// ---- The device's part of a cycle ----------------------------------------
//
// Out of line, so that the accessors that reach the device stay leaves.

CARDSIM_NOINLINE static void latch_write_cycle(Card* pCard)
{
    pCard->write_cycles++;
    flash_device_write(&pCard->device, cycle_address(pCard), (uint16_t)pCard->data);
}

CARDSIM_NOINLINE static uint16_t serve_read_cycle(Card* pCard)
{
    pCard->read_cycles++;
    return flash_device_read(&pCard->device, cycle_address(pCard));
}

// ---- Slow paths of the accessors ----------------------------------------
//
// The accesses the step table does not accept: departures, the preamble's
// first word, the build registers.

CARDSIM_COLD static void write_ctrl_slow(Card* pCard, uint32_t value)
{
    // Inside a cycle FLASH_CTRL holds the cycle's address field.
    uint32_t old = pCard->ctrl;
    pCard->ctrl = value;
    // The hardware latches on the rising write strobe whatever the sequence.
    if ((value & ~old) & FLASH_CTRL_WSTROBE) {
        pCard->write_cycles++;
        flash_device_write(&pCard->device, cycle_address(pCard), (uint16_t)pCard->data);
    }
    uint32_t step = pCard->bus_step;
    if (is_between_cycles(step) && value == CTRL_P_PULSE) {
        pCard->preamble_seen = true;
        pCard->bus_step = BUS_P_PULSE_BACK;
        return;
    }
    flag_out_of_sequence(pCard, ACCESS_W32, FLASH_CTRL, value, old & FLASH_CTRL_ADDR);
}

CARDSIM_COLD static void write_page_slow(Card* pCard, uint32_t value)
{
    pCard->page = value;
    uint32_t step = pCard->bus_step;
    if (value & ~FLASH_PAGE_MASK) {
        flag_violation(pCard, ACCESS_W32, FLASH_PAGE, value, "FLASH_PAGE value has bits outside address bits 17-25");
    } else if (!pCard->preamble_seen && (step == BUS_BEFORE_PREAMBLE || step == BUS_RESYNC)) {
        flag_violation(pCard, ACCESS_W32, FLASH_PAGE, value, "flash cycle before the preamble");
    } else if (step != BUS_RESYNC) {
        flag_out_of_sequence(pCard, ACCESS_W32, FLASH_PAGE, value, pCard->ctrl & FLASH_CTRL_ADDR);
    }
    // A page write starts a cycle, so the checker picks the sequence up here.
    pCard->bus_step = BUS_PAGE_BACK;
}

CARDSIM_COLD static uint16_t read_data_slow(Card* pCard)
{
    uint16_t value = (uint16_t)pCard->data;
    if (pCard->ctrl & FLASH_CTRL_RSTROBE) {
        pCard->read_cycles++;
        value = flash_device_read(&pCard->device, cycle_address(pCard));
    }
    flag_out_of_sequence(pCard, ACCESS_R16, FLASH_DATA, value, pCard->ctrl & FLASH_CTRL_ADDR);
    return value;
}

CARDSIM_COLD static uint32_t read32_slow(Card* pCard, uint32_t offset)
{
    uint32_t value = 0;
    switch (offset) {
    case BUILD_DATE:
    case BUILD_TIME:
        value = offset == BUILD_DATE ? pCard->build_date : pCard->build_time;
        if (!is_between_cycles(pCard->bus_step))
            flag_violation(pCard, ACCESS_R32, offset, value, "build register read inside a flash cycle");
        return value;
    case FLASH_CTRL:
    case FLASH_PAGE:
        value = offset == FLASH_CTRL ? pCard->ctrl : pCard->page;
        flag_out_of_sequence(pCard, ACCESS_R32, offset, value, pCard->ctrl & FLASH_CTRL_ADDR);
        return value;
    case FLASH_DATA:
        flag_violation(pCard, ACCESS_R32, offset, 0, "FLASH_DATA accessed with 32 bits; it is a 16-bit register");
        return 0;
    default:
        flag_violation(pCard, ACCESS_R32, offset, 0, "access to an offset that holds no register");
        return 0;
    }
}

CARDSIM_COLD static void write32_slow(Card* pCard, uint32_t offset, uint32_t value)
{
    switch (offset) {
    case FLASH_CTRL:
        write_ctrl_slow(pCard, value);
        return;
    case FLASH_PAGE:
        write_page_slow(pCard, value);
        return;
    case BUILD_DATE:
    case BUILD_TIME:
        flag_violation(pCard, ACCESS_W32, offset, value, "write to a read-only build register");
        return;
    case FLASH_DATA:
        flag_violation(pCard, ACCESS_W32, offset, value, "FLASH_DATA accessed with 32 bits; it is a 16-bit register");
        return;
    default:
        flag_violation(pCard, ACCESS_W32, offset, value, "access to an offset that holds no register");
        return;
    }
}

CARDSIM_COLD static uint16_t read16_slow(Card* pCard, uint32_t offset)
{
    if (offset == FLASH_DATA) return read_data_slow(pCard);
    if (offset == FLASH_CTRL || offset == FLASH_PAGE || offset == BUILD_DATE || offset == BUILD_TIME)
        flag_violation(pCard, ACCESS_R16, offset, 0, "32-bit register accessed with 16 bits");
    else
        flag_violation(pCard, ACCESS_R16, offset, 0, "access to an offset that holds no register");
    return 0;
}

CARDSIM_COLD static void write16_slow(Card* pCard, uint32_t offset, uint16_t value)
{
    if (offset == FLASH_DATA) {
        pCard->data = value;
        flag_out_of_sequence(pCard, ACCESS_W16, FLASH_DATA, value, pCard->ctrl & FLASH_CTRL_ADDR);
    } else if (offset == FLASH_CTRL || offset == FLASH_PAGE) {
        flag_violation(pCard, ACCESS_W16, offset, value, "32-bit register accessed with 16 bits");
    } else if (offset == BUILD_DATE || offset == BUILD_TIME) {
        flag_violation(pCard, ACCESS_W16, offset, value, "write to a read-only build register");
    } else {
        flag_violation(pCard, ACCESS_W16, offset, value, "access to an offset that holds no register");
    }
}

// ---- The model ------------------------------------------------------------
//
// Each access looks up the current step in `table`; an access the step does
// not accept goes to `other`.  The accessors pass the card's table and a
// path that checks for tracing first; the traced path passes the checker's
// own table and the slow path.

static inline uint32_t read32(Card* pCard, const StepTable* table, uint32_t offset,
                              uint32_t (*other)(Card*, uint32_t))
{
    uint32_t step = pCard->bus_step;
    if (table->access[step] == ACCESS_KEY(ACCESS_R32, offset)) {
        pCard->bus_step = table->next[step];
        return offset == FLASH_CTRL ? pCard->ctrl : pCard->page;
    }
    return other(pCard, offset);
}

static inline void write32(Card* pCard, const StepTable* table, uint32_t offset, uint32_t value,
                           void (*other)(Card*, uint32_t, uint32_t))
{
    uint32_t step = pCard->bus_step;
    if (offset == FLASH_CTRL) {
        if ((uint64_t)(value ^ pCard->ctrl) == table->ctrl_change[step] ||
            (uint64_t)(value & ~FLASH_CTRL_ADDR) == table->ctrl_open[step]) {
            pCard->ctrl = value;
            pCard->bus_step = table->ctrl_next[step];
            if (value & FLASH_CTRL_WSTROBE) latch_write_cycle(pCard);
            return;
        }
    } else if (offset == FLASH_PAGE) {
        if (table->access[step] == ACCESS_KEY(ACCESS_W32, FLASH_PAGE) && !(value & ~FLASH_PAGE_MASK)) {
            pCard->page = value;
            pCard->bus_step = table->next[step];
            return;
        }
    }
    other(pCard, offset, value);
}

static inline uint16_t read16(Card* pCard, const StepTable* table, uint32_t offset,
                              uint16_t (*other)(Card*, uint32_t))
{
    uint32_t step = pCard->bus_step;
    if (table->access[step] == ACCESS_KEY(ACCESS_R16, offset)) {
        pCard->bus_step = table->next[step];
        if (table->device_read[step]) return serve_read_cycle(pCard);
        return (uint16_t)pCard->data;
    }
    return other(pCard, offset);
}

static inline void write16(Card* pCard, const StepTable* table, uint32_t offset, uint16_t value,
                           void (*other)(Card*, uint32_t, uint16_t))
{
    uint32_t step = pCard->bus_step;
    if (table->access[step] == ACCESS_KEY(ACCESS_W16, offset)) {
        pCard->data = value;
        pCard->bus_step = table->next[step];
        return;
    }
    other(pCard, offset, value);
}

// The traced accesses: the same model on the checker's own table, and the
// access's trace line.
CARDSIM_COLD static uint32_t read32_traced(Card* pCard, uint32_t offset)
{
    uint32_t value = read32(pCard, &CHECKER_TABLE, offset, read32_slow);
    trace_access(pCard, ACCESS_R32, offset, value);
    return value;
}

CARDSIM_COLD static void write32_traced(Card* pCard, uint32_t offset, uint32_t value)
{
    trace_access(pCard, ACCESS_W32, offset, value);
    write32(pCard, &CHECKER_TABLE, offset, value, write32_slow);
}

CARDSIM_COLD static uint16_t read16_traced(Card* pCard, uint32_t offset)
{
    uint16_t value = read16(pCard, &CHECKER_TABLE, offset, read16_slow);
    trace_access(pCard, ACCESS_R16, offset, value);
    return value;
}

CARDSIM_COLD static void write16_traced(Card* pCard, uint32_t offset, uint16_t value)
{
    trace_access(pCard, ACCESS_W16, offset, value);
    write16(pCard, &CHECKER_TABLE, offset, value, write16_slow);
}

// What the card's table did not accept: traced, or a slow path.
CARDSIM_COLD static uint32_t read32_other(Card* pCard, uint32_t offset)
{
    if (pCard->trace) return read32_traced(pCard, offset);
    return read32_slow(pCard, offset);
}

CARDSIM_COLD static void write32_other(Card* pCard, uint32_t offset, uint32_t value)
{
    if (pCard->trace) {
        write32_traced(pCard, offset, value);
        return;
    }
    write32_slow(pCard, offset, value);
}

CARDSIM_COLD static uint16_t read16_other(Card* pCard, uint32_t offset)
{
    if (pCard->trace) return read16_traced(pCard, offset);
    return read16_slow(pCard, offset);
}

CARDSIM_COLD static void write16_other(Card* pCard, uint32_t offset, uint16_t value)
{
    if (pCard->trace) {
        write16_traced(pCard, offset, value);
        return;
    }
    write16_slow(pCard, offset, value);
}

// ---- The accessors ------------------------------------------------------

uint32_t sim_window_read32(uint32_t offset, volatile uint8_t* base)
{
    Card* card = card_of(base);
    card->reads++;
    return read32(card, card->steps, offset, read32_other);
}

void sim_window_write32(uint32_t offset, uint32_t value, volatile uint8_t* base)
{
    Card* card = card_of(base);
    card->writes++;
    write32(card, card->steps, offset, value, write32_other);
}

uint16_t sim_window_read16(uint32_t offset, volatile uint8_t* base)
{
    Card* card = card_of(base);
    card->reads++;
    return read16(card, card->steps, offset, read16_other);
}

void sim_window_write16(uint32_t offset, uint16_t value, volatile uint8_t* base)
{
    Card* card = card_of(base);
    card->writes++;
    write16(card, card->steps, offset, value, write16_other);
}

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
// This runs about a hundred million times per full image, so the accessors
// keep the conforming path to a few compares; everything else is out of line.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "cardsim/card.h"
#include "cardsim/cardsim.h"
#include "cardsim/platform.h"

// Control bits of the steps that expect a FLASH_CTRL write.  `capture`
// marks the first control word of a cycle, which sets the address field
// that every later word of the cycle must repeat.  Steps that expect no
// control word carry a bit above the 32 of a register, so that no word
// written matches them.
typedef struct CtrlRule {
    uint64_t bits;
    uint8_t next;
    uint8_t capture;
} CtrlRule;

#define CTRL_NONE  0x100000000ull  // no control word is expected in this step

#define CTRL_W_FRAME    (FLASH_CTRL_FRAME | FLASH_CTRL_HOLD | FLASH_CTRL_WRITE)  // 0x17000000
#define CTRL_W_STROBE   (CTRL_W_FRAME | FLASH_CTRL_WSTROBE)                      // 0x57000000
#define CTRL_W_UNFRAME  (FLASH_CTRL_HOLD | FLASH_CTRL_WRITE)                     // 0x07000000
#define CTRL_R_FRAME    (FLASH_CTRL_FRAME | FLASH_CTRL_HOLD)                     // 0x16000000
#define CTRL_R_STROBE   (CTRL_R_FRAME | FLASH_CTRL_RSTROBE)                      // 0x36000000
#define CTRL_R_UNFRAME  FLASH_CTRL_HOLD                                          // 0x06000000
#define CTRL_P_PULSE    (FLASH_CTRL_PRE_PULSE | FLASH_CTRL_PRE_HOLD)             // 0x88000000
#define CTRL_P_HOLD     FLASH_CTRL_PRE_HOLD                                      // 0x08000000

static const CtrlRule CTRL_RULES[BUS_STEP_COUNT] = {
    /* BUS_BEFORE_PREAMBLE */ {CTRL_NONE, 0, 0},
    /* BUS_IDLE            */ {CTRL_NONE, 0, 0},
    /* BUS_RESYNC          */ {CTRL_NONE, 0, 0},
    /* BUS_READBACK_CTRL   */ {CTRL_NONE, 0, 0},
    /* BUS_READBACK_PAGE   */ {CTRL_NONE, 0, 0},
    /* BUS_READBACK_DATA   */ {CTRL_NONE, 0, 0},
    /* BUS_PAGE_SET        */ {CTRL_R_FRAME, BUS_R_STROBE, 1},
    /* BUS_W_FRAME         */ {CTRL_W_FRAME, BUS_W_STROBE, 1},
    /* BUS_W_STROBE        */ {CTRL_W_STROBE, BUS_W_UNSTROBE, 0},
    /* BUS_W_UNSTROBE      */ {CTRL_W_FRAME, BUS_W_UNFRAME, 0},
    /* BUS_W_UNFRAME       */ {CTRL_W_UNFRAME, BUS_W_END, 0},
    /* BUS_W_END           */ {0, BUS_IDLE, 0},
    /* BUS_R_STROBE        */ {CTRL_R_STROBE, BUS_R_DATA, 0},
    /* BUS_R_DATA          */ {CTRL_NONE, 0, 0},
    /* BUS_R_UNSTROBE      */ {CTRL_R_FRAME, BUS_R_UNFRAME, 0},
    /* BUS_R_UNFRAME       */ {CTRL_R_UNFRAME, BUS_R_END, 0},
    /* BUS_R_END           */ {0, BUS_IDLE, 0},
    /* BUS_P_HOLD          */ {CTRL_P_HOLD, BUS_P_END, 0},
    /* BUS_P_END           */ {0, BUS_IDLE, 0},
};

enum AccessKind { ACCESS_R32, ACCESS_W32, ACCESS_R16, ACCESS_W16 };
static const char* const ACCESS_NAMES[] = {"R32", "W32", "R16", "W16"};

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
    pCard->bus_step = BUS_BEFORE_PREAMBLE;
    pCard->after_readback = BUS_IDLE;
    pCard->cycle_address = 0;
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

static const char* readback_name(uint8_t step)
{
    switch (step) {
    case BUS_READBACK_CTRL: return "FLASH_CTRL";
    case BUS_READBACK_PAGE: return "FLASH_PAGE";
    default:                return "FLASH_DATA";
    }
}

// Counts and reports one violating access, then waits for the next cycle.
CARDSIM_COLD static void flag_violation(Card* pCard, AccessKind kind, uint32_t offset, uint32_t value,
                                        const char* description)
{
    pCard->violations++;
    char text[CARD_VIOLATION_CHARS];
    bool wide = kind == ACCESS_R32 || kind == ACCESS_W32;
    uint64_t access = pCard->read32s + pCard->write32s + pCard->read16s + pCard->write16s;
    snprintf(text, sizeof text, "%s (access %" PRIu64 ": %s %03" PRIx32 " %0*" PRIx32 ")", description, access,
             ACCESS_NAMES[kind], offset & 0xFFFu, wide ? 8 : 4, value);
    if (pCard->violations == 1) snprintf(pCard->first_violation, sizeof pCard->first_violation, "%s", text);
    if (pCard->violations <= CARD_VIOLATIONS_SHOWN)
        fprintf(stderr, "vkrsim card %u: bus protocol violation: %s\n", (unsigned)pCard->index, text);
    if (pCard->violations == CARD_VIOLATIONS_SHOWN)
        fprintf(stderr, "vkrsim card %u: further violations are counted, not shown\n", (unsigned)pCard->index);
    pCard->bus_step = BUS_RESYNC;
}

static bool is_readback_step(uint8_t step)
{
    return step == BUS_READBACK_CTRL || step == BUS_READBACK_PAGE || step == BUS_READBACK_DATA;
}

static bool is_between_cycles(uint8_t step)
{
    return step == BUS_BEFORE_PREAMBLE || step == BUS_IDLE || step == BUS_RESYNC;
}

// Flags an access to a flash register that the current step does not allow.
CARDSIM_COLD static void flag_out_of_sequence(Card* pCard, AccessKind kind, uint32_t offset, uint32_t value)
{
    char text[CARD_VIOLATION_CHARS];
    uint8_t step = pCard->bus_step;
    if (step == BUS_RESYNC) return;  // already flagged: wait for the next cycle
    if (is_readback_step(step)) {
        snprintf(text, sizeof text, "write of %s not read back at once", readback_name(step));
    } else if (step == BUS_BEFORE_PREAMBLE) {
        snprintf(text, sizeof text, "flash register used before the preamble");
    } else if (step == BUS_IDLE) {
        snprintf(text, sizeof text, "cycle does not start with a write of FLASH_PAGE");
    } else if (step == BUS_R_DATA) {
        snprintf(text, sizeof text, "read cycle without its 16-bit FLASH_DATA read under the read strobe");
    } else if (kind == ACCESS_W32 && offset == FLASH_CTRL && CTRL_RULES[step].next) {
        const CtrlRule* rule = &CTRL_RULES[step];
        uint32_t address = rule->capture ? value & FLASH_CTRL_ADDR : pCard->cycle_address;
        snprintf(text, sizeof text, "wrong control word 0x%08" PRIx32 ", expected 0x%08" PRIx32, value,
                 (uint32_t)rule->bits | address);
    } else if (step == BUS_PAGE_SET) {
        snprintf(text, sizeof text, "after FLASH_PAGE comes the data word or the read cycle's first control word");
    } else {
        snprintf(text, sizeof text, "%s where the cycle expects its next FLASH_CTRL word", register_name(offset));
    }
    flag_violation(pCard, kind, offset, value, text);
}

// ---- Slow paths of the accessors ----------------------------------------

CARDSIM_COLD static void write_ctrl_slow(Card* pCard, uint32_t old, uint32_t value)
{
    // The hardware latches on the rising write strobe whatever the sequence.
    if ((value & ~old) & FLASH_CTRL_WSTROBE) {
        pCard->write_cycles++;
        flash_device_write(&pCard->device, cycle_address(pCard), pCard->data);
    }
    uint8_t step = pCard->bus_step;
    if (is_between_cycles(step) && value == CTRL_P_PULSE) {
        pCard->preamble_seen = true;
        pCard->cycle_address = 0;
        pCard->bus_step = BUS_READBACK_CTRL;
        pCard->after_readback = BUS_P_HOLD;
        return;
    }
    flag_out_of_sequence(pCard, ACCESS_W32, FLASH_CTRL, value);
}

CARDSIM_COLD static void write_page_slow(Card* pCard, uint32_t value)
{
    uint8_t step = pCard->bus_step;
    if (value & ~FLASH_PAGE_MASK) {
        flag_violation(pCard, ACCESS_W32, FLASH_PAGE, value, "FLASH_PAGE value has bits outside address bits 17-25");
    } else if (!pCard->preamble_seen && (step == BUS_BEFORE_PREAMBLE || step == BUS_RESYNC)) {
        flag_violation(pCard, ACCESS_W32, FLASH_PAGE, value, "flash cycle before the preamble");
    } else if (step != BUS_RESYNC) {
        flag_out_of_sequence(pCard, ACCESS_W32, FLASH_PAGE, value);
    }
    // A page write starts a cycle, so the checker picks the sequence up here.
    pCard->bus_step = BUS_READBACK_PAGE;
    pCard->after_readback = BUS_PAGE_SET;
}

CARDSIM_COLD static uint16_t read_data_slow(Card* pCard)
{
    uint16_t value = pCard->data;
    if (pCard->ctrl & FLASH_CTRL_RSTROBE) {
        pCard->read_cycles++;
        value = flash_device_read(&pCard->device, cycle_address(pCard));
    }
    flag_out_of_sequence(pCard, ACCESS_R16, FLASH_DATA, value);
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
        flag_out_of_sequence(pCard, ACCESS_R32, offset, value);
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
    if (offset == FLASH_CTRL || offset == FLASH_PAGE || offset == BUILD_DATE || offset == BUILD_TIME)
        flag_violation(pCard, ACCESS_R16, offset, 0, "32-bit register accessed with 16 bits");
    else
        flag_violation(pCard, ACCESS_R16, offset, 0, "access to an offset that holds no register");
    return 0;
}

CARDSIM_COLD static void write16_slow(Card* pCard, uint32_t offset, uint16_t value)
{
    if (offset == FLASH_CTRL || offset == FLASH_PAGE)
        flag_violation(pCard, ACCESS_W16, offset, value, "32-bit register accessed with 16 bits");
    else if (offset == BUILD_DATE || offset == BUILD_TIME)
        flag_violation(pCard, ACCESS_W16, offset, value, "write to a read-only build register");
    else
        flag_violation(pCard, ACCESS_W16, offset, value, "access to an offset that holds no register");
}

// ---- The accessors ------------------------------------------------------
//
// Each accessor is a leaf function on the conforming path; tracing, the
// first control word of a cycle and every departure leave it by a tail call.

// The first control word of a cycle sets the address field; a word that
// repeats the previous cycle's field takes the fast path instead.
static void write_ctrl_other(Card* pCard, uint32_t value)
{
    uint32_t old = pCard->ctrl;
    pCard->ctrl = value;
    const CtrlRule* rule = &CTRL_RULES[pCard->bus_step];
    if (rule->capture && (value & ~FLASH_CTRL_ADDR) == rule->bits) {
        pCard->cycle_address = value & FLASH_CTRL_ADDR;
        pCard->bus_step = BUS_READBACK_CTRL;
        pCard->after_readback = rule->next;
        return;
    }
    write_ctrl_slow(pCard, old, value);
}

static inline uint32_t read32(Card* pCard, uint32_t offset)
{
    pCard->read32s++;
    uint8_t step = pCard->bus_step;
    if (offset == FLASH_CTRL && step == BUS_READBACK_CTRL) {
        pCard->bus_step = pCard->after_readback;
        return pCard->ctrl;
    }
    if (offset == FLASH_PAGE && step == BUS_READBACK_PAGE) {
        pCard->bus_step = pCard->after_readback;
        return pCard->page;
    }
    return read32_slow(pCard, offset);
}

static inline void write32(Card* pCard, uint32_t offset, uint32_t value)
{
    pCard->write32s++;
    uint8_t step = pCard->bus_step;
    if (offset == FLASH_CTRL) {
        const CtrlRule* rule = &CTRL_RULES[step];
        if ((uint64_t)value == (pCard->cycle_address | rule->bits)) {
            pCard->ctrl = value;
            pCard->bus_step = BUS_READBACK_CTRL;
            pCard->after_readback = rule->next;
            if (step == BUS_W_STROBE) {
                pCard->write_cycles++;
                flash_device_write(&pCard->device, cycle_address(pCard), pCard->data);
            }
            return;
        }
        write_ctrl_other(pCard, value);
        return;
    }
    if (offset == FLASH_PAGE) {
        pCard->page = value;
        if (step == BUS_IDLE && !(value & ~FLASH_PAGE_MASK)) {
            pCard->bus_step = BUS_READBACK_PAGE;
            pCard->after_readback = BUS_PAGE_SET;
            return;
        }
        write_page_slow(pCard, value);
        return;
    }
    write32_slow(pCard, offset, value);
}

static inline uint16_t read16(Card* pCard, uint32_t offset)
{
    pCard->read16s++;
    uint8_t step = pCard->bus_step;
    if (offset == FLASH_DATA && step == BUS_READBACK_DATA) {
        pCard->bus_step = pCard->after_readback;
        return pCard->data;
    }
    if (offset == FLASH_DATA && step == BUS_R_DATA) {
        pCard->bus_step = BUS_R_UNSTROBE;
        pCard->read_cycles++;
        return flash_device_read(&pCard->device, cycle_address(pCard));
    }
    if (offset == FLASH_DATA) return read_data_slow(pCard);
    return read16_slow(pCard, offset);
}

static inline void write16(Card* pCard, uint32_t offset, uint16_t value)
{
    pCard->write16s++;
    if (offset != FLASH_DATA) {
        write16_slow(pCard, offset, value);
        return;
    }
    pCard->data = value;
    if (pCard->bus_step == BUS_PAGE_SET) {
        pCard->bus_step = BUS_READBACK_DATA;
        pCard->after_readback = BUS_W_FRAME;
        return;
    }
    flag_out_of_sequence(pCard, ACCESS_W16, FLASH_DATA, value);
}

// The traced accessors: the same model, then the access's trace line.
CARDSIM_COLD static uint32_t read32_traced(Card* pCard, uint32_t offset)
{
    uint32_t value = read32(pCard, offset);
    trace_access(pCard, ACCESS_R32, offset, value);
    return value;
}

CARDSIM_COLD static void write32_traced(Card* pCard, uint32_t offset, uint32_t value)
{
    trace_access(pCard, ACCESS_W32, offset, value);
    write32(pCard, offset, value);
}

CARDSIM_COLD static uint16_t read16_traced(Card* pCard, uint32_t offset)
{
    uint16_t value = read16(pCard, offset);
    trace_access(pCard, ACCESS_R16, offset, value);
    return value;
}

CARDSIM_COLD static void write16_traced(Card* pCard, uint32_t offset, uint16_t value)
{
    trace_access(pCard, ACCESS_W16, offset, value);
    write16(pCard, offset, value);
}

uint32_t sim_window_read32(uint32_t offset, volatile uint8_t* base)
{
    Card* card = card_of(base);
    if (card->trace) return read32_traced(card, offset);
    return read32(card, offset);
}

void sim_window_write32(uint32_t offset, uint32_t value, volatile uint8_t* base)
{
    Card* card = card_of(base);
    if (card->trace) {
        write32_traced(card, offset, value);
        return;
    }
    write32(card, offset, value);
}

uint16_t sim_window_read16(uint32_t offset, volatile uint8_t* base)
{
    Card* card = card_of(base);
    if (card->trace) return read16_traced(card, offset);
    return read16(card, offset);
}

void sim_window_write16(uint32_t offset, uint16_t value, volatile uint8_t* base)
{
    Card* card = card_of(base);
    if (card->trace) {
        write16_traced(card, offset, value);
        return;
    }
    write16(card, offset, value);
}

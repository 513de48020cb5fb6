// The bus-protocol checker's rules (one step per position of each accepted
// sequence) and its departures: which access broke the sequence, and how
// it is described.  See checker.h.
#include "cardsim/checker.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "cardsim/platform.h"

#define CTRL_NEVER  0x100000000ull  // above every 32-bit word: no word matches

#define CTRL_W_FRAME    (FLASH_CTRL_FRAME | FLASH_CTRL_HOLD | FLASH_CTRL_WRITE)  // 0x17000000
#define CTRL_W_STROBE   (CTRL_W_FRAME | FLASH_CTRL_WSTROBE)                      // 0x57000000
#define CTRL_W_UNFRAME  (FLASH_CTRL_HOLD | FLASH_CTRL_WRITE)                     // 0x07000000
#define CTRL_R_FRAME    (FLASH_CTRL_FRAME | FLASH_CTRL_HOLD)                     // 0x16000000
#define CTRL_R_STROBE   (CTRL_R_FRAME | FLASH_CTRL_RSTROBE)                      // 0x36000000
#define CTRL_R_UNFRAME  FLASH_CTRL_HOLD                                          // 0x06000000
#define CTRL_P_PULSE    (FLASH_CTRL_PRE_PULSE | FLASH_CTRL_PRE_HOLD)             // 0x88000000
#define CTRL_P_HOLD     FLASH_CTRL_PRE_HOLD                                      // 0x08000000
#define CTRL_END        0u                                                       // address field only

// One step as it is written down; CHECKER_STEPS holds the same rules by
// column.  `readback` names the register whose write awaits its read-back
// in this step, and `ctrl_word` the control bits of the expected word, both
// for the violation texts.
typedef struct StepRule {
    uint64_t ctrl_change;  // (value ^ last FLASH_CTRL word) & ctrl_mask of the accepted word, or CTRL_NEVER
    uint32_t ctrl_mask;
    uint32_t access;       // ACCESS_KEY of the other accepted access, or ACCESS_NEVER
    uint8_t ctrl_next;
    uint8_t next;
    uint8_t readback;
    uint32_t ctrl_word;
} StepRule;

#define ALL_BITS   0xFFFFFFFFu
#define CTRL_BITS  (~FLASH_CTRL_ADDR)

#define NO_STEP \
    {CTRL_NEVER, ALL_BITS, ACCESS_NEVER, 0, 0, 0, 0}
#define CTRL_STEP(previous, word, next) \
    {(uint64_t)((previous) ^ (word)), ALL_BITS, ACCESS_NEVER, next, 0, 0, word}
#define CTRL_OPEN_STEP(word, next) \
    {(uint64_t)(word), CTRL_BITS, ACCESS_NEVER, next, 0, 0, word}
#define ACCESS_STEP(kind, offset, next) \
    {CTRL_NEVER, ALL_BITS, ACCESS_KEY(kind, offset), 0, next, 0, 0}
#define READBACK_STEP(kind, offset, next) \
    {CTRL_NEVER, ALL_BITS, ACCESS_KEY(kind, offset), 0, next, offset, 0}

static constexpr StepRule STEP_RULES[BUS_STEP_COUNT] = {
    /* BUS_BEFORE_PREAMBLE */ NO_STEP,
    /* BUS_IDLE            */ ACCESS_STEP(ACCESS_W32, FLASH_PAGE, BUS_PAGE_BACK),
    /* BUS_RESYNC          */ NO_STEP,
    /* BUS_P_PULSE_BACK    */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_P_HOLD),
    /* BUS_P_HOLD          */ CTRL_STEP(CTRL_P_PULSE, CTRL_P_HOLD, BUS_P_HOLD_BACK),
    /* BUS_P_HOLD_BACK     */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_P_END),
    /* BUS_P_END           */ CTRL_STEP(CTRL_P_HOLD, CTRL_END, BUS_P_END_BACK),
    /* BUS_P_END_BACK      */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_IDLE),
    /* BUS_PAGE_BACK       */ READBACK_STEP(ACCESS_R32, FLASH_PAGE, BUS_PAGE_SET),
    /* BUS_PAGE_SET        */ {CTRL_R_FRAME, CTRL_BITS, ACCESS_KEY(ACCESS_W16, FLASH_DATA), BUS_R_FRAME_BACK,
                               BUS_W_DATA_BACK, 0, CTRL_R_FRAME},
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
    /* BUS_R_DATA          */ ACCESS_STEP(ACCESS_R16, FLASH_DATA, BUS_R_UNSTROBE),
    /* BUS_R_UNSTROBE      */ CTRL_STEP(CTRL_R_STROBE, CTRL_R_FRAME, BUS_R_UNSTROBE_BACK),
    /* BUS_R_UNSTROBE_BACK */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_R_UNFRAME),
    /* BUS_R_UNFRAME       */ CTRL_STEP(CTRL_R_FRAME, CTRL_R_UNFRAME, BUS_R_UNFRAME_BACK),
    /* BUS_R_UNFRAME_BACK  */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_R_END),
    /* BUS_R_END           */ CTRL_STEP(CTRL_R_UNFRAME, CTRL_END, BUS_R_END_BACK),
    /* BUS_R_END_BACK      */ READBACK_STEP(ACCESS_R32, FLASH_CTRL, BUS_IDLE),
};

// The columns of STEP_RULES, or, with `accept_nothing`, a table that
// accepts no access in any step.
static constexpr StepTable make_step_table(bool accept_nothing)
{
    StepTable table = {};
    for (uint32_t step = 0; step < BUS_STEP_COUNT; step++) {
        const StepRule rule = accept_nothing ? StepRule NO_STEP : STEP_RULES[step];
        table.ctrl_change[step] = rule.ctrl_change;
        table.ctrl_mask[step] = rule.ctrl_mask;
        table.access[step] = rule.access;
        table.ctrl_next[step] = rule.ctrl_next;
        table.next[step] = rule.next;
    }
    return table;
}

constexpr StepTable CHECKER_STEPS = make_step_table(false);
constexpr StepTable CHECKER_NO_STEPS = make_step_table(true);

void checker_reset(Checker* pChecker, uint32_t card_index)
{
    memset(pChecker, 0, sizeof *pChecker);
    pChecker->step = BUS_BEFORE_PREAMBLE;
    pChecker->card_index = card_index;
}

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

static bool is_between_cycles(uint32_t step)
{
    return step == BUS_BEFORE_PREAMBLE || step == BUS_IDLE || step == BUS_RESYNC;
}

static bool is_flash_register(uint32_t offset)
{
    return offset == FLASH_CTRL || offset == FLASH_PAGE || offset == FLASH_DATA;
}

static bool is_build_register(uint32_t offset)
{
    return offset == BUILD_DATE || offset == BUILD_TIME;
}

// Counts and reports one violating access, then waits for the next cycle.
static const char* flag_violation(Checker* pChecker, AccessKind kind, uint32_t offset, uint32_t value,
                                  uint64_t access_number, const char* description)
{
    pChecker->violations++;
    char* text = pChecker->last_violation;
    snprintf(text, CHECKER_VIOLATION_CHARS, "%s (access %" PRIu64 ": %s %03" PRIx32 " %0*" PRIx32 ")",
             description, access_number, access_name(kind), offset & 0xFFFu, access_digits(kind), value);
    if (pChecker->violations == 1) memcpy(pChecker->first_violation, text, CHECKER_VIOLATION_CHARS);
    if (pChecker->violations <= CHECKER_VIOLATIONS_SHOWN)
        fprintf(stderr, "vkrsim card %u: bus protocol violation: %s\n", (unsigned)pChecker->card_index, text);
    if (pChecker->violations == CHECKER_VIOLATIONS_SHOWN)
        fprintf(stderr, "vkrsim card %u: further violations are counted, not shown\n",
                (unsigned)pChecker->card_index);
    pChecker->step = BUS_RESYNC;
    return text;
}

// Flags an access to a flash register that the current step does not
// allow.  `field` is the address field of the cycle in progress, for the
// expected control word.
static const char* flag_out_of_sequence(Checker* pChecker, AccessKind kind, uint32_t offset, uint32_t value,
                                        uint64_t access_number, uint32_t field)
{
    char text[CHECKER_VIOLATION_CHARS];
    uint32_t step = pChecker->step;
    const StepRule* rule = &STEP_RULES[step];
    bool expects_ctrl = rule->ctrl_change != CTRL_NEVER;
    bool opens_cycle = rule->ctrl_mask != ALL_BITS;
    if (step == BUS_RESYNC) return nullptr;  // already flagged: wait for the next cycle
    if (rule->readback != 0) {
        snprintf(text, sizeof text, "write of %s not read back at once", register_name(rule->readback));
    } else if (step == BUS_BEFORE_PREAMBLE) {
        snprintf(text, sizeof text, "flash register used before the preamble");
    } else if (step == BUS_IDLE) {
        snprintf(text, sizeof text, "cycle does not start with a write of FLASH_PAGE");
    } else if (step == BUS_R_DATA) {
        snprintf(text, sizeof text, "read cycle without its 16-bit FLASH_DATA read under the read strobe");
    } else if (kind == ACCESS_W32 && offset == FLASH_CTRL && expects_ctrl) {
        uint32_t address = opens_cycle ? value & FLASH_CTRL_ADDR : field;
        snprintf(text, sizeof text, "wrong control word 0x%08" PRIx32 ", expected 0x%08" PRIx32, value,
                 rule->ctrl_word | address);
    } else if (step == BUS_PAGE_SET) {
        snprintf(text, sizeof text, "after FLASH_PAGE comes the data word or the read cycle's first control word");
    } else {
        snprintf(text, sizeof text, "%s where the cycle expects its next FLASH_CTRL word", register_name(offset));
    }
    return flag_violation(pChecker, kind, offset, value, access_number, text);
}

// A FLASH_CTRL write the table did not accept: the preamble's first word
// between cycles, or a departure.
static const char* observe_ctrl_write(Checker* pChecker, uint32_t value, uint64_t access_number)
{
    uint32_t field = pChecker->ctrl & FLASH_CTRL_ADDR;
    pChecker->ctrl = value;
    if (is_between_cycles(pChecker->step) && value == CTRL_P_PULSE) {
        pChecker->preamble_seen = true;
        pChecker->step = BUS_P_PULSE_BACK;
        return nullptr;
    }
    return flag_out_of_sequence(pChecker, ACCESS_W32, FLASH_CTRL, value, access_number, field);
}

// A FLASH_PAGE write starts a cycle whatever came before, so the checker
// picks the sequence up there.
static const char* observe_page_write(Checker* pChecker, uint32_t value, uint64_t access_number)
{
    uint32_t step = pChecker->step;
    const char* flagged = nullptr;
    if (value & ~FLASH_PAGE_MASK) {
        flagged = flag_violation(pChecker, ACCESS_W32, FLASH_PAGE, value, access_number,
                                 "FLASH_PAGE value has bits outside address bits 17-25");
    } else if (!pChecker->preamble_seen && (step == BUS_BEFORE_PREAMBLE || step == BUS_RESYNC)) {
        flagged = flag_violation(pChecker, ACCESS_W32, FLASH_PAGE, value, access_number,
                                 "flash cycle before the preamble");
    } else if (step != BUS_RESYNC) {
        flagged = flag_out_of_sequence(pChecker, ACCESS_W32, FLASH_PAGE, value, access_number,
                                       pChecker->ctrl & FLASH_CTRL_ADDR);
    }
    pChecker->step = BUS_PAGE_BACK;
    // The cycle's first word is compared by its control bits alone.
    pChecker->ctrl &= FLASH_CTRL_ADDR;
    return flagged;
}

static bool accepts(Checker* pChecker, AccessKind kind, uint32_t offset, uint32_t value)
{
    if (kind == ACCESS_W32 && offset == FLASH_CTRL) return checker_accepts_ctrl(pChecker, &CHECKER_STEPS, value);
    if (kind == ACCESS_W32 && offset == FLASH_PAGE) return checker_accepts_page(pChecker, &CHECKER_STEPS, value);
    return checker_accepts_key(pChecker, &CHECKER_STEPS, ACCESS_KEY(kind, offset));
}

CARDSIM_COLD const char* checker_observe(Checker* pChecker, AccessKind kind, uint32_t offset, uint32_t value,
                                         uint64_t access_number)
{
    // The card's fast test may have used a table that accepts nothing.
    if (accepts(pChecker, kind, offset, value)) return nullptr;
    uint32_t field = pChecker->ctrl & FLASH_CTRL_ADDR;
    bool wide = kind == ACCESS_R32 || kind == ACCESS_W32;
    bool write = kind == ACCESS_W32 || kind == ACCESS_W16;
    const char* wrong = nullptr;
    if (!is_flash_register(offset) && !is_build_register(offset)) {
        wrong = "access to an offset that holds no register";
    } else if (is_build_register(offset) && write) {
        wrong = "write to a read-only build register";
    } else if (wide != (offset != FLASH_DATA)) {
        // FLASH_DATA is the one 16-bit register.
        wrong = wide ? "FLASH_DATA accessed with 32 bits; it is a 16-bit register"
                     : "32-bit register accessed with 16 bits";
    } else if (is_build_register(offset)) {
        // A build register read: allowed between cycles only.
        if (is_between_cycles(pChecker->step)) return nullptr;
        wrong = "build register read inside a flash cycle";
    } else if (kind == ACCESS_W32 && offset == FLASH_CTRL) {
        return observe_ctrl_write(pChecker, value, access_number);
    } else if (kind == ACCESS_W32) {
        return observe_page_write(pChecker, value, access_number);
    } else {
        return flag_out_of_sequence(pChecker, kind, offset, value, access_number, field);
    }
    return flag_violation(pChecker, kind, offset, value, access_number, wrong);
}

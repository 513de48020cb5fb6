// The bridge registers of a simulated card and the window accessors that
// reach them.  Every access goes the same way: it is counted; the bridge
// carries it out, like the hardware, whatever the sequence; then the
// observers see it, the protocol checker and the trace, which change
// nothing here.
//
// The bridge acts like the hardware: a write cycle is latched when the
// write strobe rises, at the page and address field, with the FLASH_DATA
// latch as the word; a 16-bit FLASH_DATA read while the read strobe is set
// returns the device's output; other reads return what was last written,
// the build registers their values, and anything else 0.  Writes to the
// build registers and to offsets that hold no register change nothing.
//
// This runs about a hundred million times per full image, so each accessor
// is a leaf on the conforming path: the register work inlines, the
// checker's test is one row of its step table, and the device's work, the
// departures, the trace, the clock and the kill@N and interrupt@N faults
// leave it by out-of-line calls.  While the card's raw trace runs, or one
// of those faults is near, the card looks its accesses up in a step table
// that accepts nothing, so that every access takes the slow path and is
// seen there.
#include "cardsim/bridge.h"

#include <stdint.h>

#include "cardsim/card.h"
#include "cardsim/cardsim.h"
#include "cardsim/platform.h"

// The fast path goes fewer than this many accesses without a call to the
// device or to the slow path: at most the rest of one cycle after its
// strobe and the next cycle up to its own, 14 accesses (a preamble starts
// on the slow path).  A kill@N or interrupt@N nearer than this sends every
// access down the slow path, where it is counted off exactly.
#define BRIDGE_EVENT_WATCH  64u

// Pacing sleeps in steps of this much modelled time, so that a paced card
// costs one comparison per clock sync and a sleep now and then.
#define BRIDGE_PACE_STEP_NS 10000000u  // 10 ms

static Card* card_of(volatile uint8_t* base)
{
    // The window is the first member of the card.
    return reinterpret_cast<Card*>(const_cast<uint8_t*>(base));
}

static uint32_t cycle_address(const Card* pCard)
{
    return (pCard->bridge.page & FLASH_PAGE_MASK) | (pCard->bridge.ctrl & FLASH_CTRL_ADDR);
}

// The earliest kill@N or interrupt@N of the card's faults whose N is above
// after, or UINT64_MAX.
static uint64_t next_event(const FaultList* pFaults, uint64_t after)
{
    uint64_t at = UINT64_MAX;
    for (uint32_t i = 0; i < pFaults->count; i++) {
        const Fault* pFault = &pFaults->items[i];
        bool counted = pFault->kind == FAULT_KILL || pFault->kind == FAULT_INTERRUPT;
        if (counted && pFault->where > after && pFault->where < at) at = pFault->where;
    }
    return at;
}

// The step table the card's accesses are looked up in first.
static void choose_observed_table(Card* pCard)
{
    bool event_near = pCard->event_at - card_accesses(pCard) <= BRIDGE_EVENT_WATCH;
    pCard->observed = pCard->trace.level == TRACE_RAW || event_near ? &CHECKER_NO_STEPS : &CHECKER_STEPS;
}

void bridge_power_up(Card* pCard, const Settings* pSettings)
{
    pCard->bridge.ctrl = 0;
    pCard->bridge.page = 0;
    pCard->bridge.data = 0;
    pCard->bridge.build_date = pSettings->build_date;
    pCard->bridge.build_time = pSettings->build_time;
    checker_reset(&pCard->checker, pCard->index);
    pCard->reads = 0;
    pCard->writes = 0;
    pCard->write_cycles = 0;
    pCard->read_cycles = 0;
    pCard->event_at = next_event(&pSettings->faults, 0);
    pCard->read_ns = pSettings->read_ns;
    pCard->write_ns = pSettings->write_ns;
    pCard->synced_reads = 0;
    pCard->synced_writes = 0;
    pCard->tool_clock_ns = 0;
    pCard->pace_ppm = pSettings->pace_ppm;
    pCard->pace_next_ns = pSettings->pace_ppm != 0 ? BRIDGE_PACE_STEP_NS : UINT64_MAX;
    pCard->pace_wall_start_ns = platform_clock_ns();
    choose_observed_table(pCard);
}

// The sleep that brings the wall time up to the modelled clock times the
// factor, and the clock at which the next one is due.
CARDSIM_COLD static void pace(Card* pCard)
{
    uint64_t now = pCard->device.now_ns;
    uint64_t due = pCard->pace_wall_start_ns + (uint64_t)((double)now * (double)pCard->pace_ppm / SETTINGS_PACE_ONE);
    uint64_t wall = platform_clock_ns();
    if (due > wall) platform_sleep_ns(due - wall);
    pCard->pace_next_ns = now + BRIDGE_PACE_STEP_NS;
}

void bridge_sync_clock(Card* pCard)
{
    uint64_t reads = pCard->reads, writes = pCard->writes;
    pCard->device.now_ns += (reads - pCard->synced_reads) * pCard->read_ns +
                            (writes - pCard->synced_writes) * pCard->write_ns;
    pCard->synced_reads = reads;
    pCard->synced_writes = writes;
    if (pCard->device.now_ns >= pCard->pace_next_ns) pace(pCard);
}

// ---- The device's part of a cycle ----------------------------------------
//
// Out of line, so that the accessors stay leaves.  Each is also a point
// where the fast path checks in: the clock is brought up to date for the
// device, and a kill@N coming near is noticed.

CARDSIM_NOINLINE static void latch_write_cycle(Card* pCard)
{
    uint32_t address = cycle_address(pCard);
    uint16_t word = (uint16_t)pCard->bridge.data;
    pCard->write_cycles++;
    bridge_sync_clock(pCard);
    if (pCard->event_at - card_accesses(pCard) <= BRIDGE_EVENT_WATCH) choose_observed_table(pCard);
    flash_device_write(&pCard->device, address, word);
    if (pCard->trace.level >= TRACE_CYCLES) trace_write_cycle(&pCard->trace, address, word);
}

CARDSIM_NOINLINE static uint16_t serve_read_cycle(Card* pCard)
{
    uint32_t address = cycle_address(pCard);
    pCard->read_cycles++;
    bridge_sync_clock(pCard);
    if (pCard->event_at - card_accesses(pCard) <= BRIDGE_EVENT_WATCH) choose_observed_table(pCard);
    uint16_t word = flash_device_read(&pCard->device, address);
    if (pCard->trace.level >= TRACE_CYCLES) trace_read_cycle(&pCard->trace, address, word);
    return word;
}

// ---- The registers ---------------------------------------------------------

static inline uint32_t bridge_read32(const Card* pCard, uint32_t offset)
{
    switch (offset) {
    case FLASH_CTRL: return pCard->bridge.ctrl;
    case FLASH_PAGE: return pCard->bridge.page;
    case BUILD_DATE: return pCard->bridge.build_date;
    case BUILD_TIME: return pCard->bridge.build_time;
    default:         return 0;
    }
}

// Stores a 32-bit write; true when it raised the write strobe, so that the
// caller latches the write cycle.  The caller does it last, so that the
// call is a jump and the accessor stays a leaf.
static inline bool bridge_write32(Card* pCard, uint32_t offset, uint32_t value)
{
    if (offset == FLASH_CTRL) {
        uint32_t old = pCard->bridge.ctrl;
        pCard->bridge.ctrl = value;
        // The address field is the new word's: the cycle latches where its
        // strobe word points.
        return (value & FLASH_CTRL_WSTROBE) && !(old & FLASH_CTRL_WSTROBE);
    }
    if (offset == FLASH_PAGE) pCard->bridge.page = value;
    return false;
}

static inline uint16_t bridge_read16(Card* pCard, uint32_t offset)
{
    if (offset != FLASH_DATA) return 0;
    if (pCard->bridge.ctrl & FLASH_CTRL_RSTROBE) return serve_read_cycle(pCard);
    return (uint16_t)pCard->bridge.data;
}

static inline void bridge_write16(Card* pCard, uint32_t offset, uint16_t value)
{
    if (offset == FLASH_DATA) pCard->bridge.data = value;
}

// ---- The observers and the kill@N and interrupt@N faults --------------------

// The faults due at the card's access count.  kill@N is a power cut of the
// host: the process ends right after its N-th access has reached the card,
// with nothing flushed and nothing closed.  interrupt@N is a user's request
// to stop, arriving right after the N-th access; the run goes on.
CARDSIM_COLD static void access_event(Card* pCard)
{
    uint64_t now = card_accesses(pCard);
    for (uint32_t i = 0; i < pCard->faults.count; i++)
        if (pCard->faults.items[i].kind == FAULT_KILL && pCard->faults.items[i].where <= now)
            platform_end_process_now(CARDSIM_KILL_EXIT_STATUS);
    faults_injected_total++;
    platform_request_interruption();
    pCard->event_at = next_event(&pCard->faults, now);
}

// What the fast test did not accept: the kill@N and interrupt@N counts, the
// raw trace line, the checker in full, and a violation's line in the trace.
CARDSIM_COLD static void observe_slow(Card* pCard, AccessKind kind, uint32_t offset, uint32_t value)
{
    if (card_accesses(pCard) >= pCard->event_at) access_event(pCard);
    trace_access(&pCard->trace, kind, offset, value);
    const char* flagged = checker_observe(&pCard->checker, kind, offset, value, card_accesses(pCard));
    if (flagged) trace_violation(&pCard->trace, flagged);
    if (pCard->observed == &CHECKER_STEPS) choose_observed_table(pCard);
}

// A 32-bit write the fast test did not accept: its write cycle, if it
// raised the strobe, reaches the device before the slow path sees it.
CARDSIM_COLD static void observe_write32_slow(Card* pCard, uint32_t offset, uint32_t value, bool strobe)
{
    if (strobe) latch_write_cycle(pCard);
    observe_slow(pCard, ACCESS_W32, offset, value);
}

// A 32-bit read's value is taken again here, so that the fast path need
// not keep it for the call.
CARDSIM_COLD static void observe_read32_slow(Card* pCard, uint32_t offset)
{
    observe_slow(pCard, ACCESS_R32, offset, bridge_read32(pCard, offset));
}

// The fast test of a 32-bit write: the only writes the checker's table
// accepts are FLASH_CTRL and FLASH_PAGE.
static inline bool observed_write32(Card* pCard, uint32_t offset, uint32_t value)
{
    if (offset == FLASH_CTRL) return checker_accepts_ctrl(&pCard->checker, pCard->observed, value);
    if (offset == FLASH_PAGE) return checker_accepts_page(&pCard->checker, pCard->observed, value);
    return false;
}

// ---- The accessors ---------------------------------------------------------

uint32_t sim_window_read32(uint32_t offset, volatile uint8_t* base)
{
    Card* card = card_of(base);
    card->reads++;
    uint32_t value = bridge_read32(card, offset);
    if (!checker_accepts_key(&card->checker, card->observed, ACCESS_KEY(ACCESS_R32, offset)))
        observe_read32_slow(card, offset);
    return value;
}

void sim_window_write32(uint32_t offset, uint32_t value, volatile uint8_t* base)
{
    Card* card = card_of(base);
    card->writes++;
    bool strobe = bridge_write32(card, offset, value);
    // The fast test changes only the checker, so it may come before the
    // device has the cycle.
    if (!observed_write32(card, offset, value)) {
        observe_write32_slow(card, offset, value, strobe);
        return;
    }
    if (strobe) latch_write_cycle(card);
}

uint16_t sim_window_read16(uint32_t offset, volatile uint8_t* base)
{
    Card* card = card_of(base);
    card->reads++;
    uint16_t value = bridge_read16(card, offset);
    if (!checker_accepts_key(&card->checker, card->observed, ACCESS_KEY(ACCESS_R16, offset)))
        observe_slow(card, ACCESS_R16, offset, value);
    return value;
}

void sim_window_write16(uint32_t offset, uint16_t value, volatile uint8_t* base)
{
    Card* card = card_of(base);
    card->writes++;
    bridge_write16(card, offset, value);
    if (!checker_accepts_key(&card->checker, card->observed, ACCESS_KEY(ACCESS_W16, offset)))
        observe_slow(card, ACCESS_W16, offset, value);
}

// ---- The tool's clock -------------------------------------------------------

// The modelled clock, as the tool's waits read it: the device's own clock,
// so that the time a wait measures is the time the device is busy by.  A
// card whose accesses cost no modelled time would hold it still, and a
// wait on a busy device would never see time pass; so a reading that finds
// the clock where the last one left it moves the clock itself on by a
// microsecond, as the time a poll takes at least.  The device then ends
// its busy periods by that time as well.  A reading is no window access:
// it is not counted, traced or checked.
uint64_t sim_window_clock_ns(volatile uint8_t* base)
{
    Card* card = card_of(base);
    bridge_sync_clock(card);
    uint64_t* now = &card->device.now_ns;
    if (*now <= card->tool_clock_ns) *now = card->tool_clock_ns + SIM_CLOCK_READING_NS;
    card->tool_clock_ns = *now;
    return *now;
}

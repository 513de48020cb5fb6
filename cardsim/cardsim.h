// The simulated card library: its status codes, the entry points of its
// bridge registers that the simulated window accessors call, and a small
// C-style API through which tests and tools of this repository look inside
// an open card (counters, flash contents).  The seven card-library
// operations themselves are declared in cardlib/cardlib.h.
#pragma once

#include <stdint.h>

#include "cardlib/cardlib.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status codes of the simulated card, beside the tool's own 259..265.
#define CARDSIM_STATUS_NO_SUCH_CARD  CARD_STATUS_NO_SUCH_CARD  // "No such card"
#define CARDSIM_STATUS_FAULT         0x0202u  // "Simulated fault injected"
#define CARDSIM_STATUS_BAD_SETTING   0x0203u  // text names the variable and the fault
#define CARDSIM_STATUS_BAD_HANDLE    0x0204u  // "Invalid card handle"
#define CARDSIM_STATUS_BAD_ARGUMENT  0x0205u  // "Invalid argument"
#define CARDSIM_STATUS_OUT_OF_RANGE  0x0206u  // "Location outside the flash"
#define CARDSIM_STATUS_BACKING_FILE  0x0207u  // text names the file problem
#define CARDSIM_STATUS_CARD_OPEN     0x0208u  // "Card already open"

// The exit status of a process that the kill@N fault ended, as a shell
// shows a killed process.
#define CARDSIM_KILL_EXIT_STATUS  137

// The bridge registers behind the window.  `base` is the address that
// CARDLIB_MapWindow handed out; the model finds its card from it.  It comes
// last so that an accessor forwards its own arguments untouched.
uint32_t sim_window_read32(uint32_t offset, volatile uint8_t* base);
void     sim_window_write32(uint32_t offset, uint32_t value, volatile uint8_t* base);
uint16_t sim_window_read16(uint32_t offset, volatile uint8_t* base);
void     sim_window_write16(uint32_t offset, uint16_t value, volatile uint8_t* base);
// The card's modelled clock in ns, for the clock of the tool's waits
// (flash/clock.h); never the same reading twice: a reading that finds the
// clock where the last one left it moves the card's clock on by
// SIM_CLOCK_READING_NS.
#define SIM_CLOCK_READING_NS  1000u
uint64_t sim_window_clock_ns(volatile uint8_t* base);

// What an open card has counted since its CARDLIB_Open, and the process
// since it started; the stats file of VKRSIM_STATS shows the same counts.
typedef struct CardsimCounters {
    uint64_t accesses;      // every window access, build registers included
    uint64_t reads;
    uint64_t writes;
    uint64_t write_cycles;  // flash write cycles latched by the write strobe
    uint64_t read_cycles;   // flash read cycles served under the read strobe
    uint64_t violations;    // accesses the bus-protocol checker flagged
    uint64_t erases;        // block erases carried out
    uint64_t programs;      // buffered programs committed
    uint64_t misuse;        // writes the flash device refused for its state
    uint64_t modelled_ns;   // the card's modelled clock
    uint64_t busy_erase_ns; // modelled busy time started by erases, and by programs
    uint64_t busy_program_ns;
    uint64_t file_errors;   // writes to backing or state files that failed
    // Counted across the process, by every card.
    uint64_t faults_injected;
    uint64_t opens;
    uint64_t closes;
} CardsimCounters;

CardStatus cardsim_get_counters(CardHandle handle, CardsimCounters* pCounters);
// Description of the first violation the checker flagged, "" if none.
const char* cardsim_first_violation(CardHandle handle);
// Moves the card's modelled clock on by ns, as idle time between accesses
// would.
CardStatus cardsim_advance_clock(CardHandle handle, uint64_t ns);
// Copies flash bytes out, in flash address order, without any bus cycle.
CardStatus cardsim_peek_flash(CardHandle handle, uint32_t address, uint8_t* pBytes, uint32_t count);
// Faults injected so far in this process, and the open and close counts.
uint64_t cardsim_faults_injected(void);
uint64_t cardsim_opens(void);
uint64_t cardsim_closes(void);
// The name of setting `index` of the card, counted from 0; null past the
// last one.
const char* cardsim_setting_name(uint32_t index);
// Calls made so far in this process; the @N faults count them from 1.
uint64_t cardsim_cardinfo_calls(void);
uint64_t cardsim_blockinfo_calls(void);

#ifdef __cplusplus
}  // extern "C"
#endif

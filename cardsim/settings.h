// The simulated card's settings, read from the environment at every
// CARDLIB_Open, and its list of injectable faults.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cardlib/cardlib.h"
#include "cardsim/geometry.h"
#include "cardsim/trace.h"

#define SETTINGS_MAX_CARDS       16u
#define SETTINGS_MAX_FAULTS      32u
#define SETTINGS_MAX_FLASH_SIZE  0x4000000u  // the window reaches 64 MiB
#define SETTINGS_MIN_BLOCK_SIZE  0x800u      // 2 KiB: a write-buffer window fits twice
#define SETTINGS_MAX_BUSY_POLLS  10000000u   // beyond the tool's erase bound, to test it
#define SETTINGS_MAX_ACCESS_NS   1000000u    // 1 ms per window access
#define SETTINGS_MAX_ERASE_US    100000000u  // 100 s per block erase
#define SETTINGS_MAX_PROGRAM_US  10000000u   // 10 s per full write buffer
#define SETTINGS_MIN_CFI_BLOCK   0x100u      // the CFI table counts block sizes in 256-byte units
#define SETTINGS_MAX_CFI_BLOCK   0x800000u   // and at most 0xFFFF of them, in at most 65536 blocks
#define SETTINGS_MAX_PACE        1000u       // a modelled second may take at most 1000 s of wall time
#define SETTINGS_PACE_ONE        1000000u    // VKRSIM_PACE=1 in millionths

#define SETTINGS_DEFAULT_CARDS       1u
#define SETTINGS_DEFAULT_MODEL       0x101u
#define SETTINGS_DEFAULT_FLASH_SIZE  0x4000000u
#define SETTINGS_DEFAULT_BLOCK_SIZE  0x20000u
#define SETTINGS_DEFAULT_FLASH_NAME  "VKRSIM 512Mbit"
#define SETTINGS_DEFAULT_BUILD_DATE  0x12182026u
#define SETTINGS_DEFAULT_BUILD_TIME  0x11300000u
#define SETTINGS_DEFAULT_BUSY_POLLS  2u
#define SETTINGS_DEFAULT_READ_NS     1000u    // an uncached read across the bus
#define SETTINGS_DEFAULT_WRITE_NS    100u     // a posted write
#define SETTINGS_DEFAULT_ERASE_US    800000u  // one block erase
#define SETTINGS_DEFAULT_PROGRAM_US  900u     // one full 1 KiB buffered program
#define SETTINGS_DEFAULT_MANUFACTURER 0x0089u // identifier codes of a common 512 Mbit part
#define SETTINGS_DEFAULT_DEVICE       0x881Eu
#define SETTINGS_DEFAULT_CFI_COMMAND_SET 0x0001u  // the Intel/Sharp command set, the one the device speaks
#define SETTINGS_DEFAULT_FLASH_UID    0x5a3c96e1d2b40000ull  // card N gets this plus N

// The kinds of injectable faults; the fault table of settings.cpp gives each
// its keyword, the shape of its entry and its meaning.
enum FaultKind : uint8_t {
    FAULT_OPEN,
    FAULT_CARDINFO,
    FAULT_MAP,
    FAULT_FLASHINFO,
    FAULT_BLOCKINFO,
    FAULT_BLOCKRECORD,
    FAULT_ERASE,
    FAULT_PROGRAM,
    FAULT_BUSY,
    FAULT_STUCK,
    FAULT_KILL,
    FAULT_INTERRUPT,
    FAULT_CFI_BLOCK,
    FAULT_WRITE_FAIL,
    FAULT_SLOW,
};

typedef struct Fault {
    FaultKind kind;
    uint64_t where;   // ADDR, LOC, or the call number N (0: every call)
    uint64_t value;   // STATUS, MASK or START
    uint64_t size;    // SIZE of a block record
    uint32_t card;    // the one card it applies to (a "N:" before the entry), or FAULT_EVERY_CARD
} Fault;

#define FAULT_EVERY_CARD UINT32_MAX

typedef struct FaultList {
    uint32_t count;
    Fault items[SETTINGS_MAX_FAULTS];
} FaultList;

// Texts point into the environment and stay valid while it is unchanged.
typedef struct Settings {
    uint32_t cards;
    uint32_t models[SETTINGS_MAX_CARDS];
    uint32_t flash_size;
    uint32_t block_size;      // VKRSIM_BLOCK_SIZE: one region of these, when no regions are given
    FlashGeometry geometry;   // the erase-block regions, adding up to the flash size
    const char* flash_name;
    uint32_t build_date;
    uint32_t build_time;
    uint32_t busy_polls;
    bool busy_polls_set;      // VKRSIM_BUSY_POLLS given: the count of status reads ends busy
    bool timing_set;          // one of the four times given: the clock ends busy
    uint32_t read_ns, write_ns;       // modelled time of one window read, one window write
    uint32_t erase_us, program_us;    // busy time of a block erase, of a full buffered program
    uint32_t manufacturer, device;    // identifier codes
    uint32_t cfi_command_set;         // the primary command set the CFI table reports
    uint64_t flash_uids[SETTINGS_MAX_CARDS];  // the flash's factory number of each card
    const char* flash_files;  // path list, or null: flash in memory
    const char* state_files;  // path list, or null: each open powers the device up
    const char* trace_path;   // or null
    TraceLevel trace_level;   // TRACE_OFF without a trace path
    const char* stats_files;  // path list: one file for every card, or one per card; or null
    uint32_t pace_ppm;        // VKRSIM_PACE in millionths: wall time follows the modelled clock times it; 0 off
    FaultList faults;
} Settings;

// 0, or CARDSIM_STATUS_BAD_SETTING with its text kept for the status text.
CardStatus settings_read(Settings* pSettings);

// One setting: its variable, the reader that takes it from the environment
// into the settings (leaving the default when it is not set), and what it
// means.  The table is the list of settings: a VKRSIM_ variable it does not
// name is refused, and the readers run in its order.
typedef struct SettingDef {
    const char* name;
    CardStatus (*read)(const struct SettingDef* pDef, Settings* pSettings);
    uint64_t max;         // the largest value of a numeric setting
    size_t field;         // offset in Settings of the field a shared reader fills (a uint32_t, or a path)
    const char* meaning;
} SettingDef;

// What follows the '@' of a fault entry.
enum FaultArgs : uint8_t {
    FAULT_ARGS_NONE,           // nothing: open
    FAULT_ARGS_CALL_OPTIONAL,  // nothing or @N, a call number from 1: cardinfo, cardinfo@N
    FAULT_ARGS_CALL,           // @N, N from 1: kill@N, interrupt@N
    FAULT_ARGS_ADDRESS,        // @ADDR inside the flash: busy@ADDR
    FAULT_ARGS_ADDRESS_VALUE,  // @ADDR=V, V a 16-bit word: erase@ADDR=STATUS
    FAULT_ARGS_RECORD,         // @LOC=START:SIZE, any numbers: blockrecord
    FAULT_ARGS_CFI_BLOCK,      // @SIZE, a block size the CFI table can give: cfiblock
};

// One kind of fault: its keyword, the arguments it takes, the shape of its
// entry as the refusal of a malformed one shows it, and what it does.
typedef struct FaultDef {
    const char* keyword;
    FaultKind kind;
    FaultArgs args;
    const char* shape;
    const char* meaning;
} FaultDef;

// The tables themselves, for the checks of their documentation; *pCount
// gets the number of entries.
const SettingDef* settings_table(uint32_t* pCount);
const FaultDef* faults_table(uint32_t* pCount);

// The backing file of card `index` in the path list: its first character,
// with its length in *pLength; null when the card has no entry or an empty
// one (its flash then lives in memory).
const char* settings_flash_file(const Settings* pSettings, uint32_t index, size_t* pLength);
// The same for the device state files of VKRSIM_STATE.
const char* settings_state_file(const Settings* pSettings, uint32_t index, size_t* pLength);

// The stats file of card `index`: the one entry of VKRSIM_STATS when it
// has one (every card writes it), else the card's own entry; null when
// there is none or it is empty.
const char* settings_stats_file(const Settings* pSettings, uint32_t index, size_t* pLength);

// Keeps only the faults that apply to card `index`: those given for every
// card and those given for it.
void faults_keep_card(FaultList* pFaults, uint32_t index);

// Faults injected so far in this process, by every card and operation.
extern uint64_t faults_injected_total;

// True if the fault list holds a fault of `kind` that fires on call number
// `call` (counted from 1).
bool faults_fire_on_call(const FaultList* pFaults, FaultKind kind, uint64_t call);

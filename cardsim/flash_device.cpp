// The simulated flash device: a 16-bit parallel NOR flash with up to four
// erase-block regions (uniform blocks, or parameter blocks at the bottom or
// the top; see geometry.h), driven by the CFI Intel/Sharp command set.
// Where the data sheets of that command set differ or say nothing, the
// device takes the stricter reading, so that a tool that passes here does
// not rely on leniency.
//
// Models:
//  - read array (0xFF), read status (0x70), clear status (0x50, which keeps
//    only bit 7), read identifier (0x90), CFI query (0x98), block unlock and
//    lock (0x60 then 0xD0 or 0x01), block erase (0x20 then 0xD0) and
//    buffered program (0xE8, count N-1 with N at most 512, N data words
//    inside one 1 KiB window of one block, 0xD0);
//  - in every mode but read array, identifier and query, a read at any
//    address returns the status; the identifier and query modes last until
//    another command (0xFF back to the array);
//  - programming ANDs the words into the array; erase and program take effect
//    on their confirm and then keep the device busy: for VKRSIM_ERASE_US per
//    block and VKRSIM_PROGRAM_US per full buffer on the modelled clock, or
//    for VKRSIM_BUSY_POLLS status reads (see busy_now);
//  - while busy, status reads show 0x00 and every write but 0x70 is refused:
//    not carried out, and counted as misuse.  Suspend is not modelled, so
//    0xB0 is refused too;
//  - every block locked at power-up; 0xA2 for an erase and 0x92 for a program
//    of a locked block; 0xB0, a command-sequence error counted as misuse, for
//    a wrong confirm, a count above 511, a count word or confirm outside the
//    block of the 0xE8, or an unknown command; 0x90 and misuse for a data
//    word outside the buffer window or the block.  A broken-off buffered
//    program aborts its write buffer: nothing of it is programmed.  Error
//    bits stay until 0x50, and while bit 4 or 5 is set a new 0xE8 or 0x20 is
//    refused (the status keeps its error, and the refusal is misuse);
//  - a backing file that could not be written: the erase or program that
//    found it, and every later one, ends with its error bit;
//  - injected faults: an erase or program ending with a chosen status, a
//    block that never becomes ready, bits stuck at 0 in array reads, a CFI
//    table with another block size;
//  - a CFI table that names another primary command set (VKRSIM_CFI_COMMAND_SET),
//    while the commands stay those of the Intel/Sharp set.
// Leaves out:
//  - suspend and resume, protection registers, lock-down, word program
//    (0x40/0x10), Vpp, partitions and read-while-write;
//  - addresses at or beyond the flash size reach no memory: array reads there
//    return 0xFFFF, and a lock, erase or program of a block there is a
//    command-sequence error.  Smaller flashes therefore do not wrap.
#include "cardsim/flash_device.h"

#include <stdlib.h>
#include <string.h>

static_assert(SETTINGS_MIN_BLOCK_SIZE >= 2 * sizeof(FlashState::buffer),
              "a write-buffer window must lie inside one block");

#define FLASH_CMD_MASK          0x00FFu  // commands come from the low byte of the word
#define FLASH_SR_BUSY           0x0000u  // what a status read shows while busy
#define FLASH_ERASED_WORD       0xFFFFu  // array reads beyond the flash
#define FLASH_CFI_VCC_2V7       0x27u    // the supply range a 3 V part gives
#define FLASH_CFI_VCC_3V6       0x36u
#define FLASH_CFI_BUFFER_LOG2   10u      // the 1 KiB write buffer
#define FLASH_CFI_MAX_TWICE     1u       // maxima of 2^1 times the typical time

static uint32_t block_of(const FlashModel* pDevice, uint32_t address)
{
    return geometry_block_index(&pDevice->geometry, address);
}

static bool block_exists(const FlashModel* pDevice, uint32_t block)
{
    return block < pDevice->block_count;
}

// The fault of `kind` aimed at `block`, or null.
static const Fault* find_block_fault(const FlashModel* pDevice, FaultKind kind, uint32_t block)
{
    for (uint32_t i = 0; i < pDevice->faults->count; i++) {
        const Fault* fault = &pDevice->faults->items[i];
        if (fault->kind == kind && block_of(pDevice, (uint32_t)fault->where) == block) return fault;
    }
    return nullptr;
}

// ---- Busy periods ------------------------------------------------------

// After the confirm of an erase or a program: busy for `duration` on the
// clock, or for the set number of status reads.
static void start_operation(FlashModel* pDevice, uint64_t duration)
{
    FlashState* state = pDevice->state;
    state->busy = BUSY_OPERATION;
    state->busy_polls = pDevice->busy_setting;
    state->busy_left_ns = duration;
    state->mode = FLASH_MODE_READ_STATUS;
    pDevice->busy_start_ns = pDevice->now_ns;
    pDevice->busy_deadline_ns = pDevice->now_ns + duration;
}

// The busy time of an operation on the block: the setting's, or a slow
// fault's, which the CFI table does not show.
static uint64_t busy_time(const FlashModel* pDevice, uint32_t block, uint64_t setting_ns)
{
    const Fault* fault = find_block_fault(pDevice, FAULT_SLOW, block);
    if (!fault) return setting_ns;
    faults_injected_total++;
    return fault->value * 1000000u;
}

static void hang(FlashModel* pDevice)
{
    pDevice->state->busy = BUSY_HUNG;
    faults_injected_total++;
}

// The operation is over.  Where status reads ended it, the clock moves on
// to its deadline, so that the modelled time still holds the whole
// operation, as the polls of a real tool would have taken it.
static void end_busy(FlashModel* pDevice)
{
    pDevice->state->busy = BUSY_NONE;
    pDevice->state->busy_left_ns = 0;
    if (pDevice->now_ns < pDevice->busy_deadline_ns) pDevice->now_ns = pDevice->busy_deadline_ns;
}

// True while an operation runs; ends it once it is over.  `status_read`:
// the caller is a read, which shows the status (and counts as a poll).
// The clock decides when it is the chosen rule and it runs; a clock that
// has not moved since the operation began (no bridge advancing it) falls
// back to counting status reads, so that no wait hangs.
static bool busy_now(FlashModel* pDevice, bool status_read)
{
    FlashState* state = pDevice->state;
    if (state->busy == BUSY_NONE) return false;
    if (state->busy == BUSY_HUNG) return true;
    if (pDevice->by_clock && pDevice->now_ns != pDevice->busy_start_ns) {
        if (pDevice->now_ns >= pDevice->busy_deadline_ns) {
            end_busy(pDevice);
            return false;
        }
        if (status_read) state->busy_left_ns = pDevice->busy_deadline_ns - pDevice->now_ns;
        return true;
    }
    if (state->busy_polls == 0) {
        end_busy(pDevice);
        return false;
    }
    if (status_read) state->busy_polls--;
    return true;
}

// ---- Sequences -----------------------------------------------------------

// The one exit for unexpected sequences: a command-sequence error, nothing
// changes, reads show the status, and the tool is told of its misuse.
static void fail_sequence(FlashModel* pDevice)
{
    pDevice->state->status |= FLASH_SR_SEQUENCE_ERROR;
    pDevice->state->mode = FLASH_MODE_READ_STATUS;
    pDevice->misuse++;
}

static void clear_buffer(FlashState* pState)
{
    pState->buffer_count = 0;
    pState->buffer_filled = 0;
    pState->buffer_window = 0;
    pState->buffer_outside = 0;
    pState->buffer_first = 0;
    memset(pState->buffer, 0xFF, sizeof pState->buffer);
}

// A buffered program broken off: its words are dropped unprogrammed.
static void abort_buffer(FlashModel* pDevice)
{
    clear_buffer(pDevice->state);
    fail_sequence(pDevice);
}

static bool has_write_errors(const FlashModel* pDevice)
{
    return (pDevice->state->status & FLASH_SR_SEQUENCE_ERROR) != 0;
}

static bool in_setup_block(const FlashModel* pDevice, uint32_t address)
{
    return block_of(pDevice, address) == block_of(pDevice, pDevice->state->setup_address);
}

static void set_lock(FlashModel* pDevice, uint32_t word)
{
    uint32_t block = block_of(pDevice, pDevice->state->setup_address);
    uint32_t command = word & FLASH_CMD_MASK;
    if (!block_exists(pDevice, block) || (command != FLASH_CMD_CONFIRM && command != FLASH_CMD_LOCK_BLOCK)) {
        fail_sequence(pDevice);
        return;
    }
    pDevice->locked[block] = command == FLASH_CMD_LOCK_BLOCK;
    pDevice->state->mode = FLASH_MODE_READ_STATUS;
}

static void erase_block(FlashModel* pDevice, uint32_t word)
{
    FlashState* state = pDevice->state;
    uint32_t block = block_of(pDevice, state->setup_address);
    if (!block_exists(pDevice, block) || (word & FLASH_CMD_MASK) != FLASH_CMD_CONFIRM) {
        fail_sequence(pDevice);
        return;
    }
    const uint64_t duration = busy_time(pDevice, block, pDevice->erase_ns);
    start_operation(pDevice, duration);
    pDevice->busy_erase_ns += duration;
    const Fault* fault;
    if (find_block_fault(pDevice, FAULT_BUSY, block)) {
        hang(pDevice);
    } else if (pDevice->locked[block]) {
        state->status |= FLASH_SR_ERASE_ERROR | FLASH_SR_LOCKED;
    } else if ((fault = find_block_fault(pDevice, FAULT_ERASE, block)) != nullptr) {
        state->status = (uint16_t)fault->value;
        faults_injected_total++;
    } else {
        FlashBlock erased;
        geometry_find_block(&pDevice->geometry, state->setup_address, &erased);
        if (pDevice->store.failed || !flash_store_erase(&pDevice->store, erased.start, erased.size)) {
            state->status |= FLASH_SR_ERASE_ERROR;
            return;
        }
        state->status |= FLASH_SR_READY;
        pDevice->erases++;
    }
}

static void open_buffer(FlashModel* pDevice, uint32_t address)
{
    uint32_t block = block_of(pDevice, address);
    if (!block_exists(pDevice, block)) {
        fail_sequence(pDevice);
        return;
    }
    clear_buffer(pDevice->state);
    pDevice->state->setup_address = address;
    pDevice->state->mode = FLASH_MODE_BUFFER_COUNT;
    if (find_block_fault(pDevice, FAULT_BUSY, block)) hang(pDevice);
}

static void take_buffer_count(FlashModel* pDevice, uint32_t address, uint32_t word)
{
    if (word >= FLASH_WRITE_BUFFER_WORDS || !in_setup_block(pDevice, address)) {
        abort_buffer(pDevice);
        return;
    }
    pDevice->state->buffer_count = word + 1;
    pDevice->state->mode = FLASH_MODE_BUFFER_DATA;
}

// A program fault inside the words the buffer covers, from its first data
// word on, or null.  The words of a buffered program follow each other, so
// the first address and the count tell which they are.
static const Fault* find_program_fault(const FlashModel* pDevice)
{
    const FlashState* state = pDevice->state;
    for (uint32_t i = 0; i < pDevice->faults->count; i++) {
        const Fault* fault = &pDevice->faults->items[i];
        uint32_t address = (uint32_t)fault->where & ~1u;
        if (fault->kind == FAULT_PROGRAM && address >= state->buffer_first &&
            address - state->buffer_first < 2 * state->buffer_count)
            return fault;
    }
    return nullptr;
}

static void commit_buffer(FlashModel* pDevice, uint32_t address, uint32_t word)
{
    FlashState* state = pDevice->state;
    if ((word & FLASH_CMD_MASK) != FLASH_CMD_CONFIRM || !in_setup_block(pDevice, address)) {
        abort_buffer(pDevice);
        return;
    }
    uint64_t duration = busy_time(pDevice, block_of(pDevice, state->setup_address),
                                  pDevice->program_ns * state->buffer_count / FLASH_WRITE_BUFFER_WORDS);
    start_operation(pDevice, duration);
    pDevice->busy_program_ns += duration;
    const Fault* fault;
    if (pDevice->locked[block_of(pDevice, state->setup_address)]) {
        state->status |= FLASH_SR_PROGRAM_ERROR | FLASH_SR_LOCKED;
    } else if (state->buffer_outside) {
        state->status |= FLASH_SR_PROGRAM_ERROR;
        pDevice->misuse++;
    } else if ((fault = find_program_fault(pDevice)) != nullptr) {
        state->status = (uint16_t)fault->value;
        faults_injected_total++;
    } else if (pDevice->store.failed) {
        state->status |= FLASH_SR_PROGRAM_ERROR;
    } else {
        // The whole window goes in and out: bytes of no word are 0xFF in
        // the buffer and leave the flash as it is.
        flash_store_program(&pDevice->store, state->buffer_window, state->buffer, sizeof state->buffer);
        bool written = flash_store_write_through(&pDevice->store, state->buffer_window, sizeof state->buffer);
        state->status |= written ? FLASH_SR_READY : FLASH_SR_PROGRAM_ERROR;
        pDevice->programs++;
    }
}

// A command word in a read mode.
static void run_command(FlashModel* pDevice, uint32_t address, uint32_t word)
{
    FlashState* state = pDevice->state;
    switch (word & FLASH_CMD_MASK) {
    case FLASH_CMD_READ_ARRAY:
        state->mode = FLASH_MODE_READ_ARRAY;
        break;
    case FLASH_CMD_READ_STATUS:
        state->mode = FLASH_MODE_READ_STATUS;
        break;
    case FLASH_CMD_READ_IDENTIFIER:
        state->mode = FLASH_MODE_READ_ID;
        break;
    case FLASH_CMD_CFI_QUERY:
        state->mode = FLASH_MODE_READ_CFI;
        break;
    case FLASH_CMD_CLEAR_STATUS:
        // Also drops any odd bits an injected status brought along.
        state->status &= FLASH_SR_READY;
        break;
    case FLASH_CMD_LOCK_SETUP:
        state->setup_address = address;
        state->mode = FLASH_MODE_LOCK_SETUP;
        break;
    case FLASH_CMD_ERASE_SETUP:
    case FLASH_CMD_BUFFERED_PROGRAM:
        if (has_write_errors(pDevice)) {
            state->mode = FLASH_MODE_READ_STATUS;
            pDevice->misuse++;
        } else if ((word & FLASH_CMD_MASK) == FLASH_CMD_ERASE_SETUP) {
            state->setup_address = address;
            state->mode = FLASH_MODE_ERASE_SETUP;
        } else {
            open_buffer(pDevice, address);
        }
        break;
    default:
        fail_sequence(pDevice);
        break;
    }
}

void flash_device_write_command(FlashModel* pDevice, uint32_t address, uint16_t word)
{
    FlashState* state = pDevice->state;
    address &= ~1u;
    if (busy_now(pDevice, false)) {
        if (state->busy == BUSY_HUNG) {
            // The hang of a busy fault ends with the tool's next write,
            // which is lost in it; no sequence could have done better, so
            // it is no misuse.  A write buffer never came.
            state->busy = BUSY_NONE;
            if (state->mode == FLASH_MODE_BUFFER_COUNT) state->mode = FLASH_MODE_READ_STATUS;
        } else if ((word & FLASH_CMD_MASK) == FLASH_CMD_READ_STATUS) {
            state->mode = FLASH_MODE_READ_STATUS;
        } else {
            pDevice->misuse++;
        }
        return;
    }
    switch (state->mode) {
    case FLASH_MODE_LOCK_SETUP:     set_lock(pDevice, word); break;
    case FLASH_MODE_ERASE_SETUP:    erase_block(pDevice, word); break;
    case FLASH_MODE_BUFFER_COUNT:   take_buffer_count(pDevice, address, word); break;
    case FLASH_MODE_BUFFER_DATA:    flash_device_take_word(pDevice, address, word); break;
    case FLASH_MODE_BUFFER_CONFIRM: commit_buffer(pDevice, address, word); break;
    default:                        run_command(pDevice, address, word); break;
    }
}

// ---- Reads -------------------------------------------------------------

static uint16_t read_identifier(const FlashModel* pDevice, uint32_t address)
{
    FlashBlock block;
    bool in_flash = geometry_find_block(&pDevice->geometry, address, &block);
    if (address >> 1 == FLASH_ID_MANUFACTURER_WORD) return pDevice->manufacturer;
    if (address >> 1 == FLASH_ID_DEVICE_WORD) return pDevice->device_code;
    // The protection register: its lock word (the factory half locked, the
    // user half open), then the factory number, lowest word first.
    if (address >> 1 == FLASH_ID_PROTECTION_LOCK_WORD) return FLASH_PROTECTION_LOCK_FACTORY;
    uint32_t unique_word = (address >> 1) - FLASH_ID_UNIQUE_NUMBER_WORD;
    if ((address >> 1) >= FLASH_ID_UNIQUE_NUMBER_WORD && unique_word < FLASH_ID_UNIQUE_NUMBER_WORDS)
        return (uint16_t)(pDevice->unique_number >> (16u * unique_word));
    if (in_flash && (address - block.start) >> 1 == FLASH_ID_LOCK_STATE_WORD)
        return pDevice->locked[block.index] ? FLASH_LOCK_STATE_LOCKED : 0;
    return 0;
}

static uint16_t read_query(const FlashModel* pDevice, uint32_t address)
{
    uint32_t offset = address >> 1;
    return offset < FLASH_CFI_TABLE_BYTES ? pDevice->cfi[offset] : 0;
}

static uint16_t apply_stuck_bits(const FlashModel* pDevice, uint32_t address, uint16_t word)
{
    for (uint32_t i = 0; i < pDevice->faults->count; i++) {
        const Fault* fault = &pDevice->faults->items[i];
        if (fault->kind == FAULT_STUCK && ((uint32_t)fault->where & ~1u) == address && (word & fault->value)) {
            word = (uint16_t)(word & ~fault->value);
            faults_injected_total++;
        }
    }
    return word;
}

uint16_t flash_device_read(FlashModel* pDevice, uint32_t address)
{
    FlashState* state = pDevice->state;
    address &= ~1u;
    if (state->mode == FLASH_MODE_READ_ARRAY) {
        if (address >= pDevice->store.size) return FLASH_ERASED_WORD;
        uint16_t word = flash_store_word(&pDevice->store, address);
        if (pDevice->stuck_faults) word = apply_stuck_bits(pDevice, address, word);
        return word;
    }
    if (busy_now(pDevice, true)) return FLASH_SR_BUSY;
    switch (state->mode) {
    case FLASH_MODE_READ_ID:      return read_identifier(pDevice, address);
    case FLASH_MODE_READ_CFI:     return read_query(pDevice, address);
    // After 0xE8, bit 7 says the write buffer is available.
    case FLASH_MODE_BUFFER_COUNT: return (uint16_t)(state->status | FLASH_SR_READY);
    default:                      return (uint16_t)state->status;
    }
}

// ---- Power ---------------------------------------------------------------

// n with 2^n nearest to value (value >= 1), on a log scale.
static uint8_t nearest_log2(uint64_t value)
{
    uint8_t n = 0;
    while (n < 63 && ((uint64_t)1 << (n + 1)) <= value) n++;
    // 2^n <= value < 2^(n+1): round up when value^2 >= 2^(2n+1).
    double v = (double)value, low = (double)((uint64_t)1 << n);
    return (uint8_t)(v * v >= 2.0 * low * low ? n + 1 : n);
}

static uint8_t ceiling_log2(uint64_t value)
{
    uint8_t n = 0;
    while (((uint64_t)1 << n) < value) n++;
    return n;
}

// The CFI query table of a x16 device of this command set: its size, its
// erase-block regions, the 1 KiB write buffer and the busy times.  The
// typical times are the powers of two nearest to the settings, the maximum
// ones twice those, so the modelled times never pass them.  Word program
// and chip erase are not modelled and show as not supported (0).  A
// cfiblock fault puts one region of uniform blocks of its size in place of
// the regions.
static void build_query_table(FlashModel* pDevice, const Settings* pSettings)
{
    uint8_t* cfi = pDevice->cfi;
    memset(cfi, 0, sizeof pDevice->cfi);
    FlashGeometry listed = pSettings->geometry;
    for (uint32_t i = 0; i < pSettings->faults.count; i++)
        if (pSettings->faults.items[i].kind == FAULT_CFI_BLOCK) {
            listed.region_count = 1;
            listed.regions[0].block_size = (uint32_t)pSettings->faults.items[i].where;
            listed.regions[0].blocks = pSettings->flash_size / listed.regions[0].block_size;
        }
    uint64_t program_us = pSettings->program_us ? pSettings->program_us : 1;
    uint64_t erase_ms = pSettings->erase_us / 1000u ? pSettings->erase_us / 1000u : 1;
    memcpy(cfi + FLASH_CFI_QRY, "QRY", 3);
    // The table may name another command set than the one the device
    // speaks, so that a tool's refusal of a set it does not speak can be
    // tested; the commands stay the Intel/Sharp ones whatever it says.
    cfi[FLASH_CFI_COMMAND_SET] = (uint8_t)pSettings->cfi_command_set;
    cfi[FLASH_CFI_COMMAND_SET + 1] = (uint8_t)(pSettings->cfi_command_set >> 8);
    cfi[FLASH_CFI_VCC_MIN] = FLASH_CFI_VCC_2V7;
    cfi[FLASH_CFI_VCC_MAX] = FLASH_CFI_VCC_3V6;
    cfi[FLASH_CFI_TYP_BUFFER_PROGRAM] = nearest_log2(program_us);
    cfi[FLASH_CFI_TYP_BLOCK_ERASE] = nearest_log2(erase_ms);
    cfi[FLASH_CFI_MAX_BUFFER_PROGRAM] = FLASH_CFI_MAX_TWICE;
    cfi[FLASH_CFI_MAX_BLOCK_ERASE] = FLASH_CFI_MAX_TWICE;
    cfi[FLASH_CFI_DEVICE_SIZE] = ceiling_log2(pSettings->flash_size);
    cfi[FLASH_CFI_INTERFACE] = (uint8_t)FLASH_CFI_INTERFACE_X16;
    cfi[FLASH_CFI_INTERFACE + 1] = (uint8_t)(FLASH_CFI_INTERFACE_X16 >> 8);
    cfi[FLASH_CFI_WRITE_BUFFER] = FLASH_CFI_BUFFER_LOG2;
    cfi[FLASH_CFI_REGION_COUNT] = (uint8_t)listed.region_count;
    for (uint32_t i = 0; i < listed.region_count; i++) {
        // Blocks minus one, then the block size in 256-byte units, each 16
        // bits with the low byte first.
        uint8_t* region = cfi + FLASH_CFI_REGION_INFO + i * FLASH_CFI_REGION_INFO_BYTES;
        uint32_t blocks = listed.regions[i].blocks;
        uint32_t units = listed.regions[i].block_size / 256u;
        region[0] = (uint8_t)(blocks - 1);
        region[1] = (uint8_t)((blocks - 1) >> 8);
        region[2] = (uint8_t)units;
        region[3] = (uint8_t)(units >> 8);
    }
}

CardStatus flash_device_power_up(FlashModel* pDevice, const Settings* pSettings, const char* path,
                                 size_t path_length, const char* state_path, size_t state_path_length,
                                 const FaultList* pFaults)
{
    memset(pDevice, 0, sizeof *pDevice);
    pDevice->faults = pFaults;
    pDevice->by_clock = pSettings->timing_set && !pSettings->busy_polls_set;
    pDevice->busy_setting = pSettings->busy_polls;
    pDevice->erase_ns = (uint64_t)pSettings->erase_us * 1000u;
    pDevice->program_ns = (uint64_t)pSettings->program_us * 1000u;
    pDevice->manufacturer = (uint16_t)pSettings->manufacturer;
    pDevice->device_code = (uint16_t)pSettings->device;
    build_query_table(pDevice, pSettings);
    pDevice->geometry = pSettings->geometry;
    pDevice->block_count = geometry_block_count(&pDevice->geometry);
    for (uint32_t i = 0; i < pFaults->count; i++) {
        if (pFaults->items[i].kind == FAULT_STUCK) pDevice->stuck_faults++;
        if (pFaults->items[i].kind == FAULT_WRITE_FAIL) pDevice->writes.fail_at = pFaults->items[i].where;
        // A slow block is slow on the clock: the fault hands the end of busy to it.
        if (pFaults->items[i].kind == FAULT_SLOW && !pSettings->busy_polls_set) pDevice->by_clock = true;
    }
    CardStatus status = device_state_open(&pDevice->persisted, &pDevice->geometry, pSettings->flash_size,
                                          state_path, state_path_length, &pDevice->writes);
    if (status) return status;
    pDevice->state = pDevice->persisted.state;
    pDevice->locked = pDevice->persisted.locked;
    // A device left busy by an earlier run goes on for the time it had
    // left at its last status read: the strict reading, as if this run
    // followed at once.
    pDevice->busy_deadline_ns = pDevice->state->busy_left_ns;
    status = flash_store_open(&pDevice->store, pSettings->flash_size, path, path_length, &pDevice->writes);
    if (status) {
        device_state_close(&pDevice->persisted);
        pDevice->state = nullptr;
    }
    return status;
}

void flash_device_power_down(FlashModel* pDevice)
{
    flash_store_close(&pDevice->store);
    device_state_close(&pDevice->persisted);
    pDevice->state = nullptr;
    pDevice->locked = nullptr;
}

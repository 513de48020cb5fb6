// The simulated flash device: a 16-bit parallel NOR flash with uniform
// blocks, driven by the CFI Intel/Sharp command set.
//
// Models:
//  - read array (0xFF), read status (0x70), clear status (0x50, which keeps
//    only bit 7), block unlock and lock (0x60 then 0xD0 or 0x01), block
//    erase (0x20 then 0xD0) and buffered program (0xE8, count N-1 with N at
//    most 512, N data words inside one 1 KiB window of one block, 0xD0);
//  - in every mode but read array, a read at any address returns the status;
//  - programming ANDs the words into the array; erase and program take effect
//    only on their confirm, after which the status shows busy (0x00) for a
//    set number of status reads before it shows the outcome;
//  - every block locked at power-up; 0xA2 for an erase and 0x92 for a program
//    of a locked block; 0xB0 for a wrong confirm, a count above 511 or an
//    unknown command; 0x90 for a data word outside the buffer window or the
//    block.  Error bits stay until 0x50, and while bit 4 or 5 is set a new
//    0xE8 or 0x20 is refused (the status keeps its error);
//  - injected faults: an erase or program ending with a chosen status, a
//    block that never becomes ready, bits stuck at 0 in array reads.
// Leaves out:
//  - timing: busy is counted in status reads, not in time;
//  - CFI query, identifier codes, suspend and resume, protection registers,
//    lock-down, word program (0x40/0x10), Vpp, and partitions;
//  - while busy a real device ignores commands; here a command written while
//    busy ends the busy state (the operation has already taken effect, or,
//    under a busy fault, never will) and is carried out;
//  - addresses at or beyond the flash size reach no memory: array reads there
//    return 0xFFFF, and a lock, erase or program of a block there is a
//    command-sequence error.  Smaller flashes therefore do not wrap.
#include "cardsim/flash_device.h"

#include <stdlib.h>
#include <string.h>

static_assert(SETTINGS_MIN_BLOCK_SIZE >= 2 * FLASH_BUFFER_WINDOW_BYTES,
              "a write-buffer window must lie inside one block");
static_assert(FLASH_BUFFER_WINDOW_BYTES == STORE_GRANULE_BYTES, "a committed window is programmed as one granule");

#define FLASH_CMD_MASK          0x00FFu  // commands come from the low byte of the word
#define FLASH_SR_SEQUENCE_ERROR (FLASH_SR_ERASE_ERROR | FLASH_SR_PROGRAM_ERROR)  // 0x30
#define FLASH_SR_BUSY           0x0000u  // what a status read shows while busy
#define FLASH_ERASED_WORD       0xFFFFu  // array reads beyond the flash

static uint32_t block_of(const FlashDevice* pDevice, uint32_t address)
{
    return address >> pDevice->block_shift;
}

static bool block_exists(const FlashDevice* pDevice, uint32_t block)
{
    return block < pDevice->block_count;
}

// The fault of `kind` aimed at `block`, or null.
static const Fault* find_block_fault(const FlashDevice* pDevice, FaultKind kind, uint32_t block)
{
    for (uint32_t i = 0; i < pDevice->faults->count; i++) {
        const Fault* fault = &pDevice->faults->items[i];
        if (fault->kind == kind && block_of(pDevice, (uint32_t)fault->where) == block) return fault;
    }
    return nullptr;
}

// The one exit for unexpected sequences: a command-sequence error, nothing
// changes, and reads show the status.
static void fail_sequence(FlashDevice* pDevice)
{
    pDevice->status |= FLASH_SR_SEQUENCE_ERROR;
    pDevice->mode = FLASH_MODE_READ_STATUS;
}

static bool has_write_errors(const FlashDevice* pDevice)
{
    return (pDevice->status & FLASH_SR_SEQUENCE_ERROR) != 0;
}

// After the confirm of an erase or a program: busy for the set number of
// status reads, then the outcome.
static void start_operation(FlashDevice* pDevice)
{
    pDevice->busy_polls = pDevice->busy_setting;
    pDevice->mode = FLASH_MODE_READ_STATUS;
}

static void set_lock(FlashDevice* pDevice, uint32_t word)
{
    uint32_t block = block_of(pDevice, pDevice->setup_address);
    uint32_t command = word & FLASH_CMD_MASK;
    if (!block_exists(pDevice, block) || (command != FLASH_CMD_CONFIRM && command != FLASH_CMD_LOCK_BLOCK)) {
        fail_sequence(pDevice);
        return;
    }
    pDevice->locked[block] = command == FLASH_CMD_LOCK_BLOCK;
    pDevice->mode = FLASH_MODE_READ_STATUS;
}

static void erase_block(FlashDevice* pDevice, uint32_t word)
{
    uint32_t block = block_of(pDevice, pDevice->setup_address);
    if (!block_exists(pDevice, block) || (word & FLASH_CMD_MASK) != FLASH_CMD_CONFIRM) {
        fail_sequence(pDevice);
        return;
    }
    start_operation(pDevice);
    const Fault* fault;
    if (find_block_fault(pDevice, FAULT_BUSY, block)) {
        pDevice->busy_forever = true;
        faults_injected_total++;
    } else if (pDevice->locked[block]) {
        pDevice->status |= FLASH_SR_ERASE_ERROR | FLASH_SR_LOCKED;
    } else if ((fault = find_block_fault(pDevice, FAULT_ERASE, block)) != nullptr) {
        pDevice->status = (uint16_t)fault->value;
        faults_injected_total++;
    } else {
        uint32_t size = 1u << pDevice->block_shift;
        flash_store_erase(&pDevice->store, block * size, size);
        pDevice->status |= FLASH_SR_READY;
        pDevice->erases++;
    }
}

static void open_buffer(FlashDevice* pDevice, uint32_t address)
{
    uint32_t block = block_of(pDevice, address);
    if (!block_exists(pDevice, block)) {
        fail_sequence(pDevice);
        return;
    }
    pDevice->setup_address = address;
    pDevice->mode = FLASH_MODE_BUFFER_COUNT;
    if (find_block_fault(pDevice, FAULT_BUSY, block)) {
        pDevice->busy_forever = true;
        faults_injected_total++;
    }
}

static void take_buffer_count(FlashDevice* pDevice, uint32_t word)
{
    if (word >= FLASH_WRITE_BUFFER_WORDS) {
        fail_sequence(pDevice);
        return;
    }
    pDevice->buffer_count = word + 1;
    pDevice->buffer_filled = 0;
    pDevice->buffer_outside = false;
    memset(pDevice->buffer_inverted, 0, sizeof pDevice->buffer_inverted);
    pDevice->mode = FLASH_MODE_BUFFER_DATA;
}

// A program fault whose address one of the buffered words covers, or null.
static const Fault* find_program_fault(const FlashDevice* pDevice)
{
    for (uint32_t i = 0; i < pDevice->faults->count; i++) {
        const Fault* fault = &pDevice->faults->items[i];
        if (fault->kind != FAULT_PROGRAM) continue;
        for (uint32_t w = 0; w < pDevice->buffer_count; w++)
            if (pDevice->buffer_address[w] == ((uint32_t)fault->where & ~1u)) return fault;
    }
    return nullptr;
}

// Writes the span of the committed words through to the backing file.
static void write_through_buffer(FlashDevice* pDevice)
{
    uint32_t low = pDevice->buffer_address[0];
    uint32_t high = low;
    for (uint32_t w = 0; w < pDevice->buffer_count; w++) {
        uint32_t address = pDevice->buffer_address[w];
        if (address < low) low = address;
        if (address > high) high = address;
    }
    flash_store_write_through(&pDevice->store, low, high + 2 - low);
}

static void commit_buffer(FlashDevice* pDevice, uint32_t word)
{
    if ((word & FLASH_CMD_MASK) != FLASH_CMD_CONFIRM) {
        fail_sequence(pDevice);
        return;
    }
    start_operation(pDevice);
    const Fault* fault;
    if (pDevice->locked[block_of(pDevice, pDevice->setup_address)]) {
        pDevice->status |= FLASH_SR_PROGRAM_ERROR | FLASH_SR_LOCKED;
    } else if (pDevice->buffer_outside) {
        pDevice->status |= FLASH_SR_PROGRAM_ERROR;
    } else if ((fault = find_program_fault(pDevice)) != nullptr) {
        pDevice->status = (uint16_t)fault->value;
        faults_injected_total++;
    } else {
        flash_store_program(&pDevice->store, pDevice->buffer_window, pDevice->buffer_inverted);
        if (pDevice->store.file) write_through_buffer(pDevice);
        pDevice->status |= FLASH_SR_READY;
        pDevice->programs++;
    }
}

// A command word in read-array or read-status mode.
static void run_command(FlashDevice* pDevice, uint32_t address, uint32_t word)
{
    switch (word & FLASH_CMD_MASK) {
    case FLASH_CMD_READ_ARRAY:
        pDevice->mode = FLASH_MODE_READ_ARRAY;
        break;
    case FLASH_CMD_READ_STATUS:
        pDevice->mode = FLASH_MODE_READ_STATUS;
        break;
    case FLASH_CMD_CLEAR_STATUS:
        // Also drops any odd bits an injected status brought along.
        pDevice->status &= FLASH_SR_READY;
        break;
    case FLASH_CMD_LOCK_SETUP:
        pDevice->setup_address = address;
        pDevice->mode = FLASH_MODE_LOCK_SETUP;
        break;
    case FLASH_CMD_ERASE_SETUP:
        if (has_write_errors(pDevice)) {
            pDevice->mode = FLASH_MODE_READ_STATUS;
            break;
        }
        pDevice->setup_address = address;
        pDevice->mode = FLASH_MODE_ERASE_SETUP;
        break;
    case FLASH_CMD_BUFFERED_PROGRAM:
        if (has_write_errors(pDevice)) {
            pDevice->mode = FLASH_MODE_READ_STATUS;
            break;
        }
        open_buffer(pDevice, address);
        break;
    default:
        fail_sequence(pDevice);
        break;
    }
}

void flash_device_write_command(FlashDevice* pDevice, uint32_t address, uint16_t word)
{
    address &= ~1u;
    if (pDevice->busy_polls || pDevice->busy_forever) {
        pDevice->busy_polls = 0;
        if (pDevice->busy_forever && pDevice->mode == FLASH_MODE_BUFFER_COUNT)
            pDevice->mode = FLASH_MODE_READ_STATUS;  // the write buffer never came
        pDevice->busy_forever = false;
    }
    switch (pDevice->mode) {
    case FLASH_MODE_LOCK_SETUP:     set_lock(pDevice, word); break;
    case FLASH_MODE_ERASE_SETUP:    erase_block(pDevice, word); break;
    case FLASH_MODE_BUFFER_COUNT:   take_buffer_count(pDevice, word); break;
    case FLASH_MODE_BUFFER_DATA:    flash_device_take_word(pDevice, address, word); break;
    case FLASH_MODE_BUFFER_CONFIRM: commit_buffer(pDevice, word); break;
    case FLASH_MODE_READ_ARRAY:
    case FLASH_MODE_READ_STATUS:    run_command(pDevice, address, word); break;
    }
}

static uint16_t read_status(FlashDevice* pDevice)
{
    if (pDevice->busy_forever) return FLASH_SR_BUSY;
    if (pDevice->busy_polls) {
        pDevice->busy_polls--;
        return FLASH_SR_BUSY;
    }
    // After 0xE8, bit 7 says the write buffer is available.
    if (pDevice->mode == FLASH_MODE_BUFFER_COUNT) return (uint16_t)(pDevice->status | FLASH_SR_READY);
    return pDevice->status;
}

static uint16_t apply_stuck_bits(const FlashDevice* pDevice, uint32_t address, uint16_t word)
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

uint16_t flash_device_read(FlashDevice* pDevice, uint32_t address)
{
    if (pDevice->mode != FLASH_MODE_READ_ARRAY) return read_status(pDevice);
    address &= ~1u;
    if (address >= pDevice->store.size) return FLASH_ERASED_WORD;
    uint16_t word = flash_store_word(&pDevice->store, address);
    if (pDevice->stuck_faults) word = apply_stuck_bits(pDevice, address, word);
    return word;
}

CardStatus flash_device_power_up(FlashDevice* pDevice, const Settings* pSettings, const char* path,
                                 size_t path_length, const FaultList* pFaults)
{
    memset(pDevice, 0, sizeof *pDevice);
    pDevice->mode = FLASH_MODE_READ_ARRAY;
    pDevice->status = FLASH_SR_READY;
    pDevice->busy_setting = pSettings->busy_polls;
    pDevice->faults = pFaults;
    while ((1u << pDevice->block_shift) < pSettings->block_size) pDevice->block_shift++;
    pDevice->block_count = pSettings->flash_size >> pDevice->block_shift;
    for (uint32_t i = 0; i < pFaults->count; i++)
        if (pFaults->items[i].kind == FAULT_STUCK) pDevice->stuck_faults++;
    pDevice->locked = (uint8_t*)malloc(pDevice->block_count);
    if (!pDevice->locked) return CARD_STATUS_NO_MEMORY;
    memset(pDevice->locked, 1, pDevice->block_count);
    CardStatus status = flash_store_open(&pDevice->store, pSettings->flash_size, path, path_length);
    if (status) {
        free(pDevice->locked);
        pDevice->locked = nullptr;
    }
    return status;
}

void flash_device_power_down(FlashDevice* pDevice)
{
    flash_store_close(&pDevice->store);
    free(pDevice->locked);
    pDevice->locked = nullptr;
}

// The device state in memory or in a mapped file: power-up contents,
// creation of a missing file, and the checks that refuse a file that is not
// a state of this card.
#include "cardsim/device_state.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cardsim/cardsim.h"
#include "cardsim/settings.h"
#include "cardsim/status_text.h"
#include "cardsim/whole_file.h"

static const char STATE_MAGIC[8] = {'V', 'K', 'R', 'S', 'T', 'A', 'T', '1'};

static_assert(sizeof(FlashState) % 8 == 0 && sizeof(FlashState) == 8 + 8 + 14 * 4 + 1024,
              "the state file has one layout on every platform");

static uint32_t state_bytes(uint32_t block_count)
{
    return (uint32_t)sizeof(FlashState) + block_count;
}

void device_state_power_up(FlashState* pState, uint8_t* pLocked, uint32_t block_count)
{
    uint32_t flash_size = pState->flash_size, block_size = pState->block_size;
    memset(pState, 0, sizeof *pState);
    memcpy(pState->magic, STATE_MAGIC, sizeof STATE_MAGIC);
    pState->file_bytes = state_bytes(block_count);
    pState->flash_size = flash_size;
    pState->block_size = block_size;
    pState->mode = FLASH_MODE_READ_ARRAY;
    pState->status = FLASH_SR_READY;
    pState->busy = BUSY_NONE;
    memset(pState->buffer, 0xFF, sizeof pState->buffer);
    memset(pLocked, 1, block_count);
}

// What is wrong with a state read from a file, or null if nothing is.
static const char* find_flaw(const FlashState* pState, const uint8_t* pLocked, uint32_t block_count,
                             uint32_t flash_size, uint32_t block_size)
{
    if (memcmp(pState->magic, STATE_MAGIC, sizeof STATE_MAGIC) != 0) return "no state header";
    if (pState->file_bytes != state_bytes(block_count) || pState->flash_size != flash_size ||
        pState->block_size != block_size)
        return "the flash geometry differs";
    if (pState->mode >= FLASH_MODE_COUNT) return "unknown command mode";
    if (pState->status > 0xFFFF) return "status above 0xffff";
    if (pState->busy > BUSY_HUNG || pState->busy_left_ns > STATE_MAX_BUSY_NS ||
        pState->busy_polls > SETTINGS_MAX_BUSY_POLLS ||
        (pState->busy != BUSY_NONE && pState->mode == FLASH_MODE_READ_ARRAY))
        return "impossible busy period";
    if (pState->buffer_count > FLASH_WRITE_BUFFER_WORDS || pState->buffer_filled > pState->buffer_count ||
        pState->buffer_outside > 1 || (pState->buffer_window & FLASH_BUFFER_WINDOW) != 0 ||
        (pState->buffer_filled && (pState->buffer_first & ~FLASH_BUFFER_WINDOW) != pState->buffer_window))
        return "impossible write buffer";
    // Before its count word a buffer holds no words; at its confirm it holds
    // all of them, at least one.
    if ((pState->mode == FLASH_MODE_BUFFER_COUNT && pState->buffer_filled != 0) ||
        (pState->mode == FLASH_MODE_BUFFER_DATA && pState->buffer_filled == pState->buffer_count) ||
        (pState->mode == FLASH_MODE_BUFFER_CONFIRM &&
         (pState->buffer_filled != pState->buffer_count || pState->buffer_count == 0)))
        return "write buffer and mode disagree";
    // A buffered program in progress names a block of this flash, and its
    // words lie in that block unless they are marked as outside it: the
    // commit programs them without looking again.
    bool buffering = pState->mode == FLASH_MODE_BUFFER_COUNT || pState->mode == FLASH_MODE_BUFFER_DATA ||
                     pState->mode == FLASH_MODE_BUFFER_CONFIRM;
    if (buffering && (pState->setup_address >= flash_size ||
                      (pState->buffer_filled && !pState->buffer_outside &&
                       pState->buffer_window / block_size != pState->setup_address / block_size)))
        return "write buffer outside its block";
    for (uint32_t i = 0; i < block_count; i++)
        if (pLocked[i] > 1) return "lock byte neither 0 nor 1";
    return nullptr;
}

static CardStatus open_in_memory(DeviceState* pState, uint32_t flash_size, uint32_t block_size)
{
    pState->state = (FlashState*)malloc(state_bytes(pState->block_count));
    if (!pState->state) return CARD_STATUS_NO_MEMORY;
    pState->locked = (uint8_t*)(pState->state + 1);
    pState->state->flash_size = flash_size;
    pState->state->block_size = block_size;
    device_state_power_up(pState->state, pState->locked, pState->block_count);
    return 0;
}

static CardStatus open_file(DeviceState* pState, uint32_t flash_size, uint32_t block_size, const char* path,
                            FileWrites* pWrites)
{
    if (!platform_map_file(path, &pState->mapping) && errno == ENOENT) {
        CardStatus status = open_in_memory(pState, flash_size, block_size);
        if (!status)
            status = whole_file_create("VKRSIM_STATE", path, (const uint8_t*)pState->state, 0,
                                       state_bytes(pState->block_count), pWrites);
        free(pState->state);
        pState->state = nullptr;
        if (status) return status;
        platform_map_file(path, &pState->mapping);
    }
    if (!pState->mapping.address)
        return status_fail(CARDSIM_STATUS_BACKING_FILE, "VKRSIM_STATE file %s could not be opened: %s", path,
                           errno == EINVAL ? "it is empty" : strerror(errno));
    const char* flaw = "it is shorter than a state";
    if (pState->mapping.size >= sizeof(FlashState)) {
        pState->state = (FlashState*)pState->mapping.address;
        pState->locked = (uint8_t*)(pState->state + 1);
        flaw = pState->mapping.size != state_bytes(pState->block_count)
                   ? "the flash geometry differs"
                   : find_flaw(pState->state, pState->locked, pState->block_count, flash_size, block_size);
    }
    if (flaw)
        return status_fail(CARDSIM_STATUS_BACKING_FILE, "VKRSIM_STATE file %s is not a device state of this card: %s",
                           path, flaw);
    return 0;
}

CardStatus device_state_open(DeviceState* pState, uint32_t flash_size, uint32_t block_size, const char* path,
                             size_t path_length, FileWrites* pWrites)
{
    memset(pState, 0, sizeof *pState);
    pState->block_count = flash_size / block_size;
    if (!path || path_length == 0) return open_in_memory(pState, flash_size, block_size);
    char* name = (char*)malloc(path_length + 1);
    if (!name) return CARD_STATUS_NO_MEMORY;
    memcpy(name, path, path_length);
    name[path_length] = '\0';
    CardStatus status = open_file(pState, flash_size, block_size, name, pWrites);
    free(name);
    if (status) device_state_close(pState);
    return status;
}

void device_state_close(DeviceState* pState)
{
    if (pState->mapping.address) {
        platform_unmap_file(&pState->mapping);
    } else {
        free(pState->state);
    }
    memset(pState, 0, sizeof *pState);
}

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

// Keeps one block of bytes, a FlashState header followed directly by one lock byte per block,
// either on the heap or as a mapped file. device_state_open records the geometry, flash size and
// block count first, because every size and check below is worked out from them. A missing file is
// built in memory by power_up, written out whole and then mapped, so it passes through the same
// checks as a file from an earlier run. device_state_close releases either form, and pointers
// taken from state or locked end with it.
static const char STATE_MAGIC[8] = {'V', 'K', 'R', 'S', 'T', 'A', 'T', '2'};
// The layout before erase-block regions: one block size where the regions
// are now.  Refused with a text of its own.
static const char STATE_MAGIC_UNIFORM[8] = {'V', 'K', 'R', 'S', 'T', 'A', 'T', '1'};

// The right-hand sum counts every field, so any padding the compiler put in would make the sizes
// differ. A new field has to be added to the sum as well.
static_assert(sizeof(FlashState) % 8 == 0 &&
                  sizeof(FlashState) == 8 + 8 + 13 * 4 + sizeof(FlashGeometry) + 2 * FLASH_WRITE_BUFFER_WORDS,
              "the state file has one layout on every platform, with no padding");

static uint32_t state_bytes(uint32_t block_count)
{
    return (uint32_t)sizeof(FlashState) + block_count;
}

static void power_up(const DeviceState* pState)
{
    FlashState* state = pState->state;
    // malloc leaves its bytes undefined. This and the lock bytes below set all of them, so nothing
    // undefined reaches a created file.
    memset(state, 0, sizeof *state);
    memcpy(state->magic, STATE_MAGIC, sizeof STATE_MAGIC);
    state->file_bytes = state_bytes(pState->block_count);
    state->flash_size = pState->flash_size;
    state->geometry = *pState->geometry;
    state->mode = FLASH_MODE_READ_ARRAY;
    state->status = FLASH_SR_READY;
    state->busy = BUSY_NONE;
    // Programming ANDs the buffer into the flash, so 0xFF changes nothing where zeros would clear
    // the bits.
    memset(state->buffer, 0xFF, sizeof state->buffer);
    memset(pState->locked, 1, pState->block_count);
}

// What is wrong with the state read from a file, or null if nothing is.
static const char* find_flaw(const DeviceState* pState)
{
    // The caller has matched the file's size to state_bytes first; without that, the lock byte
    // loop could read past the mapping.
    const FlashState* state = pState->state;
    const FlashGeometry* geometry = pState->geometry;
    uint32_t flash_size = pState->flash_size;
    if (memcmp(state->magic, STATE_MAGIC, sizeof STATE_MAGIC) != 0) return "no state header";
    if (state->file_bytes != state_bytes(pState->block_count) || state->flash_size != flash_size ||
        memcmp(&state->geometry, geometry, sizeof *geometry) != 0)
        return "the flash geometry differs";
    if (state->mode >= FLASH_MODE_COUNT) return "unknown command mode";
    if (state->status > 0xFFFF) return "status above 0xffff";
    // Array reads never ask busy_now, and starting an operation leaves read-array mode, so the
    // device itself never stores the two together.
    if (state->busy > BUSY_HUNG || state->busy_left_ns > STATE_MAX_BUSY_NS ||
        state->busy_polls > SETTINGS_MAX_BUSY_POLLS ||
        (state->busy != BUSY_NONE && state->mode == FLASH_MODE_READ_ARRAY))
        return "impossible busy period";
    // The window is the first word's address with its low ten bits cleared: a first word at
    // 0x12346 needs the window 0x12000.
    if (state->buffer_count > FLASH_WRITE_BUFFER_WORDS || state->buffer_filled > state->buffer_count ||
        state->buffer_outside > 1 || (state->buffer_window & FLASH_BUFFER_WINDOW) != 0 ||
        (state->buffer_filled && (state->buffer_first & ~FLASH_BUFFER_WINDOW) != state->buffer_window))
        return "impossible write buffer";
    // Before its count word a buffer holds no words; at its confirm it holds
    // all of them, at least one.
    if ((state->mode == FLASH_MODE_BUFFER_COUNT && state->buffer_filled != 0) ||
        (state->mode == FLASH_MODE_BUFFER_DATA && state->buffer_filled == state->buffer_count) ||
        (state->mode == FLASH_MODE_BUFFER_CONFIRM &&
         (state->buffer_filled != state->buffer_count || state->buffer_count == 0)))
        return "write buffer and mode disagree";
    // A buffered program in progress names a block of this flash, and its
    // words lie in that block unless they are marked as outside it: the
    // commit programs them without looking again.
    bool buffering = state->mode == FLASH_MODE_BUFFER_COUNT || state->mode == FLASH_MODE_BUFFER_DATA ||
                     state->mode == FLASH_MODE_BUFFER_CONFIRM;
    // commit_buffer indexes the lock bytes by the block of setup_address with no check of its own,
    // whereas lock and erase test theirs. Words marked as outside need no block check, as their
    // commit programs nothing.
    if (buffering && (state->setup_address >= flash_size ||
                      (state->buffer_filled && !state->buffer_outside &&
                       geometry_block_index(geometry, state->buffer_window) !=
                           geometry_block_index(geometry, state->setup_address))))
        return "write buffer outside its block";
    for (uint32_t i = 0; i < pState->block_count; i++)
        if (pState->locked[i] > 1) return "lock byte neither 0 nor 1";
    return nullptr;
}

static CardStatus open_in_memory(DeviceState* pState)
{
    pState->state = (FlashState*)malloc(state_bytes(pState->block_count));
    if (!pState->state) return CARD_STATUS_NO_MEMORY;
    // One allocation holds both parts, so freeing state frees the lock bytes too.
    pState->locked = (uint8_t*)(pState->state + 1);
    power_up(pState);
    return 0;
}

static CardStatus open_file(DeviceState* pState, const char* path, FileWrites* pWrites)
{
    // Only a missing file is created; other failures keep their errno for the message below.
    if (!platform_map_file(path, &pState->mapping) && errno == ENOENT) {
        CardStatus status = open_in_memory(pState);
        if (!status)
            status = whole_file_create("VKRSIM_STATE", path, (const uint8_t*)pState->state, 0,
                                       state_bytes(pState->block_count), pWrites);
        free(pState->state);
        // device_state_close frees state when there is no mapping, so a pointer left here would be
        // freed twice.
        pState->state = nullptr;
        if (status) return status;
        // The result shows in mapping.address, tested next.
        platform_map_file(path, &pState->mapping);
    }
    if (!pState->mapping.address)
        return status_fail(CARDSIM_STATUS_BACKING_FILE, "VKRSIM_STATE file %s could not be opened: %s", path,
                           errno == EINVAL ? "it is empty" : strerror(errno));
    const char* flaw = "it is shorter than a state";
    // Tested before the size, so an older file gets its own text whatever its length from eight
    // bytes up.
    if (pState->mapping.size >= sizeof STATE_MAGIC_UNIFORM &&
        memcmp(pState->mapping.address, STATE_MAGIC_UNIFORM, sizeof STATE_MAGIC_UNIFORM) == 0) {
        flaw = "it has the older layout without erase-block regions, which is not read";
    } else if (pState->mapping.size >= sizeof(FlashState)) {
        pState->state = (FlashState*)pState->mapping.address;
        pState->locked = (uint8_t*)(pState->state + 1);
        flaw = pState->mapping.size != state_bytes(pState->block_count) ? "the flash geometry differs"
                                                                         : find_flaw(pState);
    }
    if (flaw)
        return status_fail(CARDSIM_STATUS_BACKING_FILE, "VKRSIM_STATE file %s is not a device state of this card: %s",
                           path, flaw);
    return 0;
}

CardStatus device_state_open(DeviceState* pState, const FlashGeometry* pGeometry, uint32_t flash_size,
                             const char* path, size_t path_length, FileWrites* pWrites)
{
    memset(pState, 0, sizeof *pState);
    pState->geometry = pGeometry;
    pState->flash_size = flash_size;
    pState->block_count = geometry_block_count(pGeometry);
    if (!path || path_length == 0) return open_in_memory(pState);
    // The path comes with a length and need not end in a null byte: five characters take six bytes
    // here.
    char* name = (char*)malloc(path_length + 1);
    if (!name) return CARD_STATUS_NO_MEMORY;
    memcpy(name, path, path_length);
    name[path_length] = '\0';
    CardStatus status = open_file(pState, name, pWrites);
    free(name);
    // A refused file is still mapped at this point, and this unmaps it.
    if (status) device_state_close(pState);
    return status;
}

void device_state_close(DeviceState* pState)
{
    // With a mapping, state points into it and must not go to free. Without one, state is a heap
    // block or null, which free accepts.
    if (pState->mapping.address) {
        platform_unmap_file(&pState->mapping);
    } else {
        free(pState->state);
    }
    // Clearing the fields makes a second close harmless.
    memset(pState, 0, sizeof *pState);
}

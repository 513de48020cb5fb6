// The seven card-library operations of the simulated card, the stats file
// written at close, and the inspection API of cardsim.h.
//
// A handle is the card index plus one.  Each CARDLIB_Open is a power-up of
// its card: settings are read from the environment then, the flash device
// is reset and the contents come from the backing file or start erased.
// A card cannot be opened twice at once (CARDSIM_STATUS_CARD_OPEN).
#include <errno.h>
#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cardsim/card.h"
#include "cardsim/cardsim.h"
#include "cardsim/settings.h"
#include "cardsim/status_text.h"
#include "cardsim/test_hooks.h"

// Answers each card-library call from a table of heap-allocated cards, one slot per card index. An
// open builds a card from freshly read settings and fills the slot only once power-up has
// succeeded; a close empties the slot and frees the card. In between, flash traffic goes through
// the mapped window, while the calls here mostly report what the card, its checker and its device
// have kept. The open, close and call counts belong to the process and outlast the cards. Nothing
// here takes a lock, so callers must not overlap calls from several threads.
static Card* open_cards[SETTINGS_MAX_CARDS];
static uint64_t open_count = 0;
static uint64_t close_count = 0;
static uint64_t cardinfo_calls = 0;   // call numbers of the @N faults, counted across the process
static uint64_t blockinfo_calls = 0;
static CardsimCloseHook close_hook = nullptr;

// Returns null for handle 0, for one past the table and for an empty slot. A closed card's handle
// is therefore refused, until the same index is opened again and the same number becomes valid.
static Card* find_card(CardHandle handle)
{
    if (handle == 0 || handle > SETTINGS_MAX_CARDS) return nullptr;
    return open_cards[handle - 1];
}

// A card whose backing file failed a write no longer has its flash in the
// file: its queries fail from then on, so that no pass of a run can end
// as if it had worked.
static bool file_failed(const Card* pCard)
{
    return pCard->device.store.failed;
}

// For the fault kinds that are not counted per call. It passes 0, which the counted kinds do not
// use: their counters are incremented before use and so start at 1.
static bool has_fault(const FaultList* pFaults, FaultKind kind)
{
    return faults_fire_on_call(pFaults, kind, 0);
}

static CardStatus inject_fault(void)
{
    faults_injected_total++;
    return CARDSIM_STATUS_FAULT;
}

// The text is given by pointer and length, so the terminator is added here. Returns null when out
// of memory; the caller owns the copy.
static char* copy_text(const char* text, size_t length)
{
    char* copy = (char*)malloc(length + 1);
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Also runs on a card whose power-up stopped half way. The card must not be in open_cards when
// this is called, or a later look-up would return freed memory.
static void free_card(Card* pCard)
{
    flash_device_power_down(&pCard->device);
    trace_close(&pCard->trace);
    free(pCard->stats_path);
    free(pCard);
}

// Fills a new card from the settings and powers it up.
static CardStatus power_up_card(Card* pCard, uint32_t index, const Settings* pSettings)
{
    pCard->index = index;
    pCard->model = pSettings->models[index];
    pCard->flash_size = pSettings->flash_size;
    size_t i = 0;
    // Widens the name one character at a time; the array beyond it is still zero from calloc.
    for (; pSettings->flash_name[i]; i++) pCard->flash_name[i] = (wchar_t)pSettings->flash_name[i];
    pCard->flash_name[i] = L'\0';
    pCard->faults = pSettings->faults;
    size_t stats_length = 0;
    const char* stats = settings_stats_file(pSettings, index, &stats_length);
    // Without a stats file stats_path stays null, and the close then writes none.
    if (stats && !(pCard->stats_path = copy_text(stats, stats_length))) return CARD_STATUS_NO_MEMORY;
    if (!trace_open(&pCard->trace, pSettings->trace_path, pSettings->trace_level, index))
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_TRACE file %s could not be opened for writing",
                           pSettings->trace_path);
    // Needs the trace opened above, as bridge.h requires.
    bridge_power_up(pCard, pSettings);
    size_t path_length = 0, state_length = 0;
    const char* path = settings_flash_file(pSettings, index, &path_length);
    const char* state = settings_state_file(pSettings, index, &state_length);
    // The device gets the card's own copy of the faults, because the Settings are a local of
    // CARDLIB_Open and are gone once it returns.
    CardStatus status =
        flash_device_power_up(&pCard->device, pSettings, path, path_length, state, state_length, &pCard->faults);
    // Set after the power-up call, so that nothing the call does to the device can overwrite it.
    pCard->device.unique_number = pSettings->flash_uids[index];
    return status;
}

CardStatus CARDLIB_Open(uint32_t index, CardHandle* pHandle)
{
    if (!pHandle) return CARDSIM_STATUS_BAD_ARGUMENT;
    *pHandle = 0;
    Settings settings;
    CardStatus status = settings_read(&settings);
    if (status) return status;
    if (index >= settings.cards) return CARDSIM_STATUS_NO_SUCH_CARD;
    if (open_cards[index]) return CARDSIM_STATUS_CARD_OPEN;
    // Narrows the list before its first use, and the card later copies this narrowed list.
    faults_keep_card(&settings.faults, index);
    if (has_fault(&settings.faults, FAULT_OPEN)) return inject_fault();

    // Must be zeroed: power_up_card can fail before the trace or the device is set up, and
    // free_card then passes them on as they are.
    Card* card = (Card*)calloc(1, sizeof(Card));
    if (!card) return CARD_STATUS_NO_MEMORY;
    status = power_up_card(card, index, &settings);
    if (status) {
        free_card(card);
        return status;
    }
    open_cards[index] = card;
    open_count++;
    *pHandle = index + 1;
    return 0;
}

CardStatus CARDLIB_GetCardInfo(CardHandle handle, CardInfo* pInfo)
{
    Card* card = find_card(handle);
    if (!card) return CARDSIM_STATUS_BAD_HANDLE;
    if (file_failed(card)) return CARDSIM_STATUS_BACKING_FILE;
    if (!pInfo) return CARDSIM_STATUS_BAD_ARGUMENT;
    // The call number rises only for calls that passed the checks above, and it is shared by all
    // cards: one call on each of two cards takes numbers 1 and 2.
    if (faults_fire_on_call(&card->faults, FAULT_CARDINFO, ++cardinfo_calls)) return inject_fault();
    memset(pInfo, 0, sizeof *pInfo);
    pInfo->model = (int32_t)card->model;
    return 0;
}

// Maps only the whole window from offset 0. The address points into the card itself, so it dies
// with CARDLIB_Close, and the accessors turn it back into the Card pointer.
CardStatus CARDLIB_MapWindow(CardHandle handle, uint32_t window, uint64_t offset, uint64_t length,
                             void** ppAddress)
{
    Card* card = find_card(handle);
    if (!card) return CARDSIM_STATUS_BAD_HANDLE;
    if (!ppAddress || window != WINDOW_INDEX || offset != 0 || length != WINDOW_BYTES)
        return CARDSIM_STATUS_BAD_ARGUMENT;
    if (has_fault(&card->faults, FAULT_MAP)) return inject_fault();
    *ppAddress = card->window;
    return 0;
}

CardStatus CARDLIB_GetFlashInfoW(CardHandle handle, uint32_t device, FlashInfo* pInfo)
{
    Card* card = find_card(handle);
    if (!card) return CARDSIM_STATUS_BAD_HANDLE;
    if (file_failed(card)) return CARDSIM_STATUS_BACKING_FILE;
    if (!pInfo || device != 0) return CARDSIM_STATUS_BAD_ARGUMENT;
    if (has_fault(&card->faults, FAULT_FLASHINFO)) return inject_fault();
    memset(pInfo, 0, sizeof *pInfo);
    // Copies the full array, terminator and zero tail included, so flash_name must be at least as
    // large as the name field in FlashInfo.
    memcpy(pInfo->name, card->flash_name, sizeof pInfo->name);
    pInfo->size = card->flash_size;
    return 0;
}

CardStatus CARDLIB_GetFlashBlockInfo(CardHandle handle, uint32_t device, uint64_t location, FlashBlockInfo* pInfo)
{
    Card* card = find_card(handle);
    if (!card) return CARDSIM_STATUS_BAD_HANDLE;
    if (file_failed(card)) return CARDSIM_STATUS_BACKING_FILE;
    if (!pInfo || device != 0) return CARDSIM_STATUS_BAD_ARGUMENT;
    if (faults_fire_on_call(&card->faults, FAULT_BLOCKINFO, ++blockinfo_calls)) return inject_fault();
    memset(pInfo, 0, sizeof *pInfo);
    // A block-record fault makes the call succeed with the fault's own start and size. It needs an
    // exact match of the location and is tried before the range check, so it can also answer for a
    // location beyond the flash. The first match wins, and the total is raised here because
    // inject_fault would return an error.
    for (uint32_t i = 0; i < card->faults.count; i++) {
        const Fault* fault = &card->faults.items[i];
        if (fault->kind == FAULT_BLOCKRECORD && fault->where == location) {
            pInfo->start = fault->value;
            pInfo->size = fault->size;
            faults_injected_total++;
            return 0;
        }
    }
    FlashBlock block;
    // The 64-bit comparison must come before the cast: 0x100000000 would otherwise narrow to 0 and
    // find the first block.
    if (location >= card->flash_size || !geometry_find_block(&card->device.geometry, (uint32_t)location, &block))
        return CARDSIM_STATUS_OUT_OF_RANGE;
    pInfo->start = block.start;
    pInfo->size = block.size;
    return 0;
}

// Everything a card and the process have counted, each count taken from
// where it is kept, for the inspection API and the stats file alike.
static void collect_counters(Card* pCard, CardsimCounters* pCounters)
{
    // Access time is added to the clock lazily, so without this modelled_ns would lack the
    // accesses since the last sync.
    bridge_sync_clock(pCard);
    memset(pCounters, 0, sizeof *pCounters);
    pCounters->accesses = card_accesses(pCard);
    pCounters->reads = pCard->reads;
    pCounters->writes = pCard->writes;
    pCounters->write_cycles = pCard->write_cycles;
    pCounters->read_cycles = pCard->read_cycles;
    pCounters->violations = pCard->checker.violations;
    pCounters->erases = pCard->device.erases;
    pCounters->programs = pCard->device.programs;
    pCounters->misuse = pCard->device.misuse;
    pCounters->modelled_ns = pCard->device.now_ns;
    pCounters->busy_erase_ns = pCard->device.busy_erase_ns;
    pCounters->busy_program_ns = pCard->device.busy_program_ns;
    pCounters->file_errors = pCard->device.writes.failures;
    pCounters->faults_injected = faults_injected_total;
    pCounters->opens = open_count;
    pCounters->closes = close_count;
}

// One line of the stats file: its name, the counter it shows, and the
// divisor that turns the counter into the line's unit.
typedef struct StatDef {
    const char* name;
    size_t counter;    // offset in CardsimCounters
    uint64_t divisor;
} StatDef;

// Each counter named here must be a uint64_t, since write_stats copies that many bytes from the
// offset.
#define COUNTER(member) offsetof(CardsimCounters, member)

// The stats file's lines, in this order.
static const StatDef STATS[] = {
    {"accesses", COUNTER(accesses), 1},
    {"reads", COUNTER(reads), 1},
    {"writes", COUNTER(writes), 1},
    {"write_cycles", COUNTER(write_cycles), 1},
    {"read_cycles", COUNTER(read_cycles), 1},
    {"violations", COUNTER(violations), 1},
    {"erases", COUNTER(erases), 1},
    {"programs", COUNTER(programs), 1},
    {"misuse", COUNTER(misuse), 1},
    {"modelled_us", COUNTER(modelled_ns), 1000},
    {"busy_erase_us", COUNTER(busy_erase_ns), 1000},
    {"busy_program_us", COUNTER(busy_program_ns), 1000},
    {"file_errors", COUNTER(file_errors), 1},
    {"faults_injected", COUNTER(faults_injected), 1},
    {"opens", COUNTER(opens), 1},
    {"closes", COUNTER(closes), 1},
};

static void write_stats(Card* pCard)
{
    FILE* file = fopen(pCard->stats_path, "w");
    if (!file) {
        fprintf(stderr, "vkrsim: VKRSIM_STATS file %s could not be written: %s\n", pCard->stats_path,
                strerror(errno));
        return;
    }
    CardsimCounters counters;
    collect_counters(pCard, &counters);
    for (const StatDef& stat : STATS) {
        uint64_t value;
        memcpy(&value, (const char*)&counters + stat.counter, sizeof value);
        // The division drops the remainder: 2500 ns is written as 2 us.
        fprintf(file, "%s %" PRIu64 "\n", stat.name, value / stat.divisor);
    }
    // Read before fclose, after which the stream may no longer be used. errno is then cleared, so
    // that a stale value is not reported; if an earlier write failed but fclose succeeds, the
    // message falls back to EIO.
    bool failed = ferror(file) != 0;
    errno = 0;
    if (fclose(file) != 0 || failed)
        fprintf(stderr, "vkrsim: VKRSIM_STATS file %s could not be written: %s\n", pCard->stats_path,
                strerror(errno ? errno : EIO));
}

void CARDLIB_Close(CardHandle handle)
{
    Card* card = find_card(handle);
    if (!card) return;
    // Runs while the card is still in its slot, so the hook can query it through its handle, and
    // before this close is counted. The hook must not close the card itself, as it is used below.
    if (close_hook) close_hook(card->index);
    // Counted before the stats are written, so the file's closes line includes this one.
    close_count++;
    // Done here as well as in collect_counters, so that the device powers down with a current
    // clock even when there is no stats file.
    bridge_sync_clock(card);
    if (card->stats_path) write_stats(card);
    open_cards[handle - 1] = nullptr;
    free_card(card);
}

// ---- Inspection API ----------------------------------------------------

CardStatus cardsim_get_counters(CardHandle handle, CardsimCounters* pCounters)
{
    Card* card = find_card(handle);
    if (!card) return CARDSIM_STATUS_BAD_HANDLE;
    if (!pCounters) return CARDSIM_STATUS_BAD_ARGUMENT;
    collect_counters(card, pCounters);
    return 0;
}

CardStatus cardsim_advance_clock(CardHandle handle, uint64_t ns)
{
    Card* card = find_card(handle);
    if (!card) return CARDSIM_STATUS_BAD_HANDLE;
    bridge_sync_clock(card);
    card->device.now_ns += ns;
    return 0;
}

// The text lies inside the card, so the pointer is valid only until the card is closed.
const char* cardsim_first_violation(CardHandle handle)
{
    const Card* card = find_card(handle);
    return card ? card->checker.first_violation : "";
}

CardStatus cardsim_peek_flash(CardHandle handle, uint32_t address, uint8_t* pBytes, uint32_t count)
{
    const Card* card = find_card(handle);
    if (!card) return CARDSIM_STATUS_BAD_HANDLE;
    // Subtracting instead of adding avoids a 32-bit wrap. With a size of 0x1000 and address 0xF00,
    // a count of 0x100 passes and 0x101 does not.
    if (!pBytes || address > card->flash_size || count > card->flash_size - address)
        return CARDSIM_STATUS_OUT_OF_RANGE;
    // Reads the store directly rather than through the window, so the access and cycle counts stay
    // as they are.
    flash_store_read(&card->device.store, address, pBytes, count);
    return 0;
}

// One hook serves all cards; a new one replaces the last, and null turns it off.
void cardsim_set_close_hook(CardsimCloseHook hook) { close_hook = hook; }

// These totals need no handle, so they can still be read after the last card is closed.
uint64_t cardsim_faults_injected(void) { return faults_injected_total; }
uint64_t cardsim_opens(void) { return open_count; }
uint64_t cardsim_closes(void) { return close_count; }
uint64_t cardsim_cardinfo_calls(void) { return cardinfo_calls; }
uint64_t cardsim_blockinfo_calls(void) { return blockinfo_calls; }

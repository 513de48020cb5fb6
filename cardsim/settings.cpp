// Reading the simulated card's settings from the environment.  Every value
// is checked in full: a number is decimal or 0x-hexadecimal, with no sign,
// no trailing text and no overflow; a value out of range, an unknown fault
// kind, or a VKRSIM_ variable that is no setting at all is refused with a
// text that names the variable and the fault.  Nothing is silently ignored.
// SETTINGS and FAULTS below are the one list of each: name, reader or
// shape, and meaning.
#include "cardsim/settings.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "cardsim/cardsim.h"
#include "cardsim/platform.h"
#include "cardsim/status_text.h"

#define SETTINGS_PREFIX "VKRSIM_"

uint64_t faults_injected_total = 0;

// Parses text[0..length) as a whole number; false if it is none or overflows.
static bool parse_number(const char* text, size_t length, uint64_t* pValue)
{
    uint64_t value = 0;
    unsigned base = 10;
    size_t i = 0;
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i == length) return false;
    for (; i < length; i++) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = (unsigned)(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = (unsigned)(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = (unsigned)(c - 'A' + 10);
        else return false;
        if (value > (UINT64_MAX - digit) / base) return false;
        value = value * base + digit;
    }
    *pValue = value;
    return true;
}

// Reads a numeric setting into *pValue (left as is when the variable is
// not set); refuses values that are no number or lie above `max`.
static CardStatus read_number(const char* name, uint64_t max, uint32_t* pValue)
{
    const char* text = getenv(name);
    if (!text) return 0;
    uint64_t value;
    if (!parse_number(text, strlen(text), &value))
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is not a number: %s", name, text);
    if (value > max)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is more than 0x%llx: %s", name,
                           (unsigned long long)max, text);
    *pValue = (uint32_t)value;
    return 0;
}

// The field of Settings that a shared reader fills for its setting.
static uint32_t* number_field(const SettingDef* pDef, Settings* pSettings)
{
    return (uint32_t*)((char*)pSettings + pDef->field);
}

static const char** text_field(const SettingDef* pDef, Settings* pSettings)
{
    return (const char**)((char*)pSettings + pDef->field);
}

// ---- Readers -------------------------------------------------------------

// A number from 0 to the setting's maximum.
static CardStatus read_plain_number(const SettingDef* pDef, Settings* pSettings)
{
    return read_number(pDef->name, pDef->max, number_field(pDef, pSettings));
}

// A modelled time; setting any of them hands the end of busy to the clock.
static CardStatus read_time(const SettingDef* pDef, Settings* pSettings)
{
    if (getenv(pDef->name)) pSettings->timing_set = true;
    return read_plain_number(pDef, pSettings);
}

static CardStatus read_busy_polls(const SettingDef* pDef, Settings* pSettings)
{
    if (getenv(pDef->name)) pSettings->busy_polls_set = true;
    return read_plain_number(pDef, pSettings);
}

static CardStatus read_cards(const SettingDef* pDef, Settings* pSettings)
{
    CardStatus status = read_plain_number(pDef, pSettings);
    if (!status && pSettings->cards == 0)
        status = status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is 0: %s", pDef->name, getenv(pDef->name));
    return status;
}

// Raw (the default), cycles or commands, for the trace file of
// VKRSIM_TRACE, which is read before.
static CardStatus read_trace_level(const SettingDef* pDef, Settings* pSettings)
{
    static const struct {
        const char* name;
        TraceLevel level;
    } LEVELS[] = {{"raw", TRACE_RAW}, {"cycles", TRACE_CYCLES}, {"commands", TRACE_COMMANDS}};
    const char* text = getenv(pDef->name);
    pSettings->trace_level = pSettings->trace_path ? TRACE_RAW : TRACE_OFF;
    if (!text) return 0;
    if (!pSettings->trace_path)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is set without VKRSIM_TRACE: %s", pDef->name, text);
    for (const auto& known : LEVELS)
        if (strcmp(text, known.name) == 0) {
            pSettings->trace_level = known.level;
            return 0;
        }
    return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is not raw, cycles or commands: %s", pDef->name, text);
}

// Counts the entries of a list; an empty text is one empty entry.
static uint32_t count_entries(const char* text, char separator)
{
    uint32_t count = 1;
    for (; *text; text++)
        if (*text == separator) count++;
    return count;
}

// A per-card list: one number for every card, or one per card, each at
// most max; values[] gets an entry for every card.
static CardStatus read_card_list(const SettingDef* pDef, const Settings* pSettings, uint64_t max,
                                 uint64_t values[SETTINGS_MAX_CARDS])
{
    const char* text = getenv(pDef->name);
    uint32_t entries = 0;
    for (const char* entry = text;; entries++) {
        const char* end = strchr(entry, ',');
        size_t length = end ? (size_t)(end - entry) : strlen(entry);
        uint64_t value;
        if (!parse_number(entry, length, &value))
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is not a number or a list of numbers: %s",
                               pDef->name, text);
        if (value > max)
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is more than 0x%llx: %s", pDef->name,
                               (unsigned long long)max, text);
        if (entries < SETTINGS_MAX_CARDS) values[entries] = value;
        if (!end) break;
        entry = end + 1;
    }
    entries++;
    if (entries != 1 && entries != pSettings->cards)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s has %u entries for VKRSIM_CARDS=%u: %s", pDef->name,
                           (unsigned)entries, (unsigned)pSettings->cards, text);
    if (entries == 1)
        for (uint32_t i = 1; i < SETTINGS_MAX_CARDS; i++) values[i] = values[0];
    return 0;
}

// One model code for every card, or one per card.
static CardStatus read_models(const SettingDef* pDef, Settings* pSettings)
{
    for (uint32_t i = 0; i < SETTINGS_MAX_CARDS; i++) pSettings->models[i] = SETTINGS_DEFAULT_MODEL;
    if (!getenv(pDef->name)) return 0;
    uint64_t values[SETTINGS_MAX_CARDS];
    CardStatus status = read_card_list(pDef, pSettings, UINT32_MAX, values);
    if (status) return status;
    for (uint32_t i = 0; i < SETTINGS_MAX_CARDS; i++) pSettings->models[i] = (uint32_t)values[i];
    return 0;
}

// The flash's factory number of every card, or one per card; without the
// setting each card has its own.
static CardStatus read_flash_uids(const SettingDef* pDef, Settings* pSettings)
{
    for (uint32_t i = 0; i < SETTINGS_MAX_CARDS; i++) pSettings->flash_uids[i] = SETTINGS_DEFAULT_FLASH_UID + i;
    if (!getenv(pDef->name)) return 0;
    return read_card_list(pDef, pSettings, UINT64_MAX, pSettings->flash_uids);
}

// An erase block is a power of two of 2 KiB or more.
static bool is_block_size(uint64_t size)
{
    return size >= SETTINGS_MIN_BLOCK_SIZE && (size & (size - 1)) == 0;
}

static CardStatus read_block_size(const SettingDef* pDef, Settings* pSettings)
{
    CardStatus status = read_plain_number(pDef, pSettings);
    if (status) return status;
    if (!is_block_size(pSettings->block_size))
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is not a power of two of %u or more: %s", pDef->name,
                           (unsigned)SETTINGS_MIN_BLOCK_SIZE, getenv(pDef->name));
    return 0;
}

// COUNTxSIZE[,COUNTxSIZE...]: the regions from address 0 upwards.  The
// count may be hexadecimal too, so the 'x' between the two numbers is the
// first one after the count's own "0x".
static CardStatus read_erase_regions(const SettingDef* pDef, Settings* pSettings)
{
    const char* text = getenv(pDef->name);
    if (!text) return 0;
    if (getenv("VKRSIM_BLOCK_SIZE"))
        return status_fail(CARDSIM_STATUS_BAD_SETTING,
                           "%s is set beside VKRSIM_BLOCK_SIZE, its one-region shorthand: %s", pDef->name, text);
    FlashGeometry* geometry = &pSettings->geometry;
    for (const char* entry = text;;) {
        const char* end = strchr(entry, ',');
        size_t length = end ? (size_t)(end - entry) : strlen(entry);
        size_t skip = length > 2 && entry[0] == '0' && (entry[1] == 'x' || entry[1] == 'X') ? 2 : 0;
        const char* times = (const char*)memchr(entry + skip, 'x', length - skip);
        uint64_t count, size;
        if (!times || !parse_number(entry, (size_t)(times - entry), &count) ||
            !parse_number(times + 1, (size_t)(entry + length - times - 1), &size))
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is not a list of COUNTxSIZE regions: %s", pDef->name,
                               text);
        if (geometry->region_count == GEOMETRY_MAX_REGIONS)
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s has more than %u regions: %s", pDef->name,
                               (unsigned)GEOMETRY_MAX_REGIONS, text);
        if (count == 0)
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s has a region of no blocks: %s", pDef->name, text);
        if (!is_block_size(size))
            return status_fail(CARDSIM_STATUS_BAD_SETTING,
                               "%s has a block size that is not a power of two of %u or more: %s", pDef->name,
                               (unsigned)SETTINGS_MIN_BLOCK_SIZE, text);
        // Counts and sizes beyond the largest flash are kept at one more
        // than it: the regions then add up to more than any flash, and
        // nothing overflows on the way.
        uint64_t limit = (uint64_t)SETTINGS_MAX_FLASH_SIZE + 1;
        EraseRegion* region = &geometry->regions[geometry->region_count++];
        region->blocks = (uint32_t)(count < limit ? count : limit);
        region->block_size = (uint32_t)(size < limit ? size : limit);
        if (!end) return 0;
        entry = end + 1;
    }
}

// The flash size, and the blocks laid over it: the regions, which must add
// up to it, or else a whole number of VKRSIM_BLOCK_SIZE.
static CardStatus read_flash_size(const SettingDef* pDef, Settings* pSettings)
{
    CardStatus status = read_plain_number(pDef, pSettings);
    if (status) return status;
    uint32_t flash_size = pSettings->flash_size;
    FlashGeometry* geometry = &pSettings->geometry;
    if (geometry->region_count > 0) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < geometry->region_count; i++)
            total += (uint64_t)geometry->regions[i].blocks * geometry->regions[i].block_size;
        if (total != flash_size)
            return status_fail(CARDSIM_STATUS_BAD_SETTING,
                               "VKRSIM_ERASE_REGIONS does not add up to the flash size 0x%lx: %s",
                               (unsigned long)flash_size, getenv("VKRSIM_ERASE_REGIONS"));
        return 0;
    }
    if (flash_size == 0 || flash_size % pSettings->block_size != 0)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is not a non-zero multiple of the block size 0x%lx: %s",
                           pDef->name, (unsigned long)pSettings->block_size,
                           getenv(pDef->name) ? getenv(pDef->name) : "(default)");
    geometry->region_count = 1;
    geometry->regions[0].blocks = flash_size / pSettings->block_size;
    geometry->regions[0].block_size = pSettings->block_size;
    return 0;
}

static CardStatus read_flash_name(const SettingDef* pDef, Settings* pSettings)
{
    const char* text = getenv(pDef->name);
    if (!text) return 0;
    if (strlen(text) > FLASH_INFO_NAME_CHARS - 1)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is longer than %u characters: %s", pDef->name,
                           (unsigned)(FLASH_INFO_NAME_CHARS - 1), text);
    for (const char* c = text; *c; c++)
        if ((unsigned char)*c < 0x20 || (unsigned char)*c > 0x7E)
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is not printable ASCII text: %s", pDef->name, text);
    pSettings->flash_name = text;
    return 0;
}

// A path: an empty text names no file and is refused.
static CardStatus read_path(const SettingDef* pDef, Settings* pSettings)
{
    const char* text = getenv(pDef->name);
    if (text && !*text) return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is empty", pDef->name);
    *text_field(pDef, pSettings) = text;
    return 0;
}

// A path list with at most one entry per card.
static CardStatus read_path_list(const SettingDef* pDef, Settings* pSettings)
{
    const char* text = getenv(pDef->name);
    if (text && count_entries(text, CARDSIM_PATH_LIST_SEPARATOR) > pSettings->cards)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s has more entries than VKRSIM_CARDS=%u: %s", pDef->name,
                           (unsigned)pSettings->cards, text);
    *text_field(pDef, pSettings) = text;
    return 0;
}

// A factor as a decimal number, D or D.DDDDDD, kept in millionths: the
// wall time of the modelled clock.  0 is off.
static CardStatus read_pace(const SettingDef* pDef, Settings* pSettings)
{
    const char* text = getenv(pDef->name);
    if (!text) return 0;
    const char* point = strchr(text, '.');
    size_t whole_length = point ? (size_t)(point - text) : strlen(text);
    size_t fraction_length = point ? strlen(point + 1) : 0;
    uint64_t whole = 0, fraction = 0;
    bool digits_only = true;
    for (size_t i = 0; i < whole_length; i++) digits_only = digits_only && text[i] >= '0' && text[i] <= '9';
    for (size_t i = 0; point && i < fraction_length; i++)
        digits_only = digits_only && point[1 + i] >= '0' && point[1 + i] <= '9';
    bool well_formed = digits_only && whole_length > 0 && (!point || (fraction_length > 0 && fraction_length <= 6)) &&
                       parse_number(text, whole_length, &whole) &&
                       (!point || parse_number(point + 1, fraction_length, &fraction));
    if (!well_formed)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is not a decimal factor such as 0.05: %s", pDef->name,
                           text);
    if (whole > pDef->max || (whole == pDef->max && fraction != 0))
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is more than %u: %s", pDef->name, (unsigned)pDef->max,
                           text);
    for (size_t i = fraction_length; i < 6; i++) fraction *= 10;
    pSettings->pace_ppm = (uint32_t)(whole * SETTINGS_PACE_ONE + fraction);
    return 0;
}

// The stats files: one path for every card, or a path list with one per
// card; an empty text names no file and is refused.
static CardStatus read_stats_files(const SettingDef* pDef, Settings* pSettings)
{
    const char* text = getenv(pDef->name);
    if (text && !*text) return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is empty", pDef->name);
    return read_path_list(pDef, pSettings);
}

// ---- Faults ----------------------------------------------------------------

static const FaultDef FAULTS[] = {
    {"open", FAULT_OPEN, FAULT_ARGS_NONE, "open", "CARDLIB_Open fails"},
    {"cardinfo", FAULT_CARDINFO, FAULT_ARGS_CALL_OPTIONAL, "cardinfo or cardinfo@N",
     "every CARDLIB_GetCardInfo fails, or only call N of the process"},
    {"map", FAULT_MAP, FAULT_ARGS_NONE, "map", "CARDLIB_MapWindow fails"},
    {"flashinfo", FAULT_FLASHINFO, FAULT_ARGS_NONE, "flashinfo", "CARDLIB_GetFlashInfoW fails"},
    {"blockinfo", FAULT_BLOCKINFO, FAULT_ARGS_CALL_OPTIONAL, "blockinfo or blockinfo@N",
     "every CARDLIB_GetFlashBlockInfo fails, or only call N of the process"},
    {"blockrecord", FAULT_BLOCKRECORD, FAULT_ARGS_RECORD, "blockrecord@LOC=START:SIZE",
     "the block query for exactly LOC answers that record"},
    {"erase", FAULT_ERASE, FAULT_ARGS_ADDRESS_VALUE, "erase@ADDR=STATUS",
     "erasing the block holding ADDR ends with STATUS and changes nothing"},
    {"program", FAULT_PROGRAM, FAULT_ARGS_ADDRESS_VALUE, "program@ADDR=STATUS",
     "a buffered program covering ADDR ends with STATUS and programs nothing"},
    {"busy", FAULT_BUSY, FAULT_ARGS_ADDRESS, "busy@ADDR",
     "the block holding ADDR never becomes ready after an erase or 0xE8"},
    {"stuck", FAULT_STUCK, FAULT_ARGS_ADDRESS_VALUE, "stuck@ADDR=MASK",
     "array reads of the word at ADDR read the bits of MASK as 0"},
    {"kill", FAULT_KILL, FAULT_ARGS_CALL, "kill@N", "the process ends at once at window access N of the open"},
    {"interrupt", FAULT_INTERRUPT, FAULT_ARGS_CALL, "interrupt@N",
     "the process gets an interruption request right after window access N of the open"},
    {"cfiblock", FAULT_CFI_BLOCK, FAULT_ARGS_CFI_BLOCK, "cfiblock@SIZE",
     "the CFI query table lists one region of uniform blocks of SIZE bytes, whatever the regions are"},
    {"writefail", FAULT_WRITE_FAIL, FAULT_ARGS_CALL, "writefail@N",
     "file write N of the open, to a backing or state file, fails"},
    {"slow", FAULT_SLOW, FAULT_ARGS_ADDRESS_VALUE, "slow@ADDR=MS",
     "an erase or buffered program of the block holding ADDR keeps the device busy for MS ms on the clock"},
};

static const FaultDef* find_fault(const char* keyword, size_t length)
{
    for (const FaultDef& def : FAULTS)
        if (strlen(def.keyword) == length && memcmp(def.keyword, keyword, length) == 0) return &def;
    return nullptr;
}

// The arguments after '@' of an entry in text[0..length): false if they do
// not have the form of `def`.
static bool parse_fault_args(const FaultDef* pDef, const char* text, size_t length, Fault* pFault)
{
    const char* end = text + length;
    const char* at = (const char*)memchr(text, '@', length);
    const char* args = at ? at + 1 : end;
    size_t args_length = (size_t)(end - args);
    switch (pDef->args) {
    case FAULT_ARGS_NONE:
        return !at;
    case FAULT_ARGS_CALL_OPTIONAL:
    case FAULT_ARGS_CALL:
        if (!at) return pDef->args == FAULT_ARGS_CALL_OPTIONAL;
        return parse_number(args, args_length, &pFault->where) && pFault->where != 0;
    default:
        break;
    }
    const char* equals = (const char*)memchr(args, '=', args_length);
    const char* colon = equals ? (const char*)memchr(equals, ':', (size_t)(end - equals)) : nullptr;
    const char* where_end = equals ? equals : end;
    const char* value_end = colon ? colon : end;
    bool wants_value = pDef->args == FAULT_ARGS_ADDRESS_VALUE || pDef->args == FAULT_ARGS_RECORD;
    bool wants_size = pDef->args == FAULT_ARGS_RECORD;
    bool well_formed = at && parse_number(args, (size_t)(where_end - args), &pFault->where) &&
                       (equals != nullptr) == wants_value && (colon != nullptr) == wants_size;
    if (well_formed && wants_value)
        well_formed = parse_number(equals + 1, (size_t)(value_end - equals - 1), &pFault->value);
    if (well_formed && wants_size)
        well_formed = parse_number(colon + 1, (size_t)(end - colon - 1), &pFault->size);
    return well_formed;
}

// One fault entry, text[0..length): keyword, then "@" and its arguments.
static CardStatus parse_fault(const Settings* pSettings, const char* text, size_t length, Fault* pFault)
{
    const char* at = (const char*)memchr(text, '@', length);
    const FaultDef* def = find_fault(text, at ? (size_t)(at - text) : length);
    int shown = (int)length;
    if (!def)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS has an unknown fault kind: %.*s", shown, text);

    memset(pFault, 0, sizeof *pFault);
    pFault->kind = def->kind;
    if (!parse_fault_args(def, text, length, pFault))
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS entry is not of the form %s: %.*s",
                           def->shape, shown, text);
    bool addressed = def->args == FAULT_ARGS_ADDRESS || def->args == FAULT_ARGS_ADDRESS_VALUE;
    if (addressed && pFault->where >= pSettings->flash_size)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS entry has an address outside the flash: %.*s",
                           shown, text);
    if (addressed && pFault->value > 0xFFFF)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS entry has a value above 0xffff: %.*s", shown,
                           text);
    uint64_t size = pFault->where;
    if (def->args == FAULT_ARGS_CFI_BLOCK &&
        (size < SETTINGS_MIN_CFI_BLOCK || size > SETTINGS_MAX_CFI_BLOCK || (size & (size - 1)) != 0 ||
         pSettings->flash_size % size != 0 || pSettings->flash_size / size > 0x10000u))
        return status_fail(CARDSIM_STATUS_BAD_SETTING,
                           "VKRSIM_FAULTS entry has a block size that is no power of two from 0x%x to 0x%x "
                           "dividing the flash into at most 65536 blocks: %.*s",
                           (unsigned)SETTINGS_MIN_CFI_BLOCK, (unsigned)SETTINGS_MAX_CFI_BLOCK, shown, text);
    return 0;
}

static CardStatus read_faults(const SettingDef* pDef, Settings* pSettings)
{
    const char* text = getenv(pDef->name);
    pSettings->faults.count = 0;
    if (!text || !*text) return 0;
    const char* entry = text;
    for (;;) {
        const char* end = strchr(entry, ',');
        size_t length = end ? (size_t)(end - entry) : strlen(entry);
        if (pSettings->faults.count == SETTINGS_MAX_FAULTS)
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s has more than %u faults: %s", pDef->name,
                               (unsigned)SETTINGS_MAX_FAULTS, text);
        // "N:" before an entry gives it to card N alone.
        uint32_t card = FAULT_EVERY_CARD;
        const char* colon = (const char*)memchr(entry, ':', length);
        const char* at = (const char*)memchr(entry, '@', length);
        if (colon && (!at || colon < at)) {
            uint64_t number;
            if (!parse_number(entry, (size_t)(colon - entry), &number) || number >= pSettings->cards)
                return status_fail(CARDSIM_STATUS_BAD_SETTING,
                                   "VKRSIM_FAULTS entry names no card below VKRSIM_CARDS=%u: %.*s",
                                   (unsigned)pSettings->cards, (int)length, entry);
            card = (uint32_t)number;
            length -= (size_t)(colon + 1 - entry);
            entry = colon + 1;
        }
        Fault* fault = &pSettings->faults.items[pSettings->faults.count];
        CardStatus status = parse_fault(pSettings, entry, length, fault);
        if (status) return status;
        fault->card = card;
        pSettings->faults.count++;
        if (!end) return 0;
        entry = end + 1;
    }
}

// ---- The settings ----------------------------------------------------------

#define FIELD(member) offsetof(Settings, member)

// In the order they are read: a reader may use the settings above it.
static const SettingDef SETTINGS[] = {
    {"VKRSIM_CARDS", read_cards, SETTINGS_MAX_CARDS, FIELD(cards), "number of cards, 1 to 16"},
    {"VKRSIM_MODEL", read_models, 0, 0, "model code of every card, or a comma-separated list of one per card"},
    {"VKRSIM_BLOCK_SIZE", read_block_size, UINT32_MAX, FIELD(block_size),
     "size of every block, a power of two of 2048 or more: the one-region shorthand"},
    {"VKRSIM_ERASE_REGIONS", read_erase_regions, 0, 0,
     "erase-block regions from address 0 upwards, COUNTxSIZE[,COUNTxSIZE...], at most four"},
    {"VKRSIM_FLASH_SIZE", read_flash_size, SETTINGS_MAX_FLASH_SIZE, FIELD(flash_size),
     "flash size in bytes: a whole number of blocks, or the sum of the regions"},
    {"VKRSIM_FLASH_NAME", read_flash_name, 0, 0, "flash type text, printable ASCII"},
    {"VKRSIM_BUILD_DATE", read_plain_number, UINT32_MAX, FIELD(build_date), "value of the BUILD_DATE register"},
    {"VKRSIM_BUILD_TIME", read_plain_number, UINT32_MAX, FIELD(build_time), "value of the BUILD_TIME register"},
    {"VKRSIM_READ_NS", read_time, SETTINGS_MAX_ACCESS_NS, FIELD(read_ns), "modelled time of a window read, in ns"},
    {"VKRSIM_WRITE_NS", read_time, SETTINGS_MAX_ACCESS_NS, FIELD(write_ns), "modelled time of a window write, in ns"},
    {"VKRSIM_ERASE_US", read_time, SETTINGS_MAX_ERASE_US, FIELD(erase_us), "busy time of a block erase, in us"},
    {"VKRSIM_PROGRAM_US", read_time, SETTINGS_MAX_PROGRAM_US, FIELD(program_us),
     "busy time of a full buffered program, in us"},
    {"VKRSIM_BUSY_POLLS", read_busy_polls, SETTINGS_MAX_BUSY_POLLS, FIELD(busy_polls),
     "status reads that show busy after an erase or program; when set, they end busy"},
    {"VKRSIM_MANUFACTURER", read_plain_number, 0xFFFF, FIELD(manufacturer), "manufacturer code of read identifier"},
    {"VKRSIM_DEVICE", read_plain_number, 0xFFFF, FIELD(device), "device code of read identifier"},
    {"VKRSIM_CFI_COMMAND_SET", read_plain_number, 0xFFFF, FIELD(cfi_command_set),
     "primary command set that the CFI table reports"},
    {"VKRSIM_FLASH_UID", read_flash_uids, 0, 0,
     "factory number of the flash (64 bits, read identifier words 0x81-0x84) of every card, or a comma-separated "
     "list of one per card"},
    {"VKRSIM_FLASH", read_path_list, 0, FIELD(flash_files), "backing files of the flash, one per card"},
    {"VKRSIM_STATE", read_path_list, 0, FIELD(state_files), "device state files, one per card: it stays powered"},
    {"VKRSIM_TRACE", read_path, 0, FIELD(trace_path), "trace file"},
    {"VKRSIM_TRACE_LEVEL", read_trace_level, 0, 0, "what the trace shows: raw, cycles or commands"},
    {"VKRSIM_STATS", read_stats_files, 0, FIELD(stats_files),
     "stats file written at close: one for every card, or one per card"},
    {"VKRSIM_PACE", read_pace, SETTINGS_MAX_PACE, 0,
     "factor of wall time to modelled time: the card sleeps to follow its clock; off when not set"},
    {"VKRSIM_FAULTS", read_faults, 0, 0, "comma-separated faults to inject"},
};

static int refuse_unknown_setting(const char* name, unsigned long length, void* context)
{
    (void)context;
    size_t prefix = strlen(SETTINGS_PREFIX);
    if (length < prefix || memcmp(name, SETTINGS_PREFIX, prefix) != 0) return 0;
    for (const SettingDef& def : SETTINGS)
        if (strlen(def.name) == length && memcmp(def.name, name, length) == 0) return 0;
    status_fail(CARDSIM_STATUS_BAD_SETTING, "%.*s is not a setting of the simulated card", (int)length, name);
    return 1;
}

CardStatus settings_read(Settings* pSettings)
{
    memset(pSettings, 0, sizeof *pSettings);
    pSettings->cards = SETTINGS_DEFAULT_CARDS;
    pSettings->flash_size = SETTINGS_DEFAULT_FLASH_SIZE;
    pSettings->block_size = SETTINGS_DEFAULT_BLOCK_SIZE;
    pSettings->flash_name = SETTINGS_DEFAULT_FLASH_NAME;
    pSettings->build_date = SETTINGS_DEFAULT_BUILD_DATE;
    pSettings->build_time = SETTINGS_DEFAULT_BUILD_TIME;
    pSettings->busy_polls = SETTINGS_DEFAULT_BUSY_POLLS;
    pSettings->read_ns = SETTINGS_DEFAULT_READ_NS;
    pSettings->write_ns = SETTINGS_DEFAULT_WRITE_NS;
    pSettings->erase_us = SETTINGS_DEFAULT_ERASE_US;
    pSettings->program_us = SETTINGS_DEFAULT_PROGRAM_US;
    pSettings->manufacturer = SETTINGS_DEFAULT_MANUFACTURER;
    pSettings->device = SETTINGS_DEFAULT_DEVICE;
    pSettings->cfi_command_set = SETTINGS_DEFAULT_CFI_COMMAND_SET;

    if (platform_visit_environment(refuse_unknown_setting, nullptr)) return CARDSIM_STATUS_BAD_SETTING;
    for (const SettingDef& def : SETTINGS) {
        CardStatus status = def.read(&def, pSettings);
        if (status) return status;
    }
    return 0;
}

const SettingDef* settings_table(uint32_t* pCount)
{
    *pCount = (uint32_t)(sizeof SETTINGS / sizeof SETTINGS[0]);
    return SETTINGS;
}

const char* cardsim_setting_name(uint32_t index)
{
    return index < sizeof SETTINGS / sizeof SETTINGS[0] ? SETTINGS[index].name : nullptr;
}

const FaultDef* faults_table(uint32_t* pCount)
{
    *pCount = (uint32_t)(sizeof FAULTS / sizeof FAULTS[0]);
    return FAULTS;
}

// Entry `index` of a path list, or null when it is missing or empty.
static const char* path_list_entry(const char* entry, uint32_t index, size_t* pLength)
{
    if (!entry) return nullptr;
    for (uint32_t i = 0; i < index; i++) {
        entry = strchr(entry, CARDSIM_PATH_LIST_SEPARATOR);
        if (!entry) return nullptr;
        entry++;
    }
    const char* end = strchr(entry, CARDSIM_PATH_LIST_SEPARATOR);
    *pLength = end ? (size_t)(end - entry) : strlen(entry);
    return *pLength ? entry : nullptr;
}

const char* settings_flash_file(const Settings* pSettings, uint32_t index, size_t* pLength)
{
    return path_list_entry(pSettings->flash_files, index, pLength);
}

const char* settings_state_file(const Settings* pSettings, uint32_t index, size_t* pLength)
{
    return path_list_entry(pSettings->state_files, index, pLength);
}

const char* settings_stats_file(const Settings* pSettings, uint32_t index, size_t* pLength)
{
    const char* list = pSettings->stats_files;
    bool one_for_all = list && !strchr(list, CARDSIM_PATH_LIST_SEPARATOR);
    return path_list_entry(list, one_for_all ? 0 : index, pLength);
}

void faults_keep_card(FaultList* pFaults, uint32_t index)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < pFaults->count; i++)
        if (pFaults->items[i].card == FAULT_EVERY_CARD || pFaults->items[i].card == index)
            pFaults->items[kept++] = pFaults->items[i];
    pFaults->count = kept;
}

bool faults_fire_on_call(const FaultList* pFaults, FaultKind kind, uint64_t call)
{
    for (uint32_t i = 0; i < pFaults->count; i++)
        if (pFaults->items[i].kind == kind && (pFaults->items[i].where == 0 || pFaults->items[i].where == call))
            return true;
    return false;
}

// Reading the simulated card's settings from the environment.  Every value
// is checked in full: a number is decimal or 0x-hexadecimal, with no sign,
// no trailing text and no overflow; a value out of range, an unknown fault
// kind, or a VKRSIM_ variable that is no setting at all is refused with a
// text that names the variable and the fault.  Nothing is silently ignored.
#include "cardsim/settings.h"

#include <stdlib.h>
#include <string.h>

#include "cardsim/cardsim.h"
#include "cardsim/platform.h"
#include "cardsim/status_text.h"

#define SETTINGS_PREFIX "VKRSIM_"

uint64_t faults_injected_total = 0;

static const char* const KNOWN_SETTINGS[] = {
    "VKRSIM_CARDS", "VKRSIM_MODEL", "VKRSIM_FLASH_SIZE", "VKRSIM_BLOCK_SIZE", "VKRSIM_FLASH_NAME",
    "VKRSIM_BUILD_DATE", "VKRSIM_BUILD_TIME", "VKRSIM_FLASH", "VKRSIM_BUSY_POLLS", "VKRSIM_TRACE",
    "VKRSIM_STATS", "VKRSIM_FAULTS", "VKRSIM_READ_NS", "VKRSIM_WRITE_NS", "VKRSIM_ERASE_US", "VKRSIM_PROGRAM_US",
    "VKRSIM_STATE", "VKRSIM_MANUFACTURER", "VKRSIM_DEVICE", "VKRSIM_TRACE_LEVEL",
};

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

// read_number that also tells whether the variable was set.
static CardStatus read_number_given(const char* name, uint64_t max, uint32_t* pValue, bool* pGiven)
{
    if (getenv(name)) *pGiven = true;
    return read_number(name, max, pValue);
}

// The modelled times; setting any of them hands the end of busy to the clock.
static CardStatus read_timing(Settings* pSettings)
{
    bool* given = &pSettings->timing_set;
    CardStatus status = read_number_given("VKRSIM_READ_NS", SETTINGS_MAX_ACCESS_NS, &pSettings->read_ns, given);
    if (!status) status = read_number_given("VKRSIM_WRITE_NS", SETTINGS_MAX_ACCESS_NS, &pSettings->write_ns, given);
    if (!status) status = read_number_given("VKRSIM_ERASE_US", SETTINGS_MAX_ERASE_US, &pSettings->erase_us, given);
    if (!status)
        status = read_number_given("VKRSIM_PROGRAM_US", SETTINGS_MAX_PROGRAM_US, &pSettings->program_us, given);
    if (!status)
        status = read_number_given("VKRSIM_BUSY_POLLS", SETTINGS_MAX_BUSY_POLLS, &pSettings->busy_polls,
                                   &pSettings->busy_polls_set);
    return status;
}

// VKRSIM_TRACE_LEVEL: raw (the default), cycles or commands, for the
// trace file of VKRSIM_TRACE.
static CardStatus read_trace_level(Settings* pSettings)
{
    static const struct {
        const char* name;
        TraceLevel level;
    } LEVELS[] = {{"raw", TRACE_RAW}, {"cycles", TRACE_CYCLES}, {"commands", TRACE_COMMANDS}};
    const char* text = getenv("VKRSIM_TRACE_LEVEL");
    pSettings->trace_level = pSettings->trace_path ? TRACE_RAW : TRACE_OFF;
    if (!text) return 0;
    if (!pSettings->trace_path)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_TRACE_LEVEL is set without VKRSIM_TRACE: %s", text);
    for (const auto& known : LEVELS)
        if (strcmp(text, known.name) == 0) {
            pSettings->trace_level = known.level;
            return 0;
        }
    return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_TRACE_LEVEL is not raw, cycles or commands: %s", text);
}

// Counts the entries of a list; an empty text is one empty entry.
static uint32_t count_entries(const char* text, char separator)
{
    uint32_t count = 1;
    for (; *text; text++)
        if (*text == separator) count++;
    return count;
}

static CardStatus read_models(Settings* pSettings)
{
    const char* text = getenv("VKRSIM_MODEL");
    for (uint32_t i = 0; i < SETTINGS_MAX_CARDS; i++) pSettings->models[i] = SETTINGS_DEFAULT_MODEL;
    if (!text) return 0;
    uint32_t entries = 0;
    for (const char* entry = text;; entries++) {
        const char* end = strchr(entry, ',');
        size_t length = end ? (size_t)(end - entry) : strlen(entry);
        uint64_t value;
        if (!parse_number(entry, length, &value))
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_MODEL is not a number or a list of numbers: %s",
                               text);
        if (value > UINT32_MAX)
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_MODEL is more than 0xffffffff: %s", text);
        if (entries < SETTINGS_MAX_CARDS) pSettings->models[entries] = (uint32_t)value;
        if (!end) break;
        entry = end + 1;
    }
    entries++;
    if (entries != 1 && entries != pSettings->cards)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_MODEL has %u entries for VKRSIM_CARDS=%u: %s",
                           (unsigned)entries, (unsigned)pSettings->cards, text);
    if (entries == 1)
        for (uint32_t i = 1; i < SETTINGS_MAX_CARDS; i++) pSettings->models[i] = pSettings->models[0];
    return 0;
}

static CardStatus read_geometry(Settings* pSettings)
{
    CardStatus status = read_number("VKRSIM_BLOCK_SIZE", UINT32_MAX, &pSettings->block_size);
    if (status) return status;
    uint32_t block = pSettings->block_size;
    if (block < SETTINGS_MIN_BLOCK_SIZE || (block & (block - 1)) != 0)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_BLOCK_SIZE is not a power of two of %u or more: %s",
                           (unsigned)SETTINGS_MIN_BLOCK_SIZE, getenv("VKRSIM_BLOCK_SIZE"));
    status = read_number("VKRSIM_FLASH_SIZE", SETTINGS_MAX_FLASH_SIZE, &pSettings->flash_size);
    if (status) return status;
    if (pSettings->flash_size == 0 || pSettings->flash_size % block != 0)
        return status_fail(CARDSIM_STATUS_BAD_SETTING,
                           "VKRSIM_FLASH_SIZE is not a non-zero multiple of the block size 0x%lx: %s",
                           (unsigned long)block,
                           getenv("VKRSIM_FLASH_SIZE") ? getenv("VKRSIM_FLASH_SIZE") : "(default)");
    return 0;
}

static CardStatus read_flash_name(Settings* pSettings)
{
    const char* text = getenv("VKRSIM_FLASH_NAME");
    if (!text) return 0;
    if (strlen(text) > FLASH_INFO_NAME_CHARS - 1)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FLASH_NAME is longer than %u characters: %s",
                           (unsigned)(FLASH_INFO_NAME_CHARS - 1), text);
    for (const char* c = text; *c; c++)
        if ((unsigned char)*c < 0x20 || (unsigned char)*c > 0x7E)
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FLASH_NAME is not printable ASCII text: %s",
                               text);
    pSettings->flash_name = text;
    return 0;
}

// Path settings: an empty text names no file and is refused.
static CardStatus read_path(const char* name, const char** pPath)
{
    const char* text = getenv(name);
    if (text && !*text) return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s is empty", name);
    *pPath = text;
    return 0;
}

// A path list with at most one entry per card.
static CardStatus read_path_list(const Settings* pSettings, const char* name, const char** pList)
{
    const char* text = getenv(name);
    if (text && count_entries(text, CARDSIM_PATH_LIST_SEPARATOR) > pSettings->cards)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "%s has more entries than VKRSIM_CARDS=%u: %s", name,
                           (unsigned)pSettings->cards, text);
    *pList = text;
    return 0;
}

// One fault entry, text[0..length): kind, then "@" and its arguments.
static CardStatus parse_fault(const Settings* pSettings, const char* text, size_t length, Fault* pFault)
{
    struct FaultForm {
        const char* name;
        FaultKind kind;
        const char* form;  // the arguments after '@': N, A=V, A=V:S; "" none; "N?" optional N
    };
    // cfiblock@SIZE takes one number, as busy@ADDR does; kill@N and
    // writefail@N need their N.
    static const FaultForm FORMS[] = {
        {"open", FAULT_OPEN, ""},           {"cardinfo", FAULT_CARDINFO, "N?"},
        {"map", FAULT_MAP, ""},             {"flashinfo", FAULT_FLASHINFO, ""},
        {"blockinfo", FAULT_BLOCKINFO, "N?"}, {"blockrecord", FAULT_BLOCKRECORD, "A=V:S"},
        {"erase", FAULT_ERASE, "A=V"},      {"program", FAULT_PROGRAM, "A=V"},
        {"busy", FAULT_BUSY, "A"},          {"stuck", FAULT_STUCK, "A=V"},
        {"kill", FAULT_KILL, "N"},          {"cfiblock", FAULT_CFI_BLOCK, "A"},
        {"writefail", FAULT_WRITE_FAIL, "N"},
    };
    static const char* const SHAPES[] = {
        "open", "cardinfo or cardinfo@N", "map", "flashinfo", "blockinfo or blockinfo@N",
        "blockrecord@LOC=START:SIZE", "erase@ADDR=STATUS", "program@ADDR=STATUS", "busy@ADDR",
        "stuck@ADDR=MASK", "kill@N", "cfiblock@SIZE", "writefail@N",
    };
    const char* at = (const char*)memchr(text, '@', length);
    size_t name_length = at ? (size_t)(at - text) : length;
    const FaultForm* form = nullptr;
    size_t index = 0;
    for (; index < sizeof FORMS / sizeof FORMS[0]; index++)
        if (strlen(FORMS[index].name) == name_length && memcmp(FORMS[index].name, text, name_length) == 0) {
            form = &FORMS[index];
            break;
        }
    int shown = (int)length;
    if (!form)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS has an unknown fault kind: %.*s", shown, text);

    memset(pFault, 0, sizeof *pFault);
    pFault->kind = form->kind;
    const char* args = at ? at + 1 : text + length;
    size_t args_length = (size_t)(text + length - args);
    const char* equals = (const char*)memchr(args, '=', args_length);
    const char* colon = equals ? (const char*)memchr(equals, ':', (size_t)(text + length - equals)) : nullptr;
    bool well_formed;
    if (form->form[0] == '\0') {
        well_formed = !at;
    } else if (form->form[0] == 'N') {
        bool optional = form->form[1] == '?';
        well_formed = at ? parse_number(args, args_length, &pFault->where) && pFault->where != 0 : optional;
    } else {
        const char* where_end = equals ? equals : text + length;
        const char* value_end = colon ? colon : text + length;
        bool wants_value = strchr(form->form, '=') != nullptr;
        bool wants_size = strchr(form->form, ':') != nullptr;
        well_formed = at && parse_number(args, (size_t)(where_end - args), &pFault->where) &&
                      (equals != nullptr) == wants_value && (colon != nullptr) == wants_size;
        if (well_formed && wants_value)
            well_formed = parse_number(equals + 1, (size_t)(value_end - equals - 1), &pFault->value);
        if (well_formed && wants_size)
            well_formed = parse_number(colon + 1, (size_t)(text + length - colon - 1), &pFault->size);
    }
    if (!well_formed)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS entry is not of the form %s: %.*s",
                           SHAPES[index], shown, text);
    bool addressed = form->kind == FAULT_ERASE || form->kind == FAULT_PROGRAM || form->kind == FAULT_BUSY ||
                     form->kind == FAULT_STUCK;
    if (addressed && pFault->where >= pSettings->flash_size)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS entry has an address outside the flash: %.*s",
                           shown, text);
    if (addressed && pFault->value > 0xFFFF)
        return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS entry has a value above 0xffff: %.*s", shown,
                           text);
    uint64_t size = pFault->where;
    if (form->kind == FAULT_CFI_BLOCK &&
        (size < SETTINGS_MIN_CFI_BLOCK || size > SETTINGS_MAX_CFI_BLOCK || (size & (size - 1)) != 0 ||
         pSettings->flash_size % size != 0 || pSettings->flash_size / size > 0x10000u))
        return status_fail(CARDSIM_STATUS_BAD_SETTING,
                           "VKRSIM_FAULTS entry has a block size that is no power of two from 0x%x to 0x%x "
                           "dividing the flash into at most 65536 blocks: %.*s",
                           (unsigned)SETTINGS_MIN_CFI_BLOCK, (unsigned)SETTINGS_MAX_CFI_BLOCK, shown, text);
    return 0;
}

static CardStatus read_faults(Settings* pSettings)
{
    const char* text = getenv("VKRSIM_FAULTS");
    pSettings->faults.count = 0;
    if (!text || !*text) return 0;
    const char* entry = text;
    for (;;) {
        const char* end = strchr(entry, ',');
        size_t length = end ? (size_t)(end - entry) : strlen(entry);
        if (pSettings->faults.count == SETTINGS_MAX_FAULTS)
            return status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_FAULTS has more than %u faults: %s",
                               (unsigned)SETTINGS_MAX_FAULTS, text);
        CardStatus status =
            parse_fault(pSettings, entry, length, &pSettings->faults.items[pSettings->faults.count]);
        if (status) return status;
        pSettings->faults.count++;
        if (!end) return 0;
        entry = end + 1;
    }
}

static int refuse_unknown_setting(const char* name, unsigned long length, void* context)
{
    (void)context;
    size_t prefix = strlen(SETTINGS_PREFIX);
    if (length < prefix || memcmp(name, SETTINGS_PREFIX, prefix) != 0) return 0;
    for (const char* known : KNOWN_SETTINGS)
        if (strlen(known) == length && memcmp(known, name, length) == 0) return 0;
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

    if (platform_visit_environment(refuse_unknown_setting, nullptr)) return CARDSIM_STATUS_BAD_SETTING;
    CardStatus status = read_number("VKRSIM_CARDS", SETTINGS_MAX_CARDS, &pSettings->cards);
    if (!status && pSettings->cards == 0)
        status = status_fail(CARDSIM_STATUS_BAD_SETTING, "VKRSIM_CARDS is 0: %s", getenv("VKRSIM_CARDS"));
    if (!status) status = read_models(pSettings);
    if (!status) status = read_geometry(pSettings);
    if (!status) status = read_flash_name(pSettings);
    if (!status) status = read_number("VKRSIM_BUILD_DATE", UINT32_MAX, &pSettings->build_date);
    if (!status) status = read_number("VKRSIM_BUILD_TIME", UINT32_MAX, &pSettings->build_time);
    if (!status) status = read_timing(pSettings);
    if (!status) status = read_number("VKRSIM_MANUFACTURER", 0xFFFF, &pSettings->manufacturer);
    if (!status) status = read_number("VKRSIM_DEVICE", 0xFFFF, &pSettings->device);
    if (!status) status = read_path_list(pSettings, "VKRSIM_FLASH", &pSettings->flash_files);
    if (!status) status = read_path_list(pSettings, "VKRSIM_STATE", &pSettings->state_files);
    if (!status) status = read_path("VKRSIM_TRACE", &pSettings->trace_path);
    if (!status) status = read_trace_level(pSettings);
    if (!status) status = read_path("VKRSIM_STATS", &pSettings->stats_path);
    if (!status) status = read_faults(pSettings);
    return status;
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

bool faults_fire_on_call(const FaultList* pFaults, FaultKind kind, uint64_t call)
{
    for (uint32_t i = 0; i < pFaults->count; i++)
        if (pFaults->items[i].kind == kind && (pFaults->items[i].where == 0 || pFaults->items[i].where == call))
            return true;
    return false;
}

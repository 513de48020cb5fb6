// Opening the card for a command: the shared session's steps, the card
// line, the bridge preamble and the device reset; and vkrcard's lines for a
// card that fails to open.
#include "vkrcard/card/card_open.h"

#include "console/console.h"
#include "console/visible.h"
#include "flash/device.h"
#include "flash/flash.h"
#include "flash/identify.h"
#include "flash/wait.h"
#include "session/interrupt.h"
#include "session/card.h"
#include "session/lock.h"
#include "vkrcard/output/failure_words.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/report.h"
#include "vkrcard/commands/status.h"

#define BUILD_DATE_CHARS 64

// The card line, ended by pTail and the line end.
static void print_card_line(Report* pReport, const CardSession* pSession, const wchar_t* pTail)
{
    wchar_t date[BUILD_DATE_CHARS];
    session_format_build_date(pSession, date, BUILD_DATE_CHARS);
    unsigned long long kib = (unsigned long long)(pSession->flashSize >> 10);
    report_print(pReport, L"Card %lu: %ls, bridge build date %ls, flash %ls, %llu(0x%llx) kiB%ls\n",
                 (unsigned long)pSession->index, session_model_name(pSession->model), date,
                 pSession->flashName, kib, kib, pTail);
}

void card_print_line(Report* pReport, const CardSession* pSession)
{
    print_card_line(pReport, pSession, L"");
}

void card_format_flash_number(uint64_t number, wchar_t* pText, size_t chars)
{
    if (flash_unique_number_available(number))
        console_format(pText, chars, L"%016llx", (unsigned long long)number);
    else
        console_format(pText, chars, L"not available");
}

nlohmann::json card_flash_number_json(uint64_t number)
{
    if (!flash_unique_number_available(number))
        return nullptr;
    wchar_t text[FLASH_NUMBER_CHARS];
    card_format_flash_number(number, text, FLASH_NUMBER_CHARS);
    return utf8_of(text);
}

void card_print_numbered_line(Report* pReport, const CardSession* pSession, uint64_t number)
{
    wchar_t text[FLASH_NUMBER_CHARS];
    card_format_flash_number(number, text, FLASH_NUMBER_CHARS);
    wchar_t tail[FLASH_NUMBER_CHARS + 20];
    console_format(tail, FLASH_NUMBER_CHARS + 20, L", flash number %ls", text);
    print_card_line(pReport, pSession, tail);
}

bool card_bus_ready(const CardBus* pBus)
{
    return pBus->reset.failure == FLASH_OK && pBus->attach == FLASH_ATTACHED;
}

CardBus card_prepare_bus(CardSession* pSession, uint32_t resetAt)
{
    // The bridge's control lines start from the preamble before the first
    // flash cycle of a run, as in vkrflash.  The flash stays powered between
    // runs, so a killed run may have left it inside a sequence: every
    // command starts from read-array mode, before it reads or writes.
    flash_preamble();
    // Every wait of vkrcard is bounded by the clock.  The CFI table cannot
    // be read while an erase runs, nor while a sequence is left open, so the
    // reset goes first, on the assumed device and its assumed maximum; the
    // attach then reads the table, and the erases and programs wait by its
    // maxima.
    flash_assume(&pSession->flash, FLASH_WAIT_BY_CLOCK);
    CardBus bus = {flash_reset(&pSession->flash, resetAt), FLASH_ATTACHED};
    if (bus.reset.failure == FLASH_OK)
        bus.attach = flash_attach(FLASH_WAIT_BY_CLOCK, &pSession->flash);
    return bus;
}

void card_print_bus_failure(Report* pReport, const CardSession* pSession, const CardBus* pBus)
{
    const unsigned long index = (unsigned long)pSession->index;
    if (pBus->reset.failure != FLASH_OK) {
        const FlashResult* pReset = &pBus->reset;
        wchar_t words[FAILURE_WORDS_CHARS];
        wait_words(pReset, words, FAILURE_WORDS_CHARS);
        report_print(pReport, L"*** Card %lu: the flash at 0x%lx did not become ready: %ls (status 0x%02x)\n", index,
                     (unsigned long)pReset->address, words, (unsigned)pReset->status);
        return;
    }
    report_print(pReport, L"*** Card %lu: the flash's CFI command set 0x%04lx is not supported; vkrcard works with "
                          L"the Intel/Sharp command sets 0x0001 and 0x0003\n",
                 index, (unsigned long)pSession->flash.command_set);
}

void card_note_bus_failure(nlohmann::json* pCard, const CardSession* pSession, const CardBus* pBus)
{
    if (pBus->reset.failure == FLASH_OK && pBus->attach == FLASH_UNKNOWN_COMMAND_SET)
        (*pCard)["flash_command_set"] = pSession->flash.command_set;
}

CardBus card_read_flash_number(CardSession* pSession, uint32_t resetAt, uint64_t* pNumber)
{
    *pNumber = 0;
    const CardBus bus = card_prepare_bus(pSession, resetAt);
    if (card_bus_ready(&bus))
        *pNumber = flash_read_unique_number(&pSession->flash);
    return bus;
}

nlohmann::json card_json(const CardSession* pSession)
{
    nlohmann::json card = {{"index", pSession->index}, {"model", pSession->model}};
    const wchar_t* pName = session_model_name(pSession->model);
    card["model_name"] = pName ? nlohmann::json(utf8_of(pName)) : nlohmann::json(nullptr);
    if (pSession->mapped) {
        wchar_t date[BUILD_DATE_CHARS];
        session_format_build_date(pSession, date, BUILD_DATE_CHARS);
        card["bridge_build_date"] = utf8_of(date);
        card["build_date_register"] = pSession->buildDate;
        card["build_time_register"] = pSession->buildTime;
        card["flash_type"] = utf8_of(pSession->flashName);
        card["flash_size"] = pSession->flashSize;
    }
    return card;
}

void card_in_use_words(const CardLockHolder* pHolder, wchar_t* pText, size_t chars)
{
    if (!pHolder->known) {
        console_format(pText, chars, L"in use by another program");
        return;
    }
    wchar_t holder[CARD_IN_USE_CHARS];
    card_lock_format_holder(pHolder, holder, CARD_IN_USE_CHARS);
    if (pHolder->alive)
        console_format(pText, chars, L"in use by %ls", holder);
    else
        console_format(pText, chars,
                       L"in use: its lock is still held, though %ls, which took it, has ended; a program it started "
                       L"may hold it still",
                       holder);
}

nlohmann::json card_holder_json(const CardLockHolder* pHolder)
{
    if (!pHolder->known)
        return nullptr;
    return {{"process", pHolder->process},
            {"program", utf8_of(pHolder->program)},
            {"since", pHolder->since},
            {"alive", pHolder->alive != 0}};
}

// A card held by another run, or a model this tool does not drive, is a
// refusal; everything else that fails is a card failure.
static int32_t failure_status(const CardSession* pSession)
{
    if (pSession->failedStep == SESSION_STEP_MODEL || session_in_use(pSession))
        return VKRCARD_EXIT_REFUSED;
    return VKRCARD_EXIT_FAILED;
}

void card_print_failure(Report* pReport, const CardSession* pSession)
{
    const unsigned long index = (unsigned long)pSession->index;
    const wchar_t* pWhat = nullptr;
    switch (pSession->failedStep) {
    case SESSION_STEP_NONE:
        return;
    case SESSION_STEP_LOCK:
        if (session_in_use(pSession)) {
            wchar_t words[CARD_IN_USE_CHARS];
            card_in_use_words(&pSession->lock.holder, words, CARD_IN_USE_CHARS);
            report_print(pReport, L"*** Card %lu: %ls\n", index, words);
        } else {
            // The lock's name holds a folder's path, which may hold any character.
            wchar_t shown[CARD_LOCK_NAME_CHARS];
            visible_form(shown, CARD_LOCK_NAME_CHARS, pSession->lock.name);
            report_print(pReport, L"*** Card %lu: failed to lock (%ls): %ls\n", index, shown, pSession->lock.error);
        }
        return;
    case SESSION_STEP_MODEL:
        report_print(pReport, L"*** Card %lu: model 0x%lx is not supported; vkrcard works on VKR-41A and VKR-41B cards\n",
                     index, (unsigned long)(uint32_t)pSession->model);
        return;
    case SESSION_STEP_OPEN: pWhat = L"open"; break;
    case SESSION_STEP_CARD_INFO: pWhat = L"get card info"; break;
    case SESSION_STEP_MAP: pWhat = L"map window"; break;
    case SESSION_STEP_FLASH_INFO: pWhat = L"get Flash information"; break;
    }
    report_print(pReport, L"*** Card %lu: failed to %ls: %ls\n", index, pWhat, status_text(pSession->status));
}

// "1, 3" for the indices in pIndices.
static void join_indices(const uint32_t* pIndices, uint32_t count, wchar_t* pText, size_t chars)
{
    pText[0] = L'\0';
    for (uint32_t i = 0; i < count; i++) {
        size_t used = wcslen(pText);
        console_format(pText + used, chars - used, L"%ls%lu", i == 0 ? L"" : L", ", (unsigned long)pIndices[i]);
    }
}

// The /serial refusal of a card whose flash number is another.
static void print_other_number(Report* pReport, uint32_t index, uint64_t number, uint64_t wanted)
{
    wchar_t has[FLASH_NUMBER_CHARS], asked[FLASH_NUMBER_CHARS];
    card_format_flash_number(number, has, FLASH_NUMBER_CHARS);
    card_format_flash_number(wanted, asked, FLASH_NUMBER_CHARS);
    report_print(pReport, L"*** Card %lu: flash number %ls, /serial asks for %ls\n", (unsigned long)index, has, asked);
}

#define SERIAL_INDEX_COUNT 16u
#define INDEX_LIST_CHARS 80

// Tries the cards at indices 0 to 15 in turn, each under its lock, for
// the one whose flash number is the /serial one; that one is opened again
// and stays open in pSession.  A card that is held or fails to open cannot
// be checked; a number that more than one card reports is refused.
static int32_t open_by_serial(const CommandRun* pRun, CardSession* pSession, uint32_t resetAt)
{
    Report* pReport = pRun->pReport;
    const uint64_t wanted = pRun->pOptions->serial;
    uint32_t unchecked[SERIAL_INDEX_COUNT];
    uint32_t uncheckedCount = 0;
    uint32_t matches[SERIAL_INDEX_COUNT];
    uint32_t matchCount = 0;
    for (uint32_t index = 0; index < SERIAL_INDEX_COUNT; index++) {
        if (interrupt_requested()) {
            report_print(pReport, L"*** Interrupted before card %lu\n", (unsigned long)index);
            return VKRCARD_EXIT_INTERRUPTED;
        }
        if (session_open(pSession, index) != 0) {
            if (pSession->failedStep != SESSION_STEP_OPEN)
                unchecked[uncheckedCount++] = index;
            session_close(pSession);
            continue;
        }
        uint64_t number = 0;
        const CardBus bus = card_read_flash_number(pSession, resetAt, &number);
        if (!card_bus_ready(&bus)) {
            // A device still busy from an earlier run, or one whose command
            // set is not spoken here, cannot tell its number.
            unchecked[uncheckedCount++] = index;
            session_close(pSession);
            continue;
        }
        if (number == wanted)
            matches[matchCount++] = index;
        session_close(pSession);
    }
    wchar_t asked[FLASH_NUMBER_CHARS];
    card_format_flash_number(wanted, asked, FLASH_NUMBER_CHARS);
    // A flash number is the maker's, unique to a chip; two cards that
    // report one leave /serial no card to pick.
    if (matchCount > 1) {
        wchar_t list[INDEX_LIST_CHARS];
        join_indices(matches, matchCount, list, INDEX_LIST_CHARS);
        report_print(pReport, L"*** Flash number %ls is reported by more than one card, cards %ls; name the card "
                     L"by its index\n", asked, list);
        return VKRCARD_EXIT_REFUSED;
    }
    // Every card was looked at under its own lock and closed again; the
    // one card with the number is opened once more, and must still have it.
    if (matchCount == 1) {
        uint64_t number = 0;
        if (session_open(pSession, matches[0]) == 0) {
            const CardBus bus = card_read_flash_number(pSession, resetAt, &number);
            if (card_bus_ready(&bus) && number == wanted) {
                pRun->pOptions->flashNumber = number;
                return VKRCARD_EXIT_OK;
            }
        }
        unchecked[uncheckedCount++] = matches[0];
        session_close(pSession);
    }
    if (uncheckedCount == 0) {
        report_print(pReport, L"*** No card at indices 0 to %lu has flash number %ls\n",
                     (unsigned long)(SERIAL_INDEX_COUNT - 1u), asked);
        return VKRCARD_EXIT_FAILED;
    }
    wchar_t list[INDEX_LIST_CHARS];
    join_indices(unchecked, uncheckedCount, list, INDEX_LIST_CHARS);
    report_print(pReport, L"*** No card checked has flash number %ls; not checked, as in use or failing to open: "
                 L"card%ls %ls\n", asked, uncheckedCount == 1 ? L"" : L"s", list);
    return VKRCARD_EXIT_REFUSED;
}

// The card of /index, or of /serial alone; its flash number read.
static int32_t open_chosen_card(const CommandRun* pRun, CardSession* pSession, uint32_t resetAt)
{
    RunOptions* pOptions = pRun->pOptions;
    if (pOptions != nullptr && pOptions->serialGiven && !pOptions->indexGiven)
        return open_by_serial(pRun, pSession, resetAt);
    if (session_open(pSession, pRun->index) != 0) {
        card_print_failure(pRun->pReport, pSession);
        if (pSession->opened)
            pRun->pReport->doc["card"] = card_json(pSession);
        return failure_status(pSession);
    }
    const CardBus bus = card_prepare_bus(pSession, resetAt);
    if (!card_bus_ready(&bus)) {
        card_print_line(pRun->pReport, pSession);
        pRun->pReport->doc["card"] = card_json(pSession);
        card_note_bus_failure(&pRun->pReport->doc["card"], pSession, &bus);
        card_print_bus_failure(pRun->pReport, pSession, &bus);
        return VKRCARD_EXIT_FAILED;
    }
    if (pOptions == nullptr || !pOptions->readNumber)
        return VKRCARD_EXIT_OK;
    pOptions->flashNumber = flash_read_unique_number(&pSession->flash);
    if (pOptions->serialGiven && pOptions->flashNumber != pOptions->serial) {
        print_other_number(pRun->pReport, pRun->index, pOptions->flashNumber, pOptions->serial);
        pRun->pReport->doc["card"] = card_json(pSession);
        pRun->pReport->doc["card"]["flash_number"] = card_flash_number_json(pOptions->flashNumber);
        return VKRCARD_EXIT_REFUSED;
    }
    return VKRCARD_EXIT_OK;
}

static int32_t open_for_command(const CommandRun* pRun, CardSession* pSession, bool numbered)
{
    if (numbered && pRun->pOptions != nullptr)
        pRun->pOptions->readNumber = 1;
    FlashRegion region;
    region_choose(pRun->failsafe, &region);
    session_init(pSession, pRun->index);
    int32_t status = open_chosen_card(pRun, pSession, region.first);
    if (status != VKRCARD_EXIT_OK)
        return status;
    const uint64_t number = pRun->pOptions != nullptr ? pRun->pOptions->flashNumber : 0;
    if (numbered)
        card_print_numbered_line(pRun->pReport, pSession, number);
    else
        card_print_line(pRun->pReport, pSession);
    pRun->pReport->doc["card"] = card_json(pSession);
    if (pRun->pOptions != nullptr && pRun->pOptions->readNumber)
        pRun->pReport->doc["card"]["flash_number"] = card_flash_number_json(number);
    return VKRCARD_EXIT_OK;
}

int32_t card_open_for_command(const CommandRun* pRun, CardSession* pSession)
{
    return open_for_command(pRun, pSession, false);
}

int32_t card_open_numbered(const CommandRun* pRun, CardSession* pSession)
{
    return open_for_command(pRun, pSession, true);
}

// Opening the card for a command: the shared session's steps, the card
// line, the bridge preamble and the device reset; and vkrcard's lines for a
// card that fails to open.
#include "vkrcard/card_open.h"

#include "console/console.h"
#include "console/visible.h"
#include "flash/device_reset.h"
#include "flash/flash.h"
#include "flash/wait.h"
#include "session/card.h"
#include "session/lock.h"
#include "vkrcard/flash_words.h"
#include "vkrcard/region.h"
#include "vkrcard/report.h"
#include "vkrcard/status.h"

#define BUILD_DATE_CHARS 64

void card_print_line(Report* pReport, const CardSession* pSession)
{
    wchar_t date[BUILD_DATE_CHARS];
    session_format_build_date(pSession, date, BUILD_DATE_CHARS);
    unsigned long long kib = (unsigned long long)(pSession->flashSize >> 10);
    report_print(pReport, L"Card %lu: %ls, bridge build date %ls, flash %ls, %llu(0x%llx) kiB\n",
                 (unsigned long)pSession->index, session_model_name(pSession->model), date,
                 pSession->flashName, kib, kib);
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
            report_print(pReport, L"*** Card %lu: in use by another program\n", index);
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

int32_t card_open_for_command(const CommandRun* pRun, CardSession* pSession)
{
    if (session_open(pSession, pRun->index) != 0) {
        card_print_failure(pRun->pReport, pSession);
        if (pSession->opened)
            pRun->pReport->doc["card"] = card_json(pSession);
        return failure_status(pSession);
    }
    card_print_line(pRun->pReport, pSession);
    pRun->pReport->doc["card"] = card_json(pSession);
    // The bridge's control lines start from the preamble before the first
    // flash cycle of a run, as in vkrflash.  The flash stays powered between
    // runs, so a killed run may have left it inside a sequence: every
    // command starts from read-array mode, before it reads or writes.
    flash_preamble();
    FlashRegion region;
    region_choose(pRun->failsafe, &region);
    // Every wait of vkrcard is bounded by the clock.  The CFI table cannot
    // be read while an erase runs, so the reset waits by the assumed
    // maximum; a command that erases or programs sets the table's.
    flash_wait_by_clock(nullptr);
    const FlashResult reset = device_reset(region.first);
    if (reset.failure != FLASH_OK) {
        wchar_t words[FLASH_WORDS_TEXT_CHARS];
        flash_wait_words(&reset, words, FLASH_WORDS_TEXT_CHARS);
        report_print(pRun->pReport, L"*** Card %lu: the flash at 0x%lx did not become ready: %ls (status 0x%02x)\n",
                     (unsigned long)pSession->index, (unsigned long)reset.address, words, (unsigned)reset.status);
        return VKRCARD_EXIT_FAILED;
    }
    return VKRCARD_EXIT_OK;
}

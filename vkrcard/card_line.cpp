// The card line and the opening steps every card command shares.
#include "vkrcard/card_line.h"

#include "console/console.h"
#include "flash/flash.h"
#include "session/lock.h"
#include "vkrcard/device_reset.h"
#include "vkrcard/region.h"
#include "vkrcard/report.h"
#include "vkrcard/status.h"

#define BUILD_DATE_CHARS 64

void card_print_line(const CardSession* pSession)
{
    wchar_t date[BUILD_DATE_CHARS];
    session_format_build_date(pSession, date, BUILD_DATE_CHARS);
    unsigned long long kib = (unsigned long long)(pSession->flashSize >> 10);
    console_print(L"Card %lu: %ls, bridge build date %ls, flash %ls, %llu(0x%llx) kiB\n",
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
    if (pSession->failedStep == SESSION_STEP_MODEL ||
        (pSession->failedStep == SESSION_STEP_LOCK && pSession->lockResult == CARD_LOCK_IN_USE))
        return VKRCARD_EXIT_REFUSED;
    return VKRCARD_EXIT_FAILED;
}

int32_t card_open_for_command(const CommandRun* pRun, CardSession* pSession)
{
    if (session_open(pSession, pRun->index) != 0) {
        session_print_failure(pSession);
        if (pSession->opened)
            pRun->pReport->doc["card"] = card_json(pSession);
        return failure_status(pSession);
    }
    card_print_line(pSession);
    pRun->pReport->doc["card"] = card_json(pSession);
    // The bridge's control lines start from the preamble before the first
    // flash cycle of a run, as in vkrflash.  The flash stays powered between
    // runs, so a killed run may have left it inside a sequence: every
    // command starts from read-array mode, before it reads or writes.
    flash_preamble();
    CardRegion region;
    region_choose(pRun->failsafe, &region);
    device_reset(region.first);
    return VKRCARD_EXIT_OK;
}

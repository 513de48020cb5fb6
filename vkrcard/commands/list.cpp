// list: one line for each card that opens at indices 0 to 15; exit status 3
// when no card opens, or when every card shown failed to give its lock or
// its information.  Every card is locked before it is opened and closed
// before the next one, so that a card another run holds is shown as in use
// and never touched.  A card of a
// model other than the two supported ones is described from the card
// library alone: its bridge window, whose layout is not known, is not mapped,
// and its flash number is not read.
#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "session/card.h"
#include "session/interrupt.h"
#include "session/session.h"
#include "vkrcard/card/card_open.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/output/report.h"
#include "vkrcard/commands/status.h"

#define LIST_INDEX_COUNT 16u

// The card library's statuses of the indices that did not open: when every
// index failed alike, and not as an empty slot, the library itself fails
// (a broken installation, a wrong setting) and the listing says why.
struct OpenFailures {
    uint32_t count;
    CardStatus first;
    bool alike;
};

static void note_open_failure(OpenFailures* pFailures, CardStatus status)
{
    if (pFailures->count == 0)
        pFailures->first = status;
    else if (status != pFailures->first)
        pFailures->alike = false;
    pFailures->count++;
}

// Describes one index; the entry for the document, or null when no card
// opened there.  *pFailed says whether a card shown there failed to give its
// lock or its information.
static nlohmann::json list_card(Report* pReport, CardSession* pSession, bool* pFailed, OpenFailures* pFailures)
{
    *pFailed = true;
    if (session_lock(pSession) != 0) {
        if (pSession->lockResult == CARD_LOCK_IN_USE) {
            *pFailed = false;
            wchar_t words[CARD_IN_USE_CHARS];
            card_in_use_words(&pSession->lock.holder, words, CARD_IN_USE_CHARS);
            report_print(pReport, L"Card %lu: %ls\n", (unsigned long)pSession->index, words);
            return {{"index", pSession->index}, {"state", "in_use"}, {"holder", card_holder_json(&pSession->lock.holder)}};
        }
        card_print_failure(pReport, pSession);
        return {{"index", pSession->index}, {"state", "lock_failed"}};
    }
    if (session_open_card(pSession) != 0) {
        if (pSession->failedStep == SESSION_STEP_OPEN) {
            note_open_failure(pFailures, pSession->status);
            return nullptr;  // no card there, or one that does not open
        }
        card_print_failure(pReport, pSession);
        return {{"index", pSession->index}, {"state", "failed"}};
    }
    int32_t supported = session_model_supported(pSession->model);
    if ((supported ? session_map(pSession) : session_read_flash_info(pSession)) != 0) {
        card_print_failure(pReport, pSession);
        nlohmann::json entry = card_json(pSession);
        entry["state"] = "failed";
        return entry;
    }
    unsigned long long kib = (unsigned long long)(pSession->flashSize >> 10);
    uint64_t number = 0;
    if (supported) {
        const CardBus bus = card_read_flash_number(pSession, 0, &number);
        card_print_numbered_line(pReport, pSession, number);
        if (!card_bus_ready(&bus)) {
            card_print_bus_failure(pReport, pSession, &bus);
            nlohmann::json entry = card_json(pSession);
            entry["state"] = "failed";
            card_note_bus_failure(&entry, pSession, &bus);
            return entry;
        }
    } else {
        report_print(pReport, L"Card %lu: model 0x%lx (not supported), flash %ls, %llu(0x%llx) kiB\n",
                     (unsigned long)pSession->index, (unsigned long)(uint32_t)pSession->model,
                     pSession->flashName, kib, kib);
    }
    *pFailed = false;
    nlohmann::json entry = card_json(pSession);
    entry["state"] = supported ? "ready" : "not_supported";
    entry["flash_number"] = card_flash_number_json(number);
    if (!supported) {
        entry["flash_type"] = utf8_of(pSession->flashName);
        entry["flash_size"] = pSession->flashSize;
    }
    return entry;
}

// A flash number that more than one card reports picks no card for
// /serial or /cards: one warning per such number, and each entry that has
// it marked flash_number_shared.  The status does not change.
static void mark_shared_numbers(Report* pReport, nlohmann::json* pCards)
{
    std::vector<std::string> warned;
    for (const nlohmann::json& entry : *pCards) {
        if (!entry.contains("flash_number") || !entry["flash_number"].is_string())
            continue;
        const std::string number = entry["flash_number"].get<std::string>();
        std::wstring indices;
        uint32_t count = 0;
        for (nlohmann::json& other : *pCards) {
            if (!other.contains("flash_number") || other["flash_number"] != number)
                continue;
            indices += (count++ == 0 ? L"" : L", ") + std::to_wstring(other["index"].get<uint32_t>());
        }
        if (count < 2 || std::find(warned.begin(), warned.end(), number) != warned.end())
            continue;
        warned.push_back(number);
        for (nlohmann::json& other : *pCards)
            if (other.contains("flash_number") && other["flash_number"] == number)
                other["flash_number_shared"] = true;
        const std::wstring wide(number.begin(), number.end());
        report_print(pReport, L"*** Warning: flash number %ls is reported by more than one card, cards %ls; "
                     L"/serial and /cards cannot pick a card by it\n", wide.c_str(), indices.c_str());
    }
}

int32_t command_list(const CommandRun* pRun)
{
    Report* pReport = pRun->pReport;
    nlohmann::json cards = nlohmann::json::array();
    uint32_t failed = 0;
    OpenFailures openFailures = {0, CARD_STATUS_OK, true};
    int32_t status = VKRCARD_EXIT_OK;
    for (uint32_t index = 0; index < LIST_INDEX_COUNT; index++) {
        if (interrupt_requested()) {
            report_print(pReport, L"*** Interrupted before card %lu\n", (unsigned long)index);
            status = VKRCARD_EXIT_INTERRUPTED;
            break;
        }
        CardSession session;
        session_init(&session, index);
        bool cardFailed = false;
        nlohmann::json entry = list_card(pReport, &session, &cardFailed, &openFailures);
        session_close(&session);
        if (!entry.is_null()) {
            cards.push_back(entry);
            failed += cardFailed;
        }
    }
    mark_shared_numbers(pReport, &cards);
    pReport->doc["cards"] = cards;
    if (status == VKRCARD_EXIT_OK && cards.empty()) {
        const unsigned long last = (unsigned long)(LIST_INDEX_COUNT - 1u);
        if (openFailures.count == LIST_INDEX_COUNT && openFailures.alike &&
            openFailures.first != CARD_STATUS_NO_SUCH_CARD) {
            report_print(pReport,
                         L"*** No card opened at indices 0 to %lu: the card library failed alike at every index, "
                         L"with status 0x%lx: %ls\n",
                         last, (unsigned long)openFailures.first, status_text(openFailures.first));
            pReport->doc["open_status"] = {{"status", openFailures.first},
                                           {"text", utf8_of(status_text(openFailures.first))}};
        } else {
            report_print(pReport, L"*** No card found at indices 0 to %lu\n", last);
        }
        status = VKRCARD_EXIT_FAILED;
    }
    // Every card shown failed: nothing the list shows can be used.
    if (status == VKRCARD_EXIT_OK && failed == cards.size())
        status = VKRCARD_EXIT_FAILED;
    return status;
}

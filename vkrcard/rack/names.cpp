// The cards of a run on several cards and their files' names: "all" from
// the cards that open, cards given by flash number from a list run, and
// {serial} in a file name from an info run on each card.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/visible.h"
#include "vkrcard/commands/status.h"
#include "vkrcard/rack/rack_run.h"
#include "session/session.h"
#include "vkrcard/commands/options.h"
#include "vkrcard/rack/rack.h"
#include "vkrcard/rack/rack_list.h"
#include "vkrcard/records/same_file.h"

// "all": every index at which a card opens, or is held by another run (its
// child then says so); each is locked before it is opened, as list does.
void rack_find_all_cards(std::vector<RackCard>* pCards)
{
    for (uint32_t index = 0; index <= RACK_MAX_INDEX; index++) {
        CardSession session;
        session_init(&session, index);
        bool present = true;
        if (session_lock(&session) == 0 && session_open_card(&session) != 0)
            present = session.failedStep != SESSION_STEP_OPEN;
        session_close(&session);
        if (present)
            pCards->push_back(rack_new_card(index, 0, L""));
    }
}

// ---- Cards named by their flash numbers ----------------------------------------

// Cards given by flash number: one list run first learns which index has
// which number, so that each child is pinned to its card by both /index and
// /serial.  Children that each searched the cards by /serial would meet
// one another's locks and leave cards unchecked.  A number the list places
// on no card, or on more than one, is settled here with its line, as a
// single run's search would say it, and gets no child.

// "card 1" or "cards 1, 3".
static std::wstring cards_text(const std::vector<uint32_t>& indices)
{
    std::wstring text = indices.size() == 1 ? L"card " : L"cards ";
    for (size_t i = 0; i < indices.size(); i++)
        text += (i == 0 ? L"" : L", ") + std::to_wstring(indices[i]);
    return text;
}

// Where the list shows the number: the indices of the cards that report it,
// and of those it could not check (held by another run, or failing).
static void place_number(const nlohmann::json& listed, RackCard* pCard)
{
    std::vector<uint32_t> reporting, held, failing;
    for (const nlohmann::json& shown : listed) {
        if (!shown.is_object() || !shown.contains("index") || !shown["index"].is_number_unsigned())
            continue;
        const uint32_t index = shown["index"].get<uint32_t>();
        const std::string state = shown.contains("state") && shown["state"].is_string() ? shown["state"] : "";
        if (rack_flash_number_of(shown) == pCard->flashNumber)
            reporting.push_back(index);
        else if (state == "in_use")
            held.push_back(index);
        else if (state == "failed" || state == "lock_failed")
            failing.push_back(index);
    }
    const std::wstring& number = pCard->flashNumber;
    if (reporting.size() == 1) {
        pCard->index = reporting[0];
        return;
    }
    if (reporting.size() > 1) {
        pCard->unplaced = L"Flash number " + number + L" is reported by more than one card, " +
                          cards_text(reporting) + L"; name the card by its index";
        pCard->unplacedStatus = VKRCARD_EXIT_REFUSED;
        return;
    }
    if (held.empty() && failing.empty()) {
        pCard->unplaced = L"No card at indices 0 to " + std::to_wstring(RACK_MAX_INDEX) + L" has flash number " +
                          number;
        pCard->unplacedStatus = VKRCARD_EXIT_FAILED;
        return;
    }
    pCard->unplaced = L"No card checked has flash number " + number + L"; not checked";
    if (!held.empty())
        pCard->unplaced += L", as in use by another program: " + cards_text(held);
    if (!failing.empty())
        pCard->unplaced += std::wstring(held.empty() ? L"" : L";") + L", as failing to open: " + cards_text(failing);
    pCard->unplacedStatus = VKRCARD_EXIT_REFUSED;
}

int32_t rack_find_numbered_cards(RackRun* pRun, const SampleArgs* pArgs)
{
    bool any = false;
    for (const RackCard& card : pRun->cards)
        any = any || card.byNumber;
    if (!any)
        return VKRCARD_EXIT_OK;
    RackRun probe;
    probe.pCommand = pRun->pCommand;
    probe.cards.push_back(rack_new_card(RACK_INDEX_UNKNOWN, 0, L""));
    probe.progressShown = false;
    probe.linesShown = 0;
    Report quiet;
    report_begin(&quiet, 1, L"list");
    probe.pReport = &quiet;  // the list's own lines stay out of the run's output
    if (rack_run_children(&probe, L"list"))
        return VKRCARD_EXIT_INTERRUPTED;
    const nlohmann::json& doc = probe.cards[0].doc;
    const nlohmann::json listed = doc.is_object() && doc.contains("cards") && doc["cards"].is_array()
                                      ? doc["cards"] : nlohmann::json::array();
    for (RackCard& card : pRun->cards)
        if (card.byNumber)
            place_number(listed, &card);
    // One card named by its index and by its number, or by two entries
    // that are the same card, would get two children.
    for (size_t i = 0; i < pRun->cards.size(); i++) {
        for (size_t j = i + 1; j < pRun->cards.size(); j++) {
            const RackCard& a = pRun->cards[i];
            const RackCard& b = pRun->cards[j];
            if (a.index == RACK_INDEX_UNKNOWN || a.index != b.index)
                continue;
            const RackCard& numbered = b.byNumber ? b : a;
            const std::wstring why = L"/cards card " + std::to_wstring(a.index) + L" is named twice, the second "
                                     L"time by its flash number " + numbered.flashNumber;
            rack_print_usage_error(pRun->pReport, pArgs, why.c_str());
            return VKRCARD_EXIT_USAGE;
        }
    }
    return VKRCARD_EXIT_OK;
}

// ---- read's file names -----------------------------------------------------------

// {serial} for the cards given by index: an info run on each learns its
// flash number.  Not one list run, as for cards named by number: that would
// open cards the user did not name.  0, or the exit status after the lines that say why.
static int32_t learn_flash_numbers(RackRun* pRun)
{
    std::vector<RackCard> probes;
    // A card named by its number, or learnt for an earlier name, has its number.
    for (const RackCard& card : pRun->cards)
        if (!card.byNumber && card.flashNumber.empty())
            probes.push_back(rack_new_card(card.index, 0, L""));
    if (probes.empty())
        return VKRCARD_EXIT_OK;
    RackRun probe;
    probe.pReport = pRun->pReport;
    probe.pCommand = pRun->pCommand;
    probe.options = pRun->options;
    probe.cards = probes;
    probe.progressShown = false;
    probe.linesShown = 0;
    Report quiet;
    report_begin(&quiet, 1, L"info");
    probe.pReport = &quiet;  // the probes' own lines stay out of the run's output
    const bool interrupted = rack_run_children(&probe, L"info");
    int32_t status = VKRCARD_EXIT_OK;
    for (RackCard& card : pRun->cards) {
        if (card.byNumber || !card.flashNumber.empty())
            continue;
        for (const RackCard& learnt : probe.cards) {
            if (learnt.index != card.index)
                continue;
            card.flashNumber = rack_flash_number_of(learnt.doc);
            if (card.flashNumber == L"-") {
                report_print(pRun->pReport, L"*** Card %lu: no flash number to name its file with {serial}\n",
                             (unsigned long)card.index);
                status = rack_combine_status(status, learnt.status != VKRCARD_EXIT_OK ? learnt.status
                                                                                       : VKRCARD_EXIT_FAILED);
            }
        }
    }
    if (interrupted)
        return VKRCARD_EXIT_INTERRUPTED;
    // A flash number that two cards report names neither card's file.
    for (const RackCard& card : pRun->cards) {
        if (card.byNumber || card.flashNumber == L"-")
            continue;
        for (const RackCard& other : pRun->cards) {
            if (&other == &card || other.flashNumber != card.flashNumber)
                continue;
            report_print(pRun->pReport, L"*** Card %lu: flash number %ls is reported by card %lu too, so {serial} "
                         L"cannot name its file\n", (unsigned long)card.index, card.flashNumber.c_str(),
                         (unsigned long)other.index);
            status = rack_combine_status(status, VKRCARD_EXIT_REFUSED);
            break;
        }
    }
    return status;
}

// Each card's name from pPattern, with {index} or {serial}, into the field
// pName of every card: pWhat (the read command, /backup) must name every
// card's file apart, so that no card's file replaces another's.  0, or the
// exit status after the line.
static int32_t name_per_card(RackRun* pRun, const SampleArgs* pArgs, const wchar_t* pPattern, const wchar_t* pWhat,
                             std::wstring RackCard::*pName)
{
    if (!rack_name_has_key(pPattern)) {
        const std::wstring why = std::wstring(pWhat) + L" with /cards needs {index} or {serial} in its file name";
        rack_print_usage_error(pRun->pReport, pArgs, why.c_str());
        return VKRCARD_EXIT_USAGE;
    }
    if (rack_name_has_serial(pPattern)) {
        int32_t status = learn_flash_numbers(pRun);
        if (status != VKRCARD_EXIT_OK)
            return status;
    }
    for (RackCard& card : pRun->cards)
        card.*pName = rack_name_for(pPattern, card.index, card.flashNumber);
    for (size_t i = 0; i < pRun->cards.size(); i++) {
        for (size_t j = i + 1; j < pRun->cards.size(); j++) {
            if (!same_file_name((pRun->cards[i].*pName).c_str(), (pRun->cards[j].*pName).c_str()) ||
                !pRun->cards[i].unplaced.empty() ||
                !pRun->cards[j].unplaced.empty())
                continue;
            const std::wstring why = std::wstring(pWhat) + L" would write one file for two cards, as " +
                                     pRun->cards[i].*pName + L" and " + pRun->cards[j].*pName;
            rack_print_usage_error(pRun->pReport, pArgs, why.c_str());
            return VKRCARD_EXIT_USAGE;
        }
    }
    return VKRCARD_EXIT_OK;
}

// Each card's file name for read, and its /backup file; 0, or the exit
// status after the line.
int32_t rack_name_files(RackRun* pRun, const SampleArgs* pArgs, const wchar_t* pFile)
{
    for (RackCard& card : pRun->cards)
        card.file = pFile;
    if (pRun->pCommand->filePerCard) {
        int32_t status = name_per_card(pRun, pArgs, pFile, L"The read command", &RackCard::file);
        if (status != VKRCARD_EXIT_OK)
            return status;
    }
    const SampleOption* pBackup = &pArgs->pOption[VKRCARD_OPTION_BACKUP];
    if (pBackup->bSpecified)
        return name_per_card(pRun, pArgs, pBackup->value.pText, L"/backup", &RackCard::backup);
    return VKRCARD_EXIT_OK;
}


// A command on several cards: the parent of one child per card.
//
// Each child is this executable again, run on one card with its /index (or
// /serial for a flash number), +json and the user's other options; it
// takes its card's lock and does what a single run does.  Its standard
// output is its JSON document; its standard error carries its progress
// records (rack_progress.h) and whatever else it writes there, which the
// parent passes on.  One thread per child reads its output, waits for it
// and marks it done; the parent's own thread refreshes the progress lines,
// reports each card as it ends and hands interruption requests on.
#include "vkrcard/rack.h"

#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/visible.h"
#include "session/session.h"
#include "vkrcard/options.h"
#include "vkrcard/progress.h"
#include "vkrcard/rack_list.h"
#include "vkrcard/rack_progress.h"
#include "vkrcard/spawn.h"
#include "vkrcard/status.h"

#define RACK_WHY_CHARS 256
#define RACK_READ_CHUNK 4096
#define RACK_LINE_CHARS 320
#define RACK_REFRESH_MS 250   // progress lines at most four times a second
#define RACK_INDEX_UNKNOWN UINT32_MAX  // a card given by flash number, until its child says its index
#define RACK_SHOWN_OUTPUT_CHARS 100u   // of what a child printed instead of its document

// The options a child is not given as the user typed them: its card comes
// from the list, and it always prints its document.
// /backup goes to each child with the card's own name for its file.
static const wchar_t* const NOT_HANDED_ON[] = {L"index", L"serial", L"cards", L"json", L"backup"};

// One card of the run and its child.
struct RackCard {
    uint32_t index;            // or RACK_INDEX_UNKNOWN
    int32_t byNumber;
    std::wstring flashNumber;  // as given in the list, or learnt for {serial}
    std::wstring file;         // the file word the child gets, or empty
    std::wstring backup;       // the /backup file the child gets, or empty
    SpawnChild* pChild;
    std::wstring spawnWhy;     // why it did not start, or empty

    // Shared with the card's thread, under RackRun::lock.
    std::wstring label;        // the phase of the last progress record
    uint64_t done, total;
    double phaseStarted;
    bool ended;
    std::string output;        // the child's standard output, whole once ended
    SpawnEnd end;

    // The parent's own.
    bool reported;
    nlohmann::json doc;        // the child's document, or one made for it
    int32_t status;
};

struct RackRun {
    Report* pReport;
    const Command* pCommand;
    std::vector<std::wstring> options;  // the user's options, handed on
    std::vector<RackCard> cards;
    bool progressShown;        // progress lines on a terminal
    uint32_t linesShown;       // progress lines printed so far
    std::mutex lock;
    std::condition_variable changed;
};

bool rack_requested(const SampleOption* pOption)
{
    return pOption[VKRCARD_OPTION_CARDS].bSpecified != 0;
}

// The order of seriousness: interrupted, failure, refused, differs, success.
static int32_t seriousness(int32_t status)
{
    switch (status) {
    case VKRCARD_EXIT_OK: return 0;
    case VKRCARD_EXIT_DIFFERS: return 1;
    case VKRCARD_EXIT_REFUSED: return 2;
    case VKRCARD_EXIT_INTERRUPTED: return 4;
    default: return 3;  // a failure, and any status a card run never gives
    }
}

int32_t rack_combine_status(int32_t soFar, int32_t card)
{
    int32_t status = seriousness(card) == 3 ? VKRCARD_EXIT_FAILED : card;
    return seriousness(status) > seriousness(soFar) ? status : soFar;
}

// ---- The command line --------------------------------------------------------

static bool handed_on(const wchar_t* pName)
{
    for (const wchar_t* pSkipped : NOT_HANDED_ON)
        if (wcscmp(pName, pSkipped) == 0)
            return false;
    return true;
}

// The user's options in the words that give them again: a boolean not at
// its default as +name or -name (the child refuses a -name that changes
// nothing), the others as /name and their value when given.
static std::vector<std::wstring> options_handed_on(const SampleArgs* pArgs)
{
    std::vector<std::wstring> words;
    for (int32_t i = 0; i < pArgs->nOption; i++) {
        const SampleOption* pOption = &pArgs->pOption[i];
        if (!handed_on(pOption->pName))
            continue;
        if (pOption->type == ARGTYPE_BOOLEAN) {
            if (pOption->value.boolValue == pOption->defaultValue.boolValue)
                continue;
            words.push_back((pOption->value.boolValue ? L"+" : L"-") + std::wstring(pOption->pName));
            continue;
        }
        if (!pOption->bSpecified)
            continue;
        words.push_back(L"/" + std::wstring(pOption->pName));
        const bool text = pOption->type == ARGTYPE_STRING || pOption->type == ARGTYPE_PATH;
        words.push_back(text ? std::wstring(pOption->value.pText) : std::wstring(format_value(&pOption->value,
                                                                                               pOption->type)));
    }
    return words;
}

// An option that names one card, given beside /cards.
static const wchar_t* single_card_option(const SampleArgs* pArgs)
{
    static const wchar_t* const SINGLE[] = {L"index", L"serial"};
    for (const wchar_t* pName : SINGLE) {
        const SampleOption* pOption = find_option(pArgs->nOption, pArgs->pOption, pName);
        if (pOption != nullptr && pOption->bSpecified)
            return pName;
    }
    return nullptr;
}

static void print_usage_error(Report* pReport, const SampleArgs* pArgs, const wchar_t* pWhy)
{
    wchar_t* pShown = visible_copy(pWhy);
    report_print(pReport, L"%ls. Use %ls /? to get help.\n", pShown != nullptr ? pShown : pWhy,
                 pArgs->pProgramName);
    free(pShown);
}

// ---- The cards -----------------------------------------------------------------

static RackCard new_card(uint32_t index, int32_t byNumber, const std::wstring& flashNumber)
{
    RackCard card;
    card.index = index;
    card.byNumber = byNumber;
    card.flashNumber = flashNumber;
    card.pChild = nullptr;
    card.done = 0;
    card.total = 0;
    card.phaseStarted = 0.0;
    card.ended = false;
    card.end = SpawnEnd{0, 0};
    card.reported = false;
    card.doc = nullptr;
    card.status = VKRCARD_EXIT_FAILED;
    return card;
}

// "all": every index at which a card opens, or is held by another run (its
// child then says so); each is locked before it is opened, as list does.
static void find_all_cards(std::vector<RackCard>* pCards)
{
    for (uint32_t index = 0; index <= RACK_MAX_INDEX; index++) {
        CardSession session;
        session_init(&session, index);
        bool present = true;
        if (session_lock(&session) == 0 && session_open_card(&session) != 0)
            present = session.failedStep != SESSION_STEP_OPEN;
        session_close(&session);
        if (present)
            pCards->push_back(new_card(index, 0, L""));
    }
}

// How a card is named in the lines: its index, or its flash number until
// its child has said which index it has.
static std::wstring card_name(const RackCard* pCard)
{
    if (pCard->index == RACK_INDEX_UNKNOWN)
        return L"Card " + pCard->flashNumber;
    return L"Card " + std::to_wstring(pCard->index);
}

// ---- The children ----------------------------------------------------------------

static std::vector<std::wstring> child_words(const RackRun* pRun, const RackCard* pCard, const wchar_t* pCommand)
{
    std::vector<std::wstring> words = {spawn_own_path()};
    words.insert(words.end(), pRun->options.begin(), pRun->options.end());
    // A card named by its flash number goes to its child with the index the
    // parent found it at as well, which the child checks it still has.
    if (pCard->index != RACK_INDEX_UNKNOWN) {
        words.push_back(L"/index");
        words.push_back(std::to_wstring(pCard->index));
    }
    if (pCard->byNumber) {
        words.push_back(L"/serial");
        words.push_back(pCard->flashNumber);
    }
    if (!pCard->backup.empty()) {
        words.push_back(L"/backup");
        words.push_back(pCard->backup);
    }
    words.push_back(L"+json");
    // A lone "/" ends the options, so that a file word that starts with
    // one is never read as an option.
    words.push_back(L"/");
    words.push_back(pCommand);
    if (!pCard->file.empty())
        words.push_back(pCard->file);
    return words;
}

// The lines of the child's standard error: progress records update the
// card, every other line goes on to the parent's standard error.
static void take_stderr_line(RackRun* pRun, RackCard* pCard, const std::string& line)
{
    std::wstring label;
    uint64_t done = 0, total = 0;
    if (!progress_record_parse(line, &label, &done, &total)) {
        const std::string passed = line + "\n";
        spawn_write_stderr(passed.data(), passed.size());
        return;
    }
    std::lock_guard<std::mutex> hold(pRun->lock);
    if (label != pCard->label || done < pCard->done) {
        pCard->label = label;
        pCard->phaseStarted = clock_seconds();
    }
    pCard->done = done;
    pCard->total = total;
}

static void read_stderr(RackRun* pRun, RackCard* pCard)
{
    std::string pending;
    char bytes[RACK_READ_CHUNK];
    for (;;) {
        size_t got = spawn_read(pCard->pChild, 2, bytes, sizeof(bytes));
        if (got == 0)
            break;
        pending.append(bytes, got);
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            take_stderr_line(pRun, pCard, line);
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty())
        take_stderr_line(pRun, pCard, pending);
}

// The card's thread: both streams to their ends, then the child's end.
static void follow_child(RackRun* pRun, RackCard* pCard)
{
    std::thread errors(read_stderr, pRun, pCard);
    std::string output;
    char bytes[RACK_READ_CHUNK];
    for (size_t got; (got = spawn_read(pCard->pChild, 1, bytes, sizeof(bytes))) != 0;)
        output.append(bytes, got);
    errors.join();
    spawn_wait(pCard->pChild);
    // Collected under the lock, so that the parent's thread, which hands
    // requests on under it too, never signals a collected child.
    std::lock_guard<std::mutex> hold(pRun->lock);
    spawn_collect(pCard->pChild, &pCard->end);
    pCard->output = output;
    pCard->ended = true;
    pRun->changed.notify_all();
}

// ---- What each card did -----------------------------------------------------------

static std::wstring wide_of(const std::string& text)
{
    return std::wstring(text.begin(), text.end());  // the documents are ASCII
}

// The card's flash number as its document gives it, or "-".
static std::wstring flash_number_of(const nlohmann::json& doc)
{
    for (const nlohmann::json* pAt : {&doc, doc.contains("card") ? &doc["card"] : nullptr}) {
        if (pAt != nullptr && pAt->is_object() && pAt->contains("flash_number") && (*pAt)["flash_number"].is_string())
            return wide_of((*pAt)["flash_number"].get<std::string>());
    }
    return L"-";
}

// A document for a child that ended without one (killed, crashed, or not
// started), in the shape of the others.
static nlohmann::json document_for_lost_child(const RackRun* pRun, const RackCard* pCard, const std::wstring& line)
{
    nlohmann::json doc = nlohmann::json::object();
    doc["tool"] = "vkrcard";
    doc["command"] = utf8_of(pRun->pCommand->pName);
    doc["result"] = "failed";
    doc["exit_status"] = VKRCARD_EXIT_FAILED;
    doc["messages"] = nlohmann::json::array({utf8_of(line.c_str())});
    if (pCard->pChild != nullptr)
        doc["process_end"] = {{pCard->end.signaled ? "signal" : "exit_status", pCard->end.code}};
    return doc;
}

// ": " and the first line a child printed in place of its document (a
// command-line error of its own), cut short; empty when it printed none.
static std::wstring printed_instead(const RackCard* pCard)
{
    const std::string& output = pCard->output;
    std::string first = output.substr(0, output.find_first_of("\r\n"));
    if (first.empty())
        return L"";
    if (first.size() > RACK_SHOWN_OUTPUT_CHARS)
        first = first.substr(0, RACK_SHOWN_OUTPUT_CHARS) + "...";
    std::wstring wide(first.size(), L'\0');
    for (size_t i = 0; i < first.size(); i++)
        wide[i] = (unsigned char)first[i] < 0x80 ? (wchar_t)first[i] : L'?';  // ASCII alike on every platform
    wchar_t* pShown = visible_copy(wide.c_str());
    std::wstring shown = L": " + std::wstring(pShown != nullptr ? pShown : wide.c_str());
    free(pShown);
    return shown;
}

// Reads the ended child's document; without one, the card failed.
static void settle_card(RackRun* pRun, RackCard* pCard)
{
    nlohmann::json doc = nlohmann::json::parse(pCard->output, nullptr, false);
    const bool whole = doc.is_object() && doc.contains("exit_status") && doc["exit_status"].is_number_integer();
    if (whole && pCard->pChild != nullptr && !pCard->end.signaled) {
        pCard->doc = doc;
        pCard->status = doc["exit_status"].get<int32_t>();
        if (pCard->byNumber && doc.contains("card") && doc["card"].is_object() && doc["card"].contains("index"))
            pCard->index = doc["card"]["index"].get<uint32_t>();
    } else {
        wchar_t line[RACK_LINE_CHARS];
        if (pCard->pChild == nullptr)
            console_format(line, RACK_LINE_CHARS, L"*** %ls: could not start a run: %ls", card_name(pCard).c_str(),
                           pCard->spawnWhy.c_str());
        else if (pCard->end.signaled)
            console_format(line, RACK_LINE_CHARS, L"*** %ls: the run ended by signal %lu without a report",
                           card_name(pCard).c_str(), (unsigned long)pCard->end.code);
        else
            console_format(line, RACK_LINE_CHARS, L"*** %ls: the run ended with exit status %lu (0x%lx) without a report%ls",
                           card_name(pCard).c_str(), (unsigned long)pCard->end.code, (unsigned long)pCard->end.code,
                           printed_instead(pCard).c_str());
        pCard->doc = document_for_lost_child(pRun, pCard, line);
        pCard->status = VKRCARD_EXIT_FAILED;
    }
    if (pCard->index != RACK_INDEX_UNKNOWN && !pCard->doc.contains("index"))
        pCard->doc["index"] = pCard->index;
}

// The card's outcome as a word, and its first "*** " line, if any.
static std::wstring outcome_of(const RackCard* pCard)
{
    const nlohmann::json& doc = pCard->doc;
    return doc.contains("result") && doc["result"].is_string() ? wide_of(doc["result"].get<std::string>())
                                                               : L"failed";
}

static std::wstring first_failure_line(const RackCard* pCard)
{
    const nlohmann::json& doc = pCard->doc;
    if (!doc.contains("messages") || !doc["messages"].is_array())
        return L"";
    for (const nlohmann::json& message : doc["messages"]) {
        if (!message.is_string())
            continue;
        const std::string text = message.get<std::string>();
        if (text.compare(0, 4, "*** ") == 0)
            return wide_of(text.substr(4));
    }
    return L"";
}

// "Card 1: refused: in use by another program", or "Card 0: ok".
static std::wstring finish_text(const RackCard* pCard)
{
    const std::wstring name = card_name(pCard) + L": ";
    std::wstring text = name + outcome_of(pCard);
    std::wstring why = first_failure_line(pCard);
    // The card's own lines mostly begin with its name already.
    if (why.compare(0, name.size(), name) == 0)
        why.erase(0, name.size());
    if (pCard->status != VKRCARD_EXIT_OK && !why.empty())
        text += L": " + why;
    return text;
}

// ---- The lines on the console -----------------------------------------------------

static std::wstring progress_line(const RackCard* pCard, double now)
{
    if (pCard->ended)
        return L"";
    if (pCard->label.empty())
        return card_name(pCard) + L": starting";
    wchar_t text[PROGRESS_TEXT_CHARS];
    progress_text(text, PROGRESS_TEXT_CHARS, pCard->label.c_str(), pCard->done, pCard->total,
                  now - pCard->phaseStarted);
    return card_name(pCard) + L": " + text;
}

// Every card's line again, in place: the cursor goes back up over the
// lines printed before.  Called with the lock held.
static void refresh_progress(RackRun* pRun)
{
    if (!pRun->progressShown)
        return;
    if (pRun->linesShown != 0)
        console_print(L"\x1b[%luA", (unsigned long)pRun->linesShown);
    const double now = clock_seconds();
    for (const RackCard& card : pRun->cards) {
        const std::wstring line = card.ended ? finish_text(&card) : progress_line(&card, now);
        wchar_t* pShown = visible_copy(line.c_str());
        console_print(L"\r%ls\x1b[K\n", pShown != nullptr ? pShown : line.c_str());
        free(pShown);
    }
    pRun->linesShown = (uint32_t)pRun->cards.size();
    fflush(stdout);
}

// Off a terminal (or with +json, into the messages): one line per card
// when it ends.
static void report_finished(RackRun* pRun, RackCard* pCard)
{
    settle_card(pRun, pCard);
    pCard->reported = true;
    if (pRun->progressShown)
        return;
    const std::wstring text = finish_text(pCard);
    wchar_t* pShown = visible_copy(text.c_str());
    report_print(pRun->pReport, L"%ls\n", pShown != nullptr ? pShown : text.c_str());
    free(pShown);
    fflush(stdout);
}

// ---- Running them ----------------------------------------------------------------

static bool all_reported(const RackRun* pRun)
{
    for (const RackCard& card : pRun->cards)
        if (!card.reported)
            return false;
    return true;
}

// Starts a child per card, follows them to their ends and reports each.
// Returns true when an interruption was requested meanwhile.
static bool run_children(RackRun* pRun, const wchar_t* pCommand)
{
    std::vector<std::thread> threads;
    for (RackCard& card : pRun->cards) {
        card.pChild = spawn_start(child_words(pRun, &card, pCommand), &card.spawnWhy);
        if (card.pChild == nullptr) {
            card.ended = true;
            continue;
        }
        threads.emplace_back(follow_child, pRun, &card);
    }
    uint32_t handedOn = 0;
    {
        std::unique_lock<std::mutex> hold(pRun->lock);
        for (;;) {
            // Requests that the children did not get themselves go to each
            // one still running; a second one ends them at once.
            for (; handedOn < spawn_requests_to_hand_on(); handedOn++)
                for (RackCard& card : pRun->cards)
                    if (!card.ended)
                        spawn_interrupt(card.pChild);
            for (RackCard& card : pRun->cards)
                if (card.ended && !card.reported)
                    report_finished(pRun, &card);
            refresh_progress(pRun);
            if (all_reported(pRun))
                break;
            pRun->changed.wait_for(hold, std::chrono::milliseconds(RACK_REFRESH_MS));
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    for (RackCard& card : pRun->cards) {
        if (card.pChild != nullptr)
            spawn_free(card.pChild);
        card.pChild = nullptr;
    }
    return spawn_requests() != 0;
}

// ---- The table -------------------------------------------------------------------

static std::wstring block_count(const nlohmann::json& doc, const char* pKey)
{
    if (!doc.contains("blocks") || !doc["blocks"].is_object() || !doc["blocks"].contains(pKey))
        return L"-";
    return std::to_wstring(doc["blocks"][pKey].get<uint64_t>());
}

static void print_table(RackRun* pRun)
{
    Report* pReport = pRun->pReport;
    report_print(pReport, L"%-6ls %-16ls  %-11ls %7ls %7ls %10ls %9ls\n", L"Card", L"Flash number", L"Outcome",
                 L"Skipped", L"Erased", L"Programmed", L"Time");
    for (const RackCard& card : pRun->cards) {
        const nlohmann::json& doc = card.doc;
        std::wstring seconds = L"-";
        if (doc.contains("times") && doc["times"].contains("elapsed_s")) {
            wchar_t text[32];
            console_format(text, 32, L"%.1f s", doc["times"]["elapsed_s"].get<double>());
            seconds = text;
        }
        const std::wstring index = card.index == RACK_INDEX_UNKNOWN ? L"-" : std::to_wstring(card.index);
        const std::wstring number = card.byNumber ? card.flashNumber : flash_number_of(doc);
        report_print(pReport, L"%-6ls %-16ls  %-11ls %7ls %7ls %10ls %9ls\n", index.c_str(), number.c_str(),
                     outcome_of(&card).c_str(), block_count(doc, "skipped").c_str(), block_count(doc, "erased").c_str(),
                     block_count(doc, "programmed").c_str(), seconds.c_str());
    }
}

// ---- Cards named by their flash numbers ----------------------------------------

// Cards given by flash number: one list run first learns which index has
// which number, so that each child is pinned to its card by both /index and
// /serial.  Children that each searched the cards by /serial would meet
// one another's locks and leave cards unchecked.  A number the list does
// not show stays to its child's own search, which then says why it is not
// found.  False when the list run was interrupted.
static bool find_numbered_cards(RackRun* pRun)
{
    bool any = false;
    for (const RackCard& card : pRun->cards)
        any = any || card.byNumber;
    if (!any)
        return true;
    RackRun probe;
    probe.pCommand = pRun->pCommand;
    probe.cards.push_back(new_card(RACK_INDEX_UNKNOWN, 0, L""));
    probe.progressShown = false;
    probe.linesShown = 0;
    Report quiet;
    report_begin(&quiet, 1, L"list");
    probe.pReport = &quiet;  // the list's own lines stay out of the run's output
    if (run_children(&probe, L"list"))
        return false;
    const nlohmann::json& doc = probe.cards[0].doc;
    if (!doc.is_object() || !doc.contains("cards") || !doc["cards"].is_array())
        return true;
    for (RackCard& card : pRun->cards) {
        if (!card.byNumber)
            continue;
        for (const nlohmann::json& shown : doc["cards"]) {
            if (shown.is_object() && shown.contains("index") && shown["index"].is_number_unsigned() &&
                flash_number_of(shown) == card.flashNumber)
                card.index = shown["index"].get<uint32_t>();
        }
    }
    return true;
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
            probes.push_back(new_card(card.index, 0, L""));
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
    const bool interrupted = run_children(&probe, L"info");
    int32_t status = VKRCARD_EXIT_OK;
    for (RackCard& card : pRun->cards) {
        if (card.byNumber || !card.flashNumber.empty())
            continue;
        for (const RackCard& learnt : probe.cards) {
            if (learnt.index != card.index)
                continue;
            card.flashNumber = flash_number_of(learnt.doc);
            if (card.flashNumber == L"-") {
                report_print(pRun->pReport, L"*** Card %lu: no flash number to name its file with {serial}\n",
                             (unsigned long)card.index);
                status = rack_combine_status(status, learnt.status != VKRCARD_EXIT_OK ? learnt.status
                                                                                       : VKRCARD_EXIT_FAILED);
            }
        }
    }
    return interrupted ? VKRCARD_EXIT_INTERRUPTED : status;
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
        print_usage_error(pRun->pReport, pArgs, why.c_str());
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
            if (pRun->cards[i].*pName != pRun->cards[j].*pName)
                continue;
            const std::wstring why = std::wstring(pWhat) + L" would write " + pRun->cards[i].*pName + L" for two cards";
            print_usage_error(pRun->pReport, pArgs, why.c_str());
            return VKRCARD_EXIT_USAGE;
        }
    }
    return VKRCARD_EXIT_OK;
}

// Each card's file name for read, and its /backup file; 0, or the exit
// status after the line.
static int32_t name_files(RackRun* pRun, const SampleArgs* pArgs, const wchar_t* pFile)
{
    for (RackCard& card : pRun->cards)
        card.file = pFile;
    if (wcscmp(pRun->pCommand->pName, L"read") == 0) {
        int32_t status = name_per_card(pRun, pArgs, pFile, L"The read command", &RackCard::file);
        if (status != VKRCARD_EXIT_OK)
            return status;
    }
    const SampleOption* pBackup = &pArgs->pOption[VKRCARD_OPTION_BACKUP];
    if (pBackup->bSpecified)
        return name_per_card(pRun, pArgs, pBackup->value.pText, L"/backup", &RackCard::backup);
    return VKRCARD_EXIT_OK;
}

// ---- The command -----------------------------------------------------------------

// The commands that work on one card and so on several.
static bool takes_cards(const Command* pCommand)
{
    static const wchar_t* const TAKING[] = {L"info", L"verify", L"read", L"erase", L"write"};
    for (const wchar_t* pName : TAKING)
        if (wcscmp(pCommand->pName, pName) == 0)
            return true;
    return false;
}

// The terminal takes the cursor movements of the progress lines; on
// Windows they need the console's virtual terminal mode.
static bool terminal_takes_progress(void)
{
    if (!stdout_is_terminal())
        return false;
#ifdef _WIN32
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) && SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return true;
#endif
}

int32_t rack_command(Report* pReport, const Command* pCommand, const SampleArgs* pArgs, const SampleOption* pOption)
{
    const wchar_t* pSingle = single_card_option(pArgs);
    if (pSingle != nullptr) {
        const std::wstring why = L"/cards cannot be given with /" + std::wstring(pSingle);
        print_usage_error(pReport, pArgs, why.c_str());
        return VKRCARD_EXIT_USAGE;
    }
    if (!takes_cards(pCommand)) {
        const std::wstring why = L"The " + std::wstring(pCommand->pName) + L" command does not take /cards";
        print_usage_error(pReport, pArgs, why.c_str());
        return VKRCARD_EXIT_USAGE;
    }
    RackList list;
    wchar_t why[RACK_WHY_CHARS];
    if (rack_list_parse(pOption[VKRCARD_OPTION_CARDS].value.pText, &list, why, RACK_WHY_CHARS) != 0) {
        const std::wstring line = L"/cards " + std::wstring(why);
        print_usage_error(pReport, pArgs, line.c_str());
        return VKRCARD_EXIT_USAGE;
    }

    RackRun run;
    run.pReport = pReport;
    run.pCommand = pCommand;
    run.options = options_handed_on(pArgs);
    run.progressShown = false;
    run.linesShown = 0;
    spawn_parent_signals_install();
    if (list.all)
        find_all_cards(&run.cards);
    for (const RackTarget& target : list.targets)
        run.cards.push_back(new_card(target.byNumber ? RACK_INDEX_UNKNOWN : target.index, target.byNumber,
                                     target.flashNumber));
    if (run.cards.empty()) {
        report_print(pReport, L"*** No card found at indices 0 to %lu\n", (unsigned long)RACK_MAX_INDEX);
        return VKRCARD_EXIT_FAILED;
    }
#ifdef _WIN32
    SetEnvironmentVariableW(L"" PROGRESS_RECORDS_ENV, L"1");
#else
    setenv(PROGRESS_RECORDS_ENV, "1", 1);
#endif
    if (!find_numbered_cards(&run))
        return VKRCARD_EXIT_INTERRUPTED;
    const wchar_t* pFile = pCommand->takesFile ? pArgs->pParamValue[VKRCARD_PARAM_FILE].pText : L"";
    int32_t status = name_files(&run, pArgs, pFile);
    if (status != VKRCARD_EXIT_OK)
        return status;
    run.progressShown = !pReport->json && terminal_takes_progress();
    const bool interrupted = run_children(&run, pCommand->pName);

    nlohmann::json runs = nlohmann::json::array();
    for (const RackCard& card : run.cards) {
        status = rack_combine_status(status, card.status);
        runs.push_back(card.doc);
    }
    pReport->doc["runs"] = runs;
    // The parent's own processor time, its threads' and not its children's.
    pReport->doc["times"]["cpu_s"] = spawn_own_cpu_seconds();
    print_table(&run);
    return interrupted ? VKRCARD_EXIT_INTERRUPTED : status;
}

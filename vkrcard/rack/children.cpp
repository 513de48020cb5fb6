// The children of a run on several cards: one per card, each followed by a
// thread of its own that reads its output, waits for it and marks it done,
// while the parent's own thread refreshes the progress lines, reports each
// card as it ends and hands interruption requests on.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/visible.h"
#include "vkrcard/commands/status.h"
#include "vkrcard/rack/rack_run.h"
#include "vkrcard/output/progress.h"
#include "vkrcard/rack/rack_progress.h"

RackCard rack_new_card(uint32_t index, int32_t byNumber, const std::wstring& flashNumber)
{
    RackCard card;
    card.index = index;
    card.byNumber = byNumber;
    card.flashNumber = flashNumber;
    card.pChild = nullptr;
    card.unplacedStatus = VKRCARD_EXIT_OK;
    card.done = 0;
    card.total = 0;
    card.phaseStarted = 0.0;
    card.ended = false;
    card.end = SpawnEnd{0, 0};
    card.reported = false;
    card.lineCut = false;
    card.doc = nullptr;
    card.status = VKRCARD_EXIT_FAILED;
    return card;
}
// How a card is named in the lines: its index, or its flash number until
// its child has said which index it has.
std::wstring rack_card_name(const RackCard* pCard)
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
    words.push_back(pCommand);
    if (!pCard->file.empty())
        rack_file_handed_on(&words, pCard->file);
    return words;
}

// The lines of the child's standard error: progress records update the
// card, every other line goes on to the parent's standard error.
static void take_stderr_line(RackRun* pRun, RackCard* pCard, const std::string& line)
{
    std::wstring label;
    uint64_t done = 0, total = 0;
    if (!progress_record_parse(line, &label, &done, &total)) {
        // The children's protocol never reaches the user, even a record
        // this parent cannot read.
        if (progress_record_marked(line))
            return;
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
std::wstring rack_flash_number_of(const nlohmann::json& doc)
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
    } else if (!pCard->unplaced.empty()) {
        pCard->doc = document_for_lost_child(pRun, pCard, L"*** " + pCard->unplaced);
        pCard->doc["result"] = pCard->unplacedStatus == VKRCARD_EXIT_REFUSED ? "refused" : "failed";
        pCard->doc["exit_status"] = pCard->unplacedStatus;
        pCard->status = pCard->unplacedStatus;
    } else {
        wchar_t line[RACK_LINE_CHARS];
        if (pCard->pChild == nullptr)
            console_format(line, RACK_LINE_CHARS, L"*** %ls: could not start a run: %ls", rack_card_name(pCard).c_str(),
                           pCard->spawnWhy.c_str());
        else if (pCard->end.signaled)
            console_format(line, RACK_LINE_CHARS, L"*** %ls: the run ended by signal %lu without a report",
                           rack_card_name(pCard).c_str(), (unsigned long)pCard->end.code);
        else
            console_format(line, RACK_LINE_CHARS, L"*** %ls: the run ended with exit status %lu (0x%lx) without a report%ls",
                           rack_card_name(pCard).c_str(), (unsigned long)pCard->end.code, (unsigned long)pCard->end.code,
                           printed_instead(pCard).c_str());
        pCard->doc = document_for_lost_child(pRun, pCard, line);
        pCard->status = VKRCARD_EXIT_FAILED;
    }
    if (pCard->index != RACK_INDEX_UNKNOWN && !pCard->doc.contains("index"))
        pCard->doc["index"] = pCard->index;
}

// The card's outcome as a word, and its first "*** " line, if any.
std::wstring rack_outcome_of(const RackCard* pCard)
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
static std::wstring rack_finish_text(const RackCard* pCard)
{
    const std::wstring name = rack_card_name(pCard) + L": ";
    std::wstring text = name + rack_outcome_of(pCard);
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
        return rack_card_name(pCard) + L": starting";
    wchar_t text[PROGRESS_TEXT_CHARS];
    progress_text(text, PROGRESS_TEXT_CHARS, pCard->label.c_str(), pCard->done, pCard->total,
                  now - pCard->phaseStarted);
    return rack_card_name(pCard) + L": " + text;
}

// Every card's line again, in place: the cursor goes back up over the
// lines printed before.  Each line is cut to the terminal's width, read at
// each redraw, so that none wraps and the cursor goes up over exactly one
// line per card.  Called with the lock held.
static void refresh_progress(RackRun* pRun)
{
    if (!pRun->progressShown)
        return;
    if (pRun->linesShown != 0)
        console_print(L"\x1b[%luA", (unsigned long)pRun->linesShown);
    const double now = clock_seconds();
    const uint32_t columns = stdout_terminal_columns();
    for (RackCard& card : pRun->cards) {
        const std::wstring line = card.ended ? rack_finish_text(&card) : progress_line(&card, now);
        wchar_t* pVisible = visible_copy(line.c_str());
        std::wstring shown = pVisible != nullptr ? pVisible : line;
        free(pVisible);
        const size_t fit = progress_fit_length(shown.c_str(), columns);
        card.lineCut = fit < shown.size();
        shown.resize(fit);
        console_print(L"\r%ls\x1b[K\n", shown.c_str());
    }
    pRun->linesShown = (uint32_t)pRun->cards.size();
    fflush(stdout);
}

// Below the view, once it ends: the whole line of each card whose line
// was cut to the terminal's width.
static void print_cut_lines(const RackRun* pRun)
{
    if (!pRun->progressShown)
        return;
    for (const RackCard& card : pRun->cards) {
        if (!card.lineCut)
            continue;
        const std::wstring line = rack_finish_text(&card);
        wchar_t* pVisible = visible_copy(line.c_str());
        console_print(L"%ls\n", pVisible != nullptr ? pVisible : line.c_str());
        free(pVisible);
    }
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
    const std::wstring text = rack_finish_text(pCard);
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
bool rack_run_children(RackRun* pRun, const wchar_t* pCommand)
{
    std::vector<std::thread> threads;
    for (RackCard& card : pRun->cards) {
        if (!card.unplaced.empty()) {
            card.ended = true;
            continue;
        }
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
    print_cut_lines(pRun);
    for (std::thread& thread : threads)
        thread.join();
    for (RackCard& card : pRun->cards) {
        if (card.pChild != nullptr)
            spawn_free(card.pChild);
        card.pChild = nullptr;
    }
    return spawn_requests() != 0;
}


// history: the records of the history file, oldest first, one line for
// each run: its begin and its end together, or "did not finish" for a begin
// that no end follows.  /index and /serial keep the runs on that card.  A
// line that is no record (cut short, edited, of another program) is counted
// and skipped; it never stops the listing.
#include <stdlib.h>
#include <wchar.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <utf8.h>

#include "console/visible.h"
#include "vkrcard/card/card_open.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/records/history.h"
#include "vkrcard/records/history_file.h"
#include "vkrcard/output/report.h"
#include "vkrcard/commands/status.h"

#define LINE_CHARS 1024

struct HistoryEntry {
    nlohmann::json begin;  // null when the end's begin is not in the file
    nlohmann::json end;    // null for a run that did not finish
};

// UTF-8 from the file as wide text, with anything that is not UTF-8
// replaced, and control characters in their visible form.
static std::wstring shown_text(const std::string& text)
{
    std::string valid = utf8::replace_invalid(text);
    std::wstring wide;
    if constexpr (sizeof(wchar_t) == 2)
        utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(wide));
    else
        utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(wide));
    wchar_t* pShown = visible_copy(wide.c_str());
    if (pShown == nullptr)
        return wide;
    std::wstring shown = pShown;
    free(pShown);
    return shown;
}

// The member pKey of object, or null when object is no object or has none:
// a line of the file may hold anything.
static const nlohmann::json& member(const nlohmann::json& object, const char* pKey)
{
    static const nlohmann::json NONE = nullptr;
    if (!object.is_object())
        return NONE;
    auto found = object.find(pKey);
    return found != object.end() ? *found : NONE;
}

static std::string text_of(const nlohmann::json& object, const char* pKey)
{
    const nlohmann::json& value = member(object, pKey);
    return value.is_string() ? value.get<std::string>() : std::string();
}

static unsigned long long number_of(const nlohmann::json& object, const char* pKey)
{
    const nlohmann::json& value = member(object, pKey);
    return value.is_number_unsigned() ? value.get<unsigned long long>() : 0;
}

// A begin or end record of this tool: the fields that pair and show it.
static bool is_record(const nlohmann::json& record)
{
    const std::string kind = text_of(record, "record");
    return (kind == "begin" || kind == "end") && !text_of(record, "run").empty() &&
           !text_of(record, "time").empty() && !text_of(record, "command").empty() &&
           member(record, "region").is_object() && member(member(record, "card"), "index").is_number_unsigned();
}

// The records of text in the order of their lines, each end with its begin.
static std::vector<HistoryEntry> pair_records(const std::string& text, uint32_t* pSkipped)
{
    std::vector<HistoryEntry> entries;
    std::map<std::string, size_t> open;  // host and run of a begin not yet ended
    *pSkipped = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || !is_record(record)) {
            (*pSkipped)++;
            continue;
        }
        const std::string key = text_of(record, "host") + "\n" + text_of(record, "run");
        if (text_of(record, "record") == "begin") {
            open[key] = entries.size();
            entries.push_back({record, nullptr});
            continue;
        }
        auto found = open.find(key);
        if (found != open.end()) {
            entries[found->second].end = record;
            open.erase(found);
        } else {
            entries.push_back({nullptr, record});
        }
    }
    return entries;
}

static bool wanted(const CommandRun* pRun, const HistoryEntry& entry)
{
    const nlohmann::json& record = entry.begin.is_null() ? entry.end : entry.begin;
    const nlohmann::json& card = member(record, "card");
    if (pRun->pOptions->indexGiven && number_of(card, "index") != pRun->index)
        return false;
    if (pRun->pOptions->serialGiven) {
        wchar_t number[FLASH_NUMBER_CHARS];
        card_format_flash_number(pRun->pOptions->serial, number, FLASH_NUMBER_CHARS);
        if (shown_text(text_of(card, "flash_number")) != number)
            return false;
    }
    return true;
}

// What the run did: the outcome of its end, or that it did not finish.
static std::wstring outcome_text(const nlohmann::json& end)
{
    if (end.is_null())
        return L"did not finish";
    const nlohmann::json& blocks = member(end, "blocks");
    wchar_t text[LINE_CHARS];
    console_format(text, LINE_CHARS, L"%ls (status %llu), %llu blocks: %llu skipped, %llu erased, %llu programmed",
                   shown_text(text_of(end, "result")).c_str(), number_of(end, "exit_status"),
                   number_of(blocks, "total"), number_of(blocks, "skipped"), number_of(blocks, "erased"),
                   number_of(blocks, "programmed"));
    std::wstring outcome = text;
    if (number_of(end, "data_errors") != 0) {
        console_format(text, LINE_CHARS, L", %llu data errors", number_of(end, "data_errors"));
        outcome += text;
    }
    const nlohmann::json& duration = member(end, "duration_s");
    if (duration.is_number()) {
        console_format(text, LINE_CHARS, L", in %.1f s", duration.get<double>());
        outcome += text;
    }
    return outcome;
}

static void print_entry(Report* pReport, const HistoryEntry& entry)
{
    const nlohmann::json& record = entry.begin.is_null() ? entry.end : entry.begin;
    const nlohmann::json& card = member(record, "card");
    std::wstring number = shown_text(text_of(card, "flash_number"));
    std::wstring line = shown_text(text_of(record, "time")) + L" " + shown_text(text_of(record, "command"));
    wchar_t text[LINE_CHARS];
    console_format(text, LINE_CHARS, L" card %llu (flash number %ls), %ls region", number_of(card, "index"),
                   number.empty() ? L"not available" : number.c_str(),
                   shown_text(text_of(member(record, "region"), "name")).c_str());
    line += text;
    const nlohmann::json& file = member(record, "file");
    if (file.is_object()) {
        console_format(text, LINE_CHARS, L", file %ls (%llu bytes, CRC-32 0x%08llx)",
                       shown_text(text_of(file, "name")).c_str(), number_of(file, "bytes"), number_of(file, "crc32"));
        line += text;
    }
    const nlohmann::json& backup = member(record, "backup");
    if (backup.is_object())
        line += L", backup " + shown_text(text_of(backup, "name"));
    line += L", by " + shown_text(text_of(record, "user")) + L" on " + shown_text(text_of(record, "host")) + L": " +
            outcome_text(entry.end);
    report_print(pReport, L"%ls\n", line.c_str());
}

int32_t command_history(const CommandRun* pRun)
{
    Report* pReport = pRun->pReport;
    HistoryFile file;
    history_locate(&file, false);
    if (file.path.empty()) {
        report_print(pReport, L"*** No history to show: %ls\n", file.error.c_str());
        return VKRCARD_EXIT_FAILED;
    }
    wchar_t* pShown = visible_copy(file.path.c_str());
    const std::wstring shown = pShown != nullptr ? pShown : file.path;
    free(pShown);
    pReport->doc["history"] = {{"file", utf8_of(file.path.c_str())}};
    std::string text;
    std::wstring error;
    const int32_t read = history_read_all(&file, &text, &error);
    if (read < 0) {
        report_print(pReport, L"*** Failed to read the history %ls: %ls\n", shown.c_str(), error.c_str());
        return VKRCARD_EXIT_FAILED;
    }
    uint32_t skipped = 0;
    const std::vector<HistoryEntry> entries = pair_records(text, &skipped);
    nlohmann::json records = nlohmann::json::array();
    for (const HistoryEntry& entry : entries) {
        if (!wanted(pRun, entry))
            continue;
        print_entry(pReport, entry);
        records.push_back({{"begin", entry.begin}, {"end", entry.end}, {"finished", !entry.end.is_null()}});
    }
    pReport->doc["records"] = records;
    pReport->doc["history"]["skipped_lines"] = skipped;
    if (records.empty())
        report_print(pReport, L"No records in %ls\n", shown.c_str());
    if (skipped != 0)
        report_print(pReport, L"*** Warning: %lu line%ls of %ls %ls no record and %ls skipped\n", (unsigned long)skipped,
                     skipped == 1 ? L"" : L"s", shown.c_str(), skipped == 1 ? L"is" : L"are",
                     skipped == 1 ? L"was" : L"were");
    return VKRCARD_EXIT_OK;
}

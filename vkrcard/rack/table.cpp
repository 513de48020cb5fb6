// The table that ends a run on several cards: one row per card, its index,
// flash number and outcome, then the columns that the command's entry
// names (commands.h), taken from the card's document, then its run time.
// A cell the document does not give is "-".
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/visible.h"
#include "vkrcard/commands/status.h"
#include "vkrcard/rack/rack_run.h"

#define TABLE_CELL_CHARS 32

static std::wstring block_count(const nlohmann::json& doc, const char* pKey)
{
    if (!doc.contains("blocks") || !doc["blocks"].is_object() || !doc["blocks"].contains(pKey))
        return L"-";
    return std::to_wstring(doc["blocks"][pKey].get<uint64_t>());
}

static std::wstring hex_cell(uint64_t value, int digits)
{
    wchar_t text[TABLE_CELL_CHARS];
    console_format(text, TABLE_CELL_CHARS, L"0x%0*llx", digits, (unsigned long long)value);
    return text;
}

// The region entry of an info document with that name, or nullptr.
static const nlohmann::json* region_entry(const nlohmann::json& doc, const char* pName)
{
    if (!doc.contains("regions") || !doc["regions"].is_array())
        return nullptr;
    for (const nlohmann::json& region : doc["regions"])
        if (region.is_object() && region.contains("name") && region["name"] == pName)
            return &region;
    return nullptr;
}

// A region's sync word ("0x30", the offset from its first byte; "none";
// "several" for more than one form), its first die's ID code ("none" for a
// stream that writes none, "unknown" where the walk did not recognise it)
// and its length.
static void region_cells(const nlohmann::json& doc, const char* pName, std::wstring* pSync, std::wstring* pIdcode,
                         std::wstring* pLength)
{
    *pSync = L"-";
    *pIdcode = L"-";
    *pLength = L"-";
    const nlohmann::json* pRegion = region_entry(doc, pName);
    if (pRegion == nullptr || !pRegion->contains("bitstream") || !(*pRegion)["bitstream"].is_object())
        return;
    const nlohmann::json& facts = (*pRegion)["bitstream"];
    const size_t forms = facts.contains("sync_words") && facts["sync_words"].is_array() ? facts["sync_words"].size() : 0;
    if (forms == 0) {
        *pSync = L"none";
        return;
    }
    if (forms > 1 || !facts["sync_word_offset"].is_number_integer()) {
        *pSync = L"several";
        return;
    }
    *pSync = hex_cell(facts["sync_word_offset"].get<uint64_t>(), 1);
    const nlohmann::json& identity = facts["identity"];
    if (!identity.is_object() || identity["recognised"] != true) {
        *pIdcode = L"unknown";
        return;
    }
    *pIdcode = identity["idcode"].is_number_integer() ? hex_cell(identity["idcode"].get<uint64_t>(), 8) : L"none";
    if (identity["length"].is_number_integer())
        *pLength = std::to_wstring(identity["length"].get<uint64_t>());
}

// "PASSED" or "FAILED" and the count of differing bytes, from a verify
// document that reached its verdict; "-" for one that did not.
static void verdict_cells(const nlohmann::json& doc, std::wstring* pVerdict, std::wstring* pDiffering)
{
    *pVerdict = L"-";
    *pDiffering = L"-";
    if (!doc.is_object() || !doc.contains("difference"))
        return;
    const nlohmann::json& difference = doc["difference"];
    if (difference.is_null()) {
        *pVerdict = L"PASSED";
        *pDiffering = L"0";
    } else if (difference.is_object() && difference.contains("bytes")) {
        *pVerdict = L"FAILED";
        *pDiffering = std::to_wstring(difference["bytes"].get<uint64_t>());
    }
}

// The columns of the command after the outcome, for the header (pDoc
// nullptr) or for a card's document.
static std::wstring command_cells(CardsColumns columns, const nlohmann::json* pDoc)
{
    wchar_t text[RACK_LINE_CHARS];
    switch (columns) {
    case CARDS_COLUMNS_REGIONS: {
        std::wstring cells[6] = {L"Failsafe sync", L"ID code", L"Length", L"Default sync", L"ID code", L"Length"};
        if (pDoc != nullptr) {
            region_cells(*pDoc, "failsafe", &cells[0], &cells[1], &cells[2]);
            region_cells(*pDoc, "default", &cells[3], &cells[4], &cells[5]);
        }
        console_format(text, RACK_LINE_CHARS, L"%-13ls %-10ls %8ls  %-13ls %-10ls %8ls", cells[0].c_str(),
                       cells[1].c_str(), cells[2].c_str(), cells[3].c_str(), cells[4].c_str(), cells[5].c_str());
        break;
    }
    case CARDS_COLUMNS_VERDICT: {
        std::wstring verdict = L"Verdict", differing = L"Differing bytes";
        if (pDoc != nullptr)
            verdict_cells(*pDoc, &verdict, &differing);
        console_format(text, RACK_LINE_CHARS, L"%-7ls %15ls", verdict.c_str(), differing.c_str());
        break;
    }
    default: {
        std::wstring skipped = L"Skipped", erased = L"Erased", programmed = L"Programmed";
        if (pDoc != nullptr) {
            skipped = block_count(*pDoc, "skipped");
            erased = block_count(*pDoc, "erased");
            programmed = block_count(*pDoc, "programmed");
        }
        console_format(text, RACK_LINE_CHARS, L"%7ls %7ls %10ls", skipped.c_str(), erased.c_str(), programmed.c_str());
        break;
    }
    }
    return text;
}

void rack_print_table(RackRun* pRun)
{
    Report* pReport = pRun->pReport;
    const CardsColumns columns = pRun->pCommand->columns;
    report_print(pReport, L"%-6ls %-16ls  %-11ls %ls %9ls\n", L"Card", L"Flash number", L"Outcome",
                 command_cells(columns, nullptr).c_str(), L"Time");
    for (const RackCard& card : pRun->cards) {
        const nlohmann::json& doc = card.doc;
        std::wstring seconds = L"-";
        if (doc.contains("times") && doc["times"].contains("elapsed_s")) {
            wchar_t text[32];
            console_format(text, 32, L"%.1f s", doc["times"]["elapsed_s"].get<double>());
            seconds = text;
        }
        const std::wstring index = card.index == RACK_INDEX_UNKNOWN ? L"-" : std::to_wstring(card.index);
        const std::wstring number = card.byNumber ? card.flashNumber : rack_flash_number_of(doc);
        report_print(pReport, L"%-6ls %-16ls  %-11ls %ls %9ls\n", index.c_str(), number.c_str(),
                     rack_outcome_of(&card).c_str(), command_cells(columns, &doc).c_str(), seconds.c_str());
    }
}

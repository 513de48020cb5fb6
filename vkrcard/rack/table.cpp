// The table that ends a run on several cards: one row per card.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/visible.h"
#include "vkrcard/commands/status.h"
#include "vkrcard/rack/rack_run.h"

static std::wstring block_count(const nlohmann::json& doc, const char* pKey)
{
    if (!doc.contains("blocks") || !doc["blocks"].is_object() || !doc["blocks"].contains(pKey))
        return L"-";
    return std::to_wstring(doc["blocks"][pKey].get<uint64_t>());
}

void rack_print_table(RackRun* pRun)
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
        const std::wstring number = card.byNumber ? card.flashNumber : rack_flash_number_of(doc);
        report_print(pReport, L"%-6ls %-16ls  %-11ls %7ls %7ls %10ls %9ls\n", index.c_str(), number.c_str(),
                     rack_outcome_of(&card).c_str(), block_count(doc, "skipped").c_str(), block_count(doc, "erased").c_str(),
                     block_count(doc, "programmed").c_str(), seconds.c_str());
    }
}


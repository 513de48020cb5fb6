// The lines and JSON fields of a write's or an erase's facts, checks, plan
// and outcome.
#include "vkrcard/engine/write_report.h"

#include "console/console.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/failure_words.h"
#include "vkrcard/output/report.h"

int32_t report_layout(Report* pReport, const SurveyLayout* pLayout)
{
    switch (pLayout->end) {
    case LAYOUT_OK:
        return 0;
    case LAYOUT_NO_CFI:
        report_print(pReport, L"*** The flash gave no CFI query table, so its erase blocks are not known\n");
        break;
    case LAYOUT_BAD_RECORD:
        region_print_block_failure(pReport, &pLayout->failed);
        break;
    }
    return -1;
}

bool report_checks(Report* pReport, const WriteChecks* pChecks, const CheckWords* pWords, const WriteCheck* pWhich,
                   uint32_t count)
{
    nlohmann::json checks = nlohmann::json::object();
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        const char* pOutcome = check_outcome(pChecks, (WriteCheck)i, pWords->force);
        if (pOutcome != nullptr)
            checks[check_key((WriteCheck)i)] = pOutcome;
    }
    pReport->doc["checks"] = checks;
    // The forced checks first, then the ones that stop the write, so that
    // the last line says why nothing changed.
    bool refused = false;
    for (int pass = 0; pass < 2; pass++) {
        const bool refusals = pass == 1;
        for (uint32_t i = 0; i < count; i++) {
            const WriteCheck check = pWhich[i];
            const bool stops = !pWords->force || !check_forceable(check);
            if (!pChecks->failed[check] || stops != refusals)
                continue;
            wchar_t line[CHECK_LINE_CHARS];
            check_line(pChecks, check, pWords->force, pWords->pPath, pWords->pOther, line, CHECK_LINE_CHARS);
            report_print(pReport, L"%ls\n", line);
            refused = refused || stops;
        }
    }
    return refused;
}

void report_other_head(Report* pReport, const FlashRegion* pOther, const RegionHead* pHead)
{
    nlohmann::json& other = pReport->doc["other_region"];
    other = region_json(pOther);
    other["sync_word_offset"] = pHead->sync ? nlohmann::json(pHead->offset) : nlohmann::json(nullptr);
}

void report_other_facts(Report* pReport, const BitstreamFacts* pOther)
{
    pReport->doc["other_region"]["bitstream"] = facts_json(pOther);
}

void report_compare_begin(Report* pReport, const FlashRegion* pRegion, const wchar_t* pShown)
{
    report_print(pReport, L"Comparing Flash 0x%lx - 0x%lx with %ls...\n", (unsigned long)pRegion->first,
                 (unsigned long)region_last(pRegion), pShown);
    fflush(stdout);
}

void report_compare_stop(Report* pReport, const SurveyCompare* pCompare)
{
    if (!pCompare->interrupted)
        return;
    ChangeResult stop = ChangeResult{};
    stop.end = WRITE_END_INTERRUPTED;
    stop.activity = WRITE_COMPARING;
    stop.stopped_block = pCompare->stopped_block;
    stop.state = REGION_UNCHANGED;
    report_change_stop(pReport, &stop);
}

void report_write_begin(Report* pReport, const FlashRegion* pRegion, const WritePlan* pPlan)
{
    report_print(pReport, L"Writing Flash 0x%lx - 0x%lx, %lu of %lu blocks...\n", (unsigned long)pRegion->first,
                 (unsigned long)region_last(pRegion), (unsigned long)(pPlan->blocks.size() - pPlan->skipped),
                 (unsigned long)pPlan->blocks.size());
    fflush(stdout);
}

#define STATE_WORDS_CHARS 160

static void state_words(const ChangeResult* pResult, wchar_t* pText, size_t chars)
{
    switch (pResult->state) {
    case REGION_UNCHANGED:
        console_format(pText, chars, L"nothing was changed");
        break;
    case REGION_PARTLY_ERASED:
        console_format(pText, chars, L"the region is partly erased");
        break;
    case REGION_NO_SYNC_WORD:
        console_format(pText, chars, L"the region holds no sync word and will not boot until it is written again");
        break;
    case REGION_SYNC_WORD:
        console_format(pText, chars,
                       L"the region holds a sync word at offset 0x%lx in front of an image that may be incomplete; "
                       L"write it again",
                       (unsigned long)pResult->state_sync_offset);
        break;
    case REGION_NOT_KNOWN:
        console_format(pText, chars,
                       L"the flash never reported the end of the operation, so what the region holds is not known; "
                       L"write it again");
        break;
    }
}

void report_change_stop(Report* pReport, const ChangeResult* pResult)
{
    static const wchar_t* const DOING[] = {L"comparing", L"erasing", L"programming"};
    const unsigned long block = pResult->stopped_block;
    wchar_t pState[STATE_WORDS_CHARS];
    state_words(pResult, pState, STATE_WORDS_CHARS);
    if (pResult->end != WRITE_END_DONE)
        pReport->doc["stopped_at"] = pResult->stopped_block;
    switch (pResult->end) {
    case WRITE_END_DONE:
        break;
    case WRITE_END_INTERRUPTED:
        report_print(pReport, L"*** Interrupted before %ls block 0x%lx: %ls\n", DOING[pResult->activity], block,
                     pState);
        break;
    case WRITE_END_DATA_ERRORS:
        region_print_mismatches(pReport, &pResult->readback);
        report_print(pReport, L"*** Stopped at block 0x%lx, as it read back differently: %ls\n", block, pState);
        break;
    case WRITE_END_NOT_BLANK:
        report_print(pReport, L"*** Stopped at block 0x%lx, as it is not blank after its erase (0x%04lx at 0x%lx): %ls\n",
                     block, (unsigned long)pResult->not_blank_word, (unsigned long)pResult->not_blank_address, pState);
        pReport->doc["not_blank"] = {{"address", pResult->not_blank_address}, {"word", pResult->not_blank_word}};
        break;
    case WRITE_END_SYNC_LEFT:
        report_print(pReport, L"*** Stopped at block 0x%lx, as the region's first 4 KiB still hold a sync word after "
                              L"the head was erased: %ls\n", block, pState);
        break;
    case WRITE_END_FLASH_FAILED: {
        wchar_t words[FAILURE_WORDS_CHARS];
        failure_words(&pResult->flash, words, FAILURE_WORDS_CHARS);
        report_print(pReport, L"*** Stopped at block 0x%lx, as its %ls failed: %ls; %ls\n", block,
                     pResult->activity == WRITE_ERASING ? L"erase" : L"programming", words, pState);
        const FlashResult* pFlash = &pResult->flash;
        pReport->doc["flash_failure"] = {{"operation", operation_key(pFlash->operation)},
                                         {"cause", failure_key(pFlash->failure)},
                                         {"status", pFlash->status},
                                         {"address", pFlash->address}};
        break;
    }
    }
}

void report_write_summary(Report* pReport, const WritePlan* pPlan, const SurveyCompare* pCompare,
                          const ChangeResult* pResult, double seconds)
{
    report_print(pReport, L"%lu blocks: %lu skipped, %lu erased, %lu programmed, in %.1f s\n",
                 (unsigned long)pPlan->blocks.size(), (unsigned long)pPlan->skipped, (unsigned long)pResult->erased,
                 (unsigned long)pResult->programmed, seconds);
    nlohmann::json& doc = pReport->doc;
    doc["blocks"] = {{"total", pPlan->blocks.size()},
                     {"skipped", pPlan->skipped},
                     {"erased", pResult->erased},
                     {"programmed", pResult->programmed}};
    doc["counts"] = {{"words_compared", pCompare->words_compared}, {"data_errors", pResult->data_errors}};
    if (pResult->end == WRITE_END_DONE)
        report_print(pReport, L"PASSED\n");
    else if (pResult->end == WRITE_END_DATA_ERRORS)
        report_print(pReport, L"*** FAILED with 0x%llx data error(s)\n", (unsigned long long)pResult->data_errors);
}

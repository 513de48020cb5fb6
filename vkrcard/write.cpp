// write <file>: writes an image into the chosen region so that the card
// keeps a bootable image whatever happens.  The image is checked before the
// card is opened, the other region's head before anything is erased; then
// every block is compared with the image and only the blocks that differ
// are erased and programmed, the head first erased and last programmed, so
// that an interrupted write leaves a region with no sync word, which the
// FPGA's fallback treats as no image.
#include <stdlib.h>

#include "console/console.h"
#include "flash/flash.h"
#include "session/card.h"
#include "session/session.h"
#include "image/image_file.h"
#include "vkrcard/bitstream.h"
#include "vkrcard/card_open.h"
#include "vkrcard/commands.h"
#include "vkrcard/flash_words.h"
#include "vkrcard/progress.h"
#include "vkrcard/region.h"
#include "vkrcard/report.h"
#include "vkrcard/status.h"
#include "vkrcard/write_checks.h"
#include "vkrcard/write_plan.h"
#include "vkrcard/write_region.h"

// The image and what its checks found.
struct WriteImage {
    uint8_t* pBytes;
    uint32_t length;
    bool has_sync;
    uint32_t sync_offset;
};

// Opens and reads the image without the card, recording the file and size
// checks.  VKRCARD_EXIT_OK also when one of those failed (the checks then
// refuse the image), else VKRCARD_EXIT_FAILED after printing why.
static int32_t load_image(const CommandRun* pRun, WriteChecks* pChecks, WriteImage* pImage)
{
    Report* pReport = pRun->pReport;
    ImageFile file;
    CardStatus status = image_file_open(pRun->pFile, &file);
    // A path that opens but is no regular file (or tells no size): nothing
    // sound can be read from it.
    check_set(pChecks, WRITE_CHECK_FILE, status == CARD_STATUS_FILE_READ);
    if (status == CARD_STATUS_FILE_READ)
        return VKRCARD_EXIT_OK;
    if (status == CARD_STATUS_OK) {
        pChecks->file_size = file.size;
        check_set(pChecks, WRITE_CHECK_SIZE, file.size > pChecks->region_bytes);
        if (!pChecks->failed[WRITE_CHECK_SIZE])
            status = image_file_read(&file, &pImage->pBytes, &pImage->length);
    }
    image_file_close(&file);
    if (status != CARD_STATUS_OK) {
        report_print(pReport, L"*** Failed to load bitstream %ls: %ls\n", pRun->pShown, status_text(status));
        return VKRCARD_EXIT_FAILED;
    }
    return VKRCARD_EXIT_OK;
}

static void checks_json(const CommandRun* pRun, const WriteChecks* pChecks)
{
    nlohmann::json checks = nlohmann::json::object();
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        const char* pOutcome = check_outcome(pChecks, (WriteCheck)i, pRun->force != 0);
        if (pOutcome != nullptr)
            checks[check_key((WriteCheck)i)] = pOutcome;
    }
    pRun->pReport->doc["checks"] = checks;
}

// Whether the other region's head holds the sync word: the image the card
// falls back to while this region has none.
static void check_other_region(const FlashRegion* pOther, uint64_t flashSize, WriteChecks* pChecks, Report* pReport)
{
    uint8_t head[BITSTREAM_HEAD_BYTES];
    uint32_t offset = 0;
    bool found = false;
    if ((uint64_t)pOther->first + pOther->bytes <= flashSize) {
        flash_read_range(pOther->first, head, sizeof(head));
        found = bitstream_find_sync_word(head, sizeof(head), &offset);
    }
    check_set(pChecks, WRITE_CHECK_OTHER_REGION, !found);
    pReport->doc["other_region"] = region_json(pOther);
    pReport->doc["other_region"]["sync_word_offset"] = found ? nlohmann::json(offset) : nlohmann::json(nullptr);
}

// Prints the line of every failed check.
static void print_checks(const CommandRun* pRun, const WriteChecks* pChecks, const wchar_t* pOther)
{
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        if (!pChecks->failed[i])
            continue;
        wchar_t line[CHECK_LINE_CHARS];
        check_line(pChecks, (WriteCheck)i, pRun->force != 0, pRun->pShown, pOther, line, CHECK_LINE_CHARS);
        report_print(pRun->pReport, L"%ls\n", line);
    }
}

// The failed erase or program in the document.
static nlohmann::json flash_failure_json(const FlashResult* pResult)
{
    return {{"operation", flash_operation_key(pResult->operation)},
            {"cause", flash_failure_key(pResult->failure)},
            {"status", pResult->status},
            {"address", pResult->address}};
}

static void summary(const CommandRun* pRun, const WritePlan* pPlan, const WriteResult* pResult, double seconds)
{
    Report* pReport = pRun->pReport;
    report_print(pReport, L"%lu blocks: %lu skipped, %lu erased, %lu programmed, in %.1f s\n",
                 (unsigned long)pPlan->blocks.size(), (unsigned long)pPlan->skipped,
                 (unsigned long)pResult->erased, (unsigned long)pResult->programmed, seconds);
    nlohmann::json& doc = pRun->pReport->doc;
    doc["blocks"] = {{"total", pPlan->blocks.size()},
                     {"skipped", pPlan->skipped},
                     {"erased", pResult->erased},
                     {"programmed", pResult->programmed}};
    doc["counts"] = {{"words_compared", pResult->words_compared}, {"data_errors", pResult->data_errors}};
    if (pResult->end != WRITE_END_DONE)
        doc["stopped_at"] = pResult->stopped_block;
    if (pResult->end == WRITE_END_FLASH_FAILED)
        doc["flash_failure"] = flash_failure_json(&pResult->flash);
}

static int32_t exit_status_of(WriteEnd end)
{
    switch (end) {
    case WRITE_END_DONE: return VKRCARD_EXIT_OK;
    case WRITE_END_DATA_ERRORS: return VKRCARD_EXIT_DIFFERS;
    case WRITE_END_FLASH_FAILED: return VKRCARD_EXIT_FAILED;
    case WRITE_END_INTERRUPTED: return VKRCARD_EXIT_INTERRUPTED;
    }
    return VKRCARD_EXIT_FAILED;
}

static int32_t write_to_card(const CommandRun* pRun, const CardSession* pSession, const FlashRegion* pRegion,
                             const FlashRegion* pOther, WriteChecks* pChecks, const WriteImage* pImage)
{
    Report* pReport = pRun->pReport;
    if (region_check_fits(pReport, pRegion, pSession->flashSize) != 0)
        return VKRCARD_EXIT_FAILED;
    WritePlan plan;
    plan_init(&plan, pRegion->first, pRegion->bytes, pImage->length);
    if (region_read_layout(pReport, pRegion, &plan) != 0)
        return VKRCARD_EXIT_FAILED;

    check_other_region(pOther, pSession->flashSize, pChecks, pReport);
    checks_json(pRun, pChecks);
    if (pChecks->failed[WRITE_CHECK_OTHER_REGION]) {
        wchar_t line[CHECK_LINE_CHARS];
        check_line(pChecks, WRITE_CHECK_OTHER_REGION, pRun->force != 0, pRun->pShown, pOther->pName, line,
                   CHECK_LINE_CHARS);
        report_print(pReport, L"%ls\n", line);
        if (!pRun->force)
            return VKRCARD_EXIT_REFUSED;
    }

    const unsigned long last = (unsigned long)(pRegion->first + pRegion->bytes - 1u);
    report_print(pReport, L"Comparing Flash 0x%lx - 0x%lx with %ls...\n", (unsigned long)pRegion->first, last,
                 pRun->pShown);
    fflush(stdout);
    const double started = clock_seconds();
    Progress progress;
    progress_begin(&progress, L"Comparing", plan.blocks.size(), !pReport->json);
    WriteResult result;
    WriteEnd end = region_compare(pReport, &plan, pImage->pBytes, &progress, &result);
    pReport->doc["times"]["compare_s"] = clock_seconds() - started;
    if (end != WRITE_END_DONE) {
        pReport->doc["stopped_at"] = result.stopped_block;
        return exit_status_of(end);
    }

    plan_write(&plan, pImage->has_sync, pImage->sync_offset);
    if (!plan.steps.empty()) {
        report_print(pReport, L"Writing Flash 0x%lx - 0x%lx, %lu of %lu blocks...\n", (unsigned long)pRegion->first, last,
                     (unsigned long)(plan.blocks.size() - plan.skipped), (unsigned long)plan.blocks.size());
        fflush(stdout);
        const double writing = clock_seconds();
        progress_begin(&progress, L"Writing", plan.steps.size(), !pReport->json);
        end = region_carry_out(pReport, &plan, pImage->pBytes, pImage->has_sync, pImage->sync_offset, &progress, &result);
        pReport->doc["times"]["write_s"] = clock_seconds() - writing;
    }
    summary(pRun, &plan, &result, clock_seconds() - started);
    if (end == WRITE_END_DONE)
        report_print(pReport, L"PASSED\n");
    else if (end == WRITE_END_DATA_ERRORS)
        report_print(pReport, L"*** FAILED with 0x%llx data error(s)\n", (unsigned long long)result.data_errors);
    return exit_status_of(end);
}

int32_t command_write(const CommandRun* pRun)
{
    Report* pReport = pRun->pReport;
    FlashRegion region, other;
    region_choose(pRun->failsafe, &region);
    region_choose(!pRun->failsafe, &other);
    pReport->doc["region"] = region_json(&region);
    pReport->doc["file"] = utf8_of(pRun->pFile);

    WriteChecks checks;
    checks_init(&checks, region.bytes);
    check_set(&checks, WRITE_CHECK_FAILSAFE, pRun->failsafe != 0);
    WriteImage image = {nullptr, 0, false, 0};
    int32_t status = load_image(pRun, &checks, &image);
    if (status == VKRCARD_EXIT_OK && image.pBytes != nullptr) {
        checks_on_image(&checks, image.pBytes, image.length);
        image.has_sync = bitstream_find_sync_word(image.pBytes, image.length, &image.sync_offset);
        pReport->doc["image"] = {{"bytes", image.length},
                                 {"sync_word_offset", image.has_sync ? nlohmann::json(image.sync_offset)
                                                                     : nlohmann::json(nullptr)}};
    }
    if (status == VKRCARD_EXIT_OK) {
        print_checks(pRun, &checks, other.pName);
        checks_json(pRun, &checks);
        if (checks_refuse(&checks, pRun->force != 0))
            status = VKRCARD_EXIT_REFUSED;
    }
    if (status == VKRCARD_EXIT_OK) {
        CardSession session;
        status = card_open_for_command(pRun, &session);
        if (status == VKRCARD_EXIT_OK)
            status = write_to_card(pRun, &session, &region, &other, &checks, &image);
        session_close(&session);
    }
    free(image.pBytes);
    return status;
}

// erase: erases the chosen region block by block, every block whatever it
// holds, with the erase sequence of vkrflash; stops at the first block whose
// erase fails.  The failsafe region, the image the card falls back to, needs
// +force.
#include "console/console.h"
#include "session/session.h"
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

static int32_t erase_on_card(const CommandRun* pRun, const CardSession* pSession, const FlashRegion* pRegion)
{
    Report* pReport = pRun->pReport;
    if (region_check_fits(pReport, pRegion, pSession->flashSize) != 0)
        return VKRCARD_EXIT_FAILED;
    WritePlan plan;
    plan_init(&plan, pRegion->first, pRegion->bytes, 0);
    if (region_read_layout(pReport, pRegion, &plan) != 0)
        return VKRCARD_EXIT_FAILED;
    plan_erase_all(&plan);

    report_print(pReport, L"Erasing Flash 0x%lx - 0x%lx...\n", (unsigned long)pRegion->first,
                 (unsigned long)(pRegion->first + pRegion->bytes - 1u));
    fflush(stdout);
    const double started = clock_seconds();
    Progress progress;
    progress_begin(&progress, L"Erasing", plan.steps.size(), !pReport->json);
    WriteResult result = {};
    const WriteEnd end = region_carry_out(pReport, &plan, nullptr, false, 0, &progress, &result);
    const double seconds = clock_seconds() - started;
    pReport->doc["times"]["erase_s"] = seconds;
    pReport->doc["blocks"] = {{"total", plan.blocks.size()}, {"erased", result.erased}};
    if (end != WRITE_END_DONE) {
        pReport->doc["stopped_at"] = result.stopped_block;
        if (end == WRITE_END_FLASH_FAILED)
            pReport->doc["flash_failure"] = {{"operation", flash_operation_key(result.flash.operation)},
                                             {"cause", flash_failure_key(result.flash.failure)},
                                             {"status", result.flash.status},
                                             {"address", result.flash.address}};
        return end == WRITE_END_INTERRUPTED ? VKRCARD_EXIT_INTERRUPTED : VKRCARD_EXIT_FAILED;
    }
    report_print(pReport, L"%lu blocks erased in %.1f s\n", (unsigned long)result.erased, seconds);
    return VKRCARD_EXIT_OK;
}

int32_t command_erase(const CommandRun* pRun)
{
    FlashRegion region, other;
    region_choose(pRun->failsafe, &region);
    region_choose(!pRun->failsafe, &other);
    pRun->pReport->doc["region"] = region_json(&region);
    if (pRun->failsafe) {
        WriteChecks checks;
        checks_init(&checks, region.bytes);
        check_set(&checks, WRITE_CHECK_FAILSAFE, true);
        wchar_t line[CHECK_LINE_CHARS];
        check_line(&checks, WRITE_CHECK_FAILSAFE, pRun->force != 0, L"", other.pName, line, CHECK_LINE_CHARS);
        report_print(pRun->pReport, L"%ls\n", line);
        if (!pRun->force)
            return VKRCARD_EXIT_REFUSED;
    }
    CardSession session;
    int32_t status = card_open_for_command(pRun, &session);
    if (status == VKRCARD_EXIT_OK)
        status = erase_on_card(pRun, &session, &region);
    session_close(&session);
    return status;
}

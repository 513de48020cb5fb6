// erase: erases the chosen region block by block, every block whatever it
// holds, with the erase sequence of vkrflash: the head first (the block with
// the sync word before the others), the head read back as holding no sync
// word, then the other blocks, each read back as blank; stops at the first
// block whose erase fails or that is not blank.  The failsafe region, the image the card falls back to, needs
// +force.  Its job is small: the region's layout (the write's survey of
// it), a plan that erases every block, and the write's executor.
#include "session/session.h"
#include "vkrcard/card_open.h"
#include "vkrcard/commands.h"
#include "vkrcard/field_job.h"
#include "vkrcard/progress.h"
#include "vkrcard/region.h"
#include "vkrcard/report.h"
#include "vkrcard/status.h"
#include "vkrcard/write_checks.h"
#include "vkrcard/write_phases.h"
#include "vkrcard/write_plan.h"

struct EraseJob {
    const CommandRun* pRun;
    Report* pReport;
    FlashRegion region;
    WritePlan plan;
    WriteResult result;
    FieldJob field;         // dry run, backup, history
};

// The failsafe check, the one check of an erase: 0 when the erase may go
// on (another region, or +force, after its line), else refused.
static int32_t check_failsafe(const EraseJob* pJob)
{
    if (!pJob->pRun->failsafe)
        return VKRCARD_EXIT_OK;
    wchar_t line[CHECK_LINE_CHARS];
    check_line_for(WRITE_CHECK_FAILSAFE, pJob->pRun->force != 0, check_failsafe_reason(), line, CHECK_LINE_CHARS);
    report_print(pJob->pReport, L"%ls\n", line);
    return pJob->pRun->force ? VKRCARD_EXIT_OK : VKRCARD_EXIT_REFUSED;
}

static int32_t erase_on_card(EraseJob* pJob, const CardSession* pSession)
{
    Report* pReport = pJob->pReport;
    const FlashRegion* pRegion = &pJob->region;
    if (region_check_fits(pReport, pRegion, pSession->flashSize) != 0)
        return VKRCARD_EXIT_FAILED;
    plan_init(&pJob->plan, pRegion->first, pRegion->bytes, 0, false, 0);
    if (survey_layout(&pSession->flash, pReport, pRegion, &pJob->plan) != 0)
        return VKRCARD_EXIT_FAILED;
    uint32_t oldOffset = 0;
    const bool oldSync = survey_region_head(&pSession->flash, pRegion, pSession->flashSize, &oldOffset);
    plan_note_old_sync_word(&pJob->plan, oldSync, oldOffset);
    plan_erase_all(&pJob->plan);
    // The dry run stops here; the backup and the history's begin come
    // before the first erase.
    int32_t status = VKRCARD_EXIT_OK;
    if (!field_before_execute(&pJob->field, pJob->pRun, pSession, pRegion, &pJob->plan, nullptr, nullptr, &status))
        return status;

    report_print(pReport, L"Erasing Flash 0x%lx - 0x%lx...\n", (unsigned long)pRegion->first,
                 (unsigned long)region_last(pRegion));
    fflush(stdout);
    const double started = clock_seconds();
    Progress progress;
    progress_begin(&progress, L"Erasing", pJob->plan.steps.size(), !pReport->json);
    const StepGate gate = write_progress_gate(&progress);
    execute_plan(&pSession->flash, &pJob->plan, nullptr, &gate, &pJob->result);
    progress_end(&progress);
    const double seconds = clock_seconds() - started;
    pReport->doc["times"]["erase_s"] = seconds;
    pReport->doc["blocks"] = {{"total", pJob->plan.blocks.size()}, {"erased", pJob->result.erased}};
    write_report_stop(pReport, &pJob->result);
    switch (pJob->result.end) {
    case WRITE_END_DONE: break;
    case WRITE_END_INTERRUPTED: return VKRCARD_EXIT_INTERRUPTED;
    default: return VKRCARD_EXIT_FAILED;
    }
    report_print(pReport, L"%lu blocks erased in %.1f s\n", (unsigned long)pJob->result.erased, seconds);
    return VKRCARD_EXIT_OK;
}

int32_t command_erase(const CommandRun* pRun)
{
    EraseJob job;
    job.pRun = pRun;
    job.pReport = pRun->pReport;
    region_choose(pRun->failsafe, &job.region);
    job.result = WriteResult{};
    field_job_init(&job.field);
    job.pReport->doc["region"] = region_json(&job.region);
    int32_t status = check_failsafe(&job);
    if (status != VKRCARD_EXIT_OK)
        return status;
    CardSession session;
    status = card_open_for_command(pRun, &session);
    if (status == VKRCARD_EXIT_OK) {
        status = erase_on_card(&job, &session);
        field_after_execute(&job.field, pRun, status, &job.plan, &job.result);
    }
    session_close(&session);
    return status;
}

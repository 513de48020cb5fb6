// erase: erases the chosen region block by block, every block whatever it
// holds: the head first (the block with the sync word before the others),
// the head read back as holding no sync word, then the other blocks, each
// read back as blank; stops at the first block whose erase fails or that
// is not blank.  The failsafe region, the image the card falls back to,
// needs +force, and so does an other region with no sync word in its head,
// since the card would then have no image left to boot: the write's own
// checks.  Its job is small: the write's survey of the layout and of the
// regions' heads, a plan that erases every block, the write's executor and
// its reporter.
#include "flash/clock.h"
#include "session/session.h"
#include "vkrcard/card/card_open.h"
#include "vkrcard/card/region.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/commands/status.h"
#include "vkrcard/engine/execute.h"
#include "vkrcard/engine/survey.h"
#include "vkrcard/engine/write_checks.h"
#include "vkrcard/engine/write_plan.h"
#include "vkrcard/engine/write_report.h"
#include "vkrcard/output/progress.h"
#include "vkrcard/output/report.h"
#include "vkrcard/records/change_records.h"

struct EraseJob {
    const CommandRun* pRun;
    Report* pReport;
    FlashRegion region;
    FlashRegion other;
    WriteChecks checks;     // the failsafe and other region checks, as write runs them
    CheckWords words;
    WritePlan plan;
    ChangeResult result;
    ChangeRecords records;  // dry run, backup, history
    Change change;          // the plan, as the records see it
};

// The failsafe check, before the card is opened: 0 when the erase may go
// on (another region, or +force, after its line), else refused.
static int32_t check_failsafe(EraseJob* pJob)
{
    check_set(&pJob->checks, WRITE_CHECK_FAILSAFE, pJob->pRun->failsafe != 0);
    static const WriteCheck FAILSAFE[] = {WRITE_CHECK_FAILSAFE};
    return report_checks(pJob->pReport, &pJob->checks, &pJob->words, FAILSAFE, 1) ? VKRCARD_EXIT_REFUSED
                                                                                  : VKRCARD_EXIT_OK;
}

// The other region's check, the write's rule on the other region's head:
// 0 when it holds a sync word (or +force, after its line), else refused.
static int32_t check_other(EraseJob* pJob, const CardSession* pSession)
{
    const RegionHead otherHead = survey_region_head(&pSession->flash, &pJob->other, pSession->flashSize);
    report_other_head(pJob->pReport, &pJob->other, &otherHead);
    check_other_region(&pJob->checks, otherHead.sync);
    static const WriteCheck OTHER[] = {WRITE_CHECK_OTHER_REGION};
    return report_checks(pJob->pReport, &pJob->checks, &pJob->words, OTHER, 1) ? VKRCARD_EXIT_REFUSED
                                                                              : VKRCARD_EXIT_OK;
}

static int32_t erase_on_card(EraseJob* pJob, const CardSession* pSession)
{
    Report* pReport = pJob->pReport;
    const FlashRegion* pRegion = &pJob->region;
    const uint64_t surveyNs = flash_clock_ns();
    if (region_check_fits(pReport, pRegion, pSession->flashSize) != 0)
        return VKRCARD_EXIT_FAILED;
    SurveyLayout layout;
    survey_layout(&pSession->flash, pRegion, &layout);
    if (report_layout(pReport, &layout) != 0)
        return VKRCARD_EXIT_FAILED;
    if (check_other(pJob, pSession) != VKRCARD_EXIT_OK)
        return VKRCARD_EXIT_REFUSED;
    const uint64_t headNs = flash_clock_ns();
    const RegionHead head = survey_region_head(&pSession->flash, pRegion, pSession->flashSize);
    pJob->change.speed = SurveySpeed{BITSTREAM_HEAD_BYTES / 2u, card_seconds_since(headNs)};
    plan_init(&pJob->plan, pRegion->first, pRegion->bytes, 0, false, 0);
    for (const RegionBlock& block : layout.blocks)
        plan_add_block(&pJob->plan, block.start, block.size);
    plan_note_old_sync_word(&pJob->plan, head.sync, head.offset);
    plan_erase_all(&pJob->plan);
    pJob->change.surveySeconds = card_seconds_since(surveyNs);
    // The dry run stops here; the backup and the history's begin come
    // before the first erase.
    int32_t status = VKRCARD_EXIT_OK;
    if (!records_before_change(&pJob->records, &pJob->change, &status))
        return status;

    report_print(pReport, L"Erasing Flash 0x%lx - 0x%lx...\n", (unsigned long)pRegion->first,
                 (unsigned long)region_last(pRegion));
    fflush(stdout);
    const double started = clock_seconds();
    Progress progress;
    progress_begin(&progress, L"Erasing", pJob->plan.steps.size(), !pReport->json);
    const StepGate gate = progress_gate(&progress);
    report_set_stop_words(pReport, REPORT_STOP_WORDS_CHANGED);
    execute_plan(&pSession->flash, &pJob->plan, nullptr, &gate, &pJob->result);
    if (pJob->result.end == WRITE_END_DONE)
        progress_update(&progress, pJob->plan.steps.size());
    progress_end(&progress);
    const double seconds = clock_seconds() - started;
    pReport->doc["times"]["erase_s"] = seconds;
    pReport->doc["blocks"] = {{"total", pJob->plan.blocks.size()}, {"erased", pJob->result.erased}};
    report_change_stop(pReport, &pJob->result);
    switch (pJob->result.end) {
    case WRITE_END_DONE: break;
    case WRITE_END_INTERRUPTED: return VKRCARD_EXIT_INTERRUPTED;
    default: return VKRCARD_EXIT_FAILED;
    }
    report_print(pReport, L"%lu blocks erased in %.1f s\n", (unsigned long)pJob->result.erased,
                 report_duration(pReport));
    return VKRCARD_EXIT_OK;
}

int32_t command_erase(const CommandRun* pRun)
{
    EraseJob job;
    job.pRun = pRun;
    job.pReport = pRun->pReport;
    region_choose(pRun->failsafe, &job.region);
    region_choose(!pRun->failsafe, &job.other);
    checks_init(&job.checks, job.region.bytes);
    job.checks.erasing = true;
    job.words = CheckWords{nullptr, job.other.pName, pRun->force != 0};
    job.result = ChangeResult{};
    change_records_init(&job.records);
    job.plan = WritePlan{};
    job.change = Change{pRun, nullptr, &job.region, &job.plan, SurveySpeed{0, 0}, 0, nullptr};
    job.pReport->doc["region"] = region_json(&job.region);
    int32_t status = check_failsafe(&job);
    if (status != VKRCARD_EXIT_OK)
        return status;
    CardSession session;
    status = card_open_for_command(pRun, &session);
    if (status == VKRCARD_EXIT_OK) {
        job.change.pSession = &session;
        status = erase_on_card(&job, &session);
        records_after_change(&job.records, &job.change, status, &job.result);
    }
    session_close(&session);
    return status;
}

// write <file>: writes an image into the chosen region so that the card
// keeps a bootable image whatever happens.  The image is loaded and checked
// before the card is opened; then one job goes through three phases:
//   survey   the block layout, the other region's head (checked before
//            anything is erased), and the compare of every block;
//   plan     only the blocks that differ are erased and programmed, the
//            head first erased (the block with the old sync word first)
//            and last programmed, the sync word's words last of all
//            (write_plan.h);
//   execute  the steps, each read back at once: erased blocks as blank,
//            the erased head as holding no sync word, programs as equal.
// An interrupted write thus leaves a region with no sync word, which the
// FPGA's fallback treats as no image, and every stop line says what a read
// of the region's head then showed.
#include <stdlib.h>

#include "bitstream/sync.h"
#include "session/session.h"
#include "vkrcard/card_open.h"
#include "vkrcard/command_file.h"
#include "vkrcard/commands.h"
#include "vkrcard/field_job.h"
#include "vkrcard/progress.h"
#include "vkrcard/region.h"
#include "vkrcard/report.h"
#include "vkrcard/status.h"
#include "vkrcard/write_checks.h"
#include "vkrcard/write_phases.h"
#include "vkrcard/write_plan.h"

// One write, from its checks to its end.
struct WriteJob {
    const CommandRun* pRun;
    Report* pReport;
    FlashRegion region;
    FlashRegion other;
    CommandImage file;      // the file, recognised, with its image for the region
    uint8_t* pImage;        // the image's bytes (file.pBytes), or nullptr before they are loaded
    uint32_t length;
    bool hasSync;           // the image's sync word, searched once
    uint32_t syncOffset;
    WriteChecks checks;
    WritePlan plan;         // the survey's blocks, then the steps
    WriteResult result;
    double started;         // when the compare began, for the summary's time
};

static bool forced(const WriteJob* pJob)
{
    return pJob->pRun->force != 0;
}

static void print_check(WriteJob* pJob, WriteCheck check)
{
    wchar_t line[CHECK_LINE_CHARS];
    check_line(&pJob->checks, check, forced(pJob), pJob->pRun->pShown, pJob->other.pName, line, CHECK_LINE_CHARS);
    report_print(pJob->pReport, L"%ls\n", line);
}

static void checks_json(WriteJob* pJob)
{
    nlohmann::json checks = nlohmann::json::object();
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        const char* pOutcome = check_outcome(&pJob->checks, (WriteCheck)i, forced(pJob));
        if (pOutcome != nullptr)
            checks[check_key((WriteCheck)i)] = pOutcome;
    }
    pJob->pReport->doc["checks"] = checks;
}

// Loads the image and runs the checks that need no card.  VKRCARD_EXIT_OK
// when the write may go on, else the exit status after printing why.
static int32_t check_image(WriteJob* pJob)
{
    const int32_t loaded = command_load_image(pJob->pRun, &pJob->region, &pJob->file);
    if (loaded == VKRCARD_EXIT_FAILED)
        return VKRCARD_EXIT_FAILED;
    CommandImage* pFile = &pJob->file;
    pJob->checks.file_size = pFile->fileSize;
    check_set(&pJob->checks, WRITE_CHECK_FAILSAFE, pJob->pRun->failsafe != 0);
    // A file whose header or records do not parse was refused with its own
    // line, naming the field or the line.
    check_set(&pJob->checks, WRITE_CHECK_FILE_FORMAT, loaded == VKRCARD_EXIT_REFUSED);
    if (loaded == VKRCARD_EXIT_OK)
        check_set(&pJob->checks, WRITE_CHECK_SIZE, pFile->tooLarge);
    if (pFile->pBytes != nullptr) {
        pJob->pImage = pFile->pBytes;
        pJob->length = pFile->length;
        const SyncFind* pSync = &pFile->facts.sync;
        pJob->hasSync = pSync->result == SYNC_FOUND;
        pJob->syncOffset = pSync->offset;
        pJob->checks.several_sync_forms = pSync->result == SYNC_SEVERAL_FORMS;
        checks_on_image(&pJob->checks, pJob->pImage, pJob->length, pJob->hasSync);
        command_print_facts(pJob->pRun, pFile);
        pJob->pReport->doc["image"] = {
            {"bytes", pJob->length},
            {"sync_word_offset", pJob->hasSync ? nlohmann::json(pJob->syncOffset) : nlohmann::json(nullptr)}};
    }
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        if (pJob->checks.failed[i] && i != WRITE_CHECK_FILE_FORMAT)
            print_check(pJob, (WriteCheck)i);
    }
    checks_json(pJob);
    return checks_refuse(&pJob->checks, forced(pJob)) ? VKRCARD_EXIT_REFUSED : VKRCARD_EXIT_OK;
}

// The checks against the card's images, before anything is erased: the
// other region's image gives the card's form and an ID code.  A raw image
// in another form is refused (it is written as it is); a bitstream or
// Intel-hex file's image is converted into the card's form; an image for
// another ID code is refused.  VKRCARD_EXIT_OK when the write may go on.
static int32_t check_against_card(WriteJob* pJob, const CardSession* pSession)
{
    BitstreamFacts other;
    facts_of_card_region(&pSession->flash, &pJob->other, pSession->flashSize, &other);
    pJob->pReport->doc["other_region"]["bitstream"] = facts_json(&other);
    CommandImage* pFile = &pJob->file;
    if (pFile->facts.sync.result != SYNC_FOUND)
        return VKRCARD_EXIT_OK;  // forced past the sync word check: nothing to compare
    WriteChecks* pChecks = &pJob->checks;
    const BitstreamForm card = command_card_form(pFile, &other);
    pChecks->image_form = pFile->facts.sync.form;
    pChecks->card_form = card;
    check_set(pChecks, WRITE_CHECK_FORM, pFile->format == FILE_FORMAT_RAW && pFile->facts.sync.form != card);
    if (command_convert_image(pJob->pRun, pFile, card)) {
        pJob->pImage = pFile->pBytes;
        pJob->length = pFile->length;
        pJob->plan.image_length = pJob->length;
        pJob->pReport->doc["image"]["bytes"] = pJob->length;
    }
    pChecks->image_idcode = pFile->facts.identity.idcode;
    pChecks->card_idcode = other.identity.idcode;
    check_set(pChecks, WRITE_CHECK_ID_CODE, facts_idcodes_differ(&pFile->facts, &other));
    checks_json(pJob);
    bool refused = false;
    for (WriteCheck check : {WRITE_CHECK_FORM, WRITE_CHECK_ID_CODE}) {
        if (pChecks->failed[check]) {
            print_check(pJob, check);
            refused = refused || !forced(pJob);
        }
    }
    return refused ? VKRCARD_EXIT_REFUSED : VKRCARD_EXIT_OK;
}

static int32_t exit_status_of(WriteEnd end)
{
    switch (end) {
    case WRITE_END_DONE: return VKRCARD_EXIT_OK;
    case WRITE_END_DATA_ERRORS: return VKRCARD_EXIT_DIFFERS;
    case WRITE_END_FLASH_FAILED: return VKRCARD_EXIT_FAILED;
    case WRITE_END_NOT_BLANK: return VKRCARD_EXIT_FAILED;
    case WRITE_END_SYNC_LEFT: return VKRCARD_EXIT_FAILED;
    case WRITE_END_INTERRUPTED: return VKRCARD_EXIT_INTERRUPTED;
    }
    return VKRCARD_EXIT_FAILED;
}

// Survey: reads only.  VKRCARD_EXIT_OK with every block compared, else the
// exit status after printing why.
static int32_t survey(WriteJob* pJob, const CardSession* pSession)
{
    Report* pReport = pJob->pReport;
    const FlashRegion* pRegion = &pJob->region;
    if (region_check_fits(pReport, pRegion, pSession->flashSize) != 0)
        return VKRCARD_EXIT_FAILED;
    plan_init(&pJob->plan, pRegion->first, pRegion->bytes, pJob->length, pJob->hasSync, pJob->syncOffset);
    if (survey_layout(&pSession->flash, pReport, pRegion, &pJob->plan) != 0)
        return VKRCARD_EXIT_FAILED;

    uint32_t otherOffset = 0;
    const bool otherBoots = survey_region_head(&pSession->flash, &pJob->other, pSession->flashSize, &otherOffset);
    check_set(&pJob->checks, WRITE_CHECK_OTHER_REGION, !otherBoots);
    nlohmann::json& otherJson = pReport->doc["other_region"];
    otherJson = region_json(&pJob->other);
    otherJson["sync_word_offset"] = otherBoots ? nlohmann::json(otherOffset) : nlohmann::json(nullptr);
    checks_json(pJob);
    if (!otherBoots) {
        print_check(pJob, WRITE_CHECK_OTHER_REGION);
        if (!forced(pJob))
            return VKRCARD_EXIT_REFUSED;
    }
    const int32_t fits = check_against_card(pJob, pSession);
    if (fits != VKRCARD_EXIT_OK)
        return fits;

    uint32_t oldOffset = 0;
    const bool oldSync = survey_region_head(&pSession->flash, pRegion, pSession->flashSize, &oldOffset);
    plan_note_old_sync_word(&pJob->plan, oldSync, oldOffset);

    report_print(pReport, L"Comparing Flash 0x%lx - 0x%lx with %ls...\n", (unsigned long)pRegion->first,
                 (unsigned long)region_last(pRegion), pJob->pRun->pShown);
    fflush(stdout);
    pJob->started = clock_seconds();
    Progress progress;
    progress_begin(&progress, L"Comparing", pJob->plan.blocks.size(), !pReport->json);
    const StepGate gate = write_progress_gate(&progress);
    survey_compare(&pSession->flash, &pJob->plan, pJob->pImage, &gate, &pJob->result);
    progress_end(&progress);
    pReport->doc["times"]["compare_s"] = clock_seconds() - pJob->started;
    write_report_stop(pReport, &pJob->result);
    return exit_status_of(pJob->result.end);
}

// Execute: the plan's steps, when there are any.
static void execute(WriteJob* pJob, const CardSession* pSession)
{
    Report* pReport = pJob->pReport;
    const WritePlan* pPlan = &pJob->plan;
    if (pPlan->steps.empty())
        return;
    report_print(pReport, L"Writing Flash 0x%lx - 0x%lx, %lu of %lu blocks...\n", (unsigned long)pJob->region.first,
                 (unsigned long)region_last(&pJob->region), (unsigned long)(pPlan->blocks.size() - pPlan->skipped),
                 (unsigned long)pPlan->blocks.size());
    fflush(stdout);
    const double started = clock_seconds();
    Progress progress;
    progress_begin(&progress, L"Writing", pPlan->steps.size(), !pReport->json);
    const StepGate gate = write_progress_gate(&progress);
    execute_plan(&pSession->flash, pPlan, pJob->pImage, &gate, &pJob->result);
    progress_end(&progress);
    pReport->doc["times"]["write_s"] = clock_seconds() - started;
    write_report_stop(pReport, &pJob->result);
}

static void summary(WriteJob* pJob)
{
    const double seconds = clock_seconds() - pJob->started;
    const WritePlan* pPlan = &pJob->plan;
    const WriteResult* pResult = &pJob->result;
    report_print(pJob->pReport, L"%lu blocks: %lu skipped, %lu erased, %lu programmed, in %.1f s\n",
                 (unsigned long)pPlan->blocks.size(), (unsigned long)pPlan->skipped, (unsigned long)pResult->erased,
                 (unsigned long)pResult->programmed, seconds);
    nlohmann::json& doc = pJob->pReport->doc;
    doc["blocks"] = {{"total", pPlan->blocks.size()},
                     {"skipped", pPlan->skipped},
                     {"erased", pResult->erased},
                     {"programmed", pResult->programmed}};
    doc["counts"] = {{"words_compared", pResult->words_compared}, {"data_errors", pResult->data_errors}};
    if (pResult->end == WRITE_END_DONE)
        report_print(pJob->pReport, L"PASSED\n");
    else if (pResult->end == WRITE_END_DATA_ERRORS)
        report_print(pJob->pReport, L"*** FAILED with 0x%llx data error(s)\n",
                     (unsigned long long)pResult->data_errors);
}

static int32_t write_on_card(WriteJob* pJob)
{
    CardSession session;
    int32_t status = card_open_for_command(pJob->pRun, &session);
    if (status == VKRCARD_EXIT_OK)
        status = survey(pJob, &session);
    if (status == VKRCARD_EXIT_OK) {
        plan_write(&pJob->plan);
        // The dry run stops here; the backup and the history's begin come
        // before the first erase.
        FieldJob field;
        field_job_init(&field);
        const SurveySpeed speed = {pJob->result.words_compared, clock_seconds() - pJob->started};
        const HistoryImage image = {pJob->pRun->pFile, pJob->pImage, pJob->length, &pJob->file.facts};
        if (field_before_execute(&field, pJob->pRun, &session, &pJob->region, &pJob->plan, &speed, &image, &status)) {
            execute(pJob, &session);
            summary(pJob);
            status = exit_status_of(pJob->result.end);
        }
        field_after_execute(&field, pJob->pRun, status, &pJob->plan, &pJob->result);
    }
    session_close(&session);
    return status;
}

int32_t command_write(const CommandRun* pRun)
{
    WriteJob job;
    job.pRun = pRun;
    job.pReport = pRun->pReport;
    region_choose(pRun->failsafe, &job.region);
    region_choose(!pRun->failsafe, &job.other);
    job.file = CommandImage{};
    job.pImage = nullptr;
    job.length = 0;
    job.hasSync = false;
    job.syncOffset = 0;
    checks_init(&job.checks, job.region.bytes);
    job.result = WriteResult{};
    job.started = 0;
    job.pReport->doc["region"] = region_json(&job.region);
    job.pReport->doc["file"] = utf8_of(pRun->pFile);

    int32_t status = check_image(&job);
    if (status == VKRCARD_EXIT_OK)
        status = write_on_card(&job);
    command_free_image(&job.file);
    return status;
}

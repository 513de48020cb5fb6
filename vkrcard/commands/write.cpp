// write <file>: writes an image into the chosen region so that the card
// keeps a bootable image whatever happens.  The image is loaded and checked
// before the card is opened; then one job goes through its phases:
//   survey   the block layout and the other region's head (checked before
//            anything is erased), the other region's bitstream facts, with
//            which a bitstream or Intel-hex file's image is converted into
//            the card's form and judged, the region's own head, and the
//            compare of every block with the image as it will be written;
//   plan     only the blocks that differ are erased and programmed, the
//            head first erased (the block with the old sync word first)
//            and last programmed, the sync word's words last of all
//            (write_plan.h);
//   execute  the steps, each read back at once: erased blocks as blank,
//            the erased head as holding no sync word, programs as equal.
// The phases hand back facts and outcomes; write_report.h prints them.  An
// interrupted write thus leaves a region with no sync word, which the
// FPGA's fallback treats as no image, and every stop line says what a read
// of the region's head then showed.
#include <stdlib.h>

#include "bitstream/sync.h"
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
#include "vkrcard/input/boot_chain.h"
#include "vkrcard/input/input_file.h"
#include "vkrcard/output/progress.h"
#include "vkrcard/output/report.h"
#include "vkrcard/records/change_records.h"

// One write, from its checks to its end.
struct WriteJob {
    const CommandRun* pRun;
    Report* pReport;
    FlashRegion region;
    FlashRegion other;
    InputImage file;        // the file, recognised, with its image for the region
    WriteChecks checks;
    CheckWords words;       // what the check lines name
    WriteSurvey survey;
    WritePlan plan;         // the survey's blocks, then the steps
    ChangeResult result;
    double started;         // when the compare began, for compare_s
    uint64_t surveyNs;      // the card's clock when the survey began, just after the open
    SurveySpeed headSpeed;  // the read of the region's own head, for the read-back's speed
};

// The image's sync word, searched once by the file's facts.
static bool image_has_sync(const WriteJob* pJob)
{
    return pJob->file.facts.sync.result == SYNC_FOUND;
}

static void report_image(WriteJob* pJob)
{
    pJob->pReport->doc["image"] = {
        {"bytes", pJob->file.length},
        {"sync_word_offset", image_has_sync(pJob) ? nlohmann::json(pJob->file.facts.sync.offset)
                                                  : nlohmann::json(nullptr)}};
}

// Loads the image and runs the checks that need no card.  VKRCARD_EXIT_OK
// when the write may go on, else the exit status after printing why.
static int32_t check_image(WriteJob* pJob)
{
    // The failsafe check needs no file.  Forced, its line comes before the
    // file's own lines, one of which may be the refusal that ends the write.
    const bool failsafe = pJob->pRun->failsafe != 0;
    check_set(&pJob->checks, WRITE_CHECK_FAILSAFE, failsafe);
    static const WriteCheck FAILSAFE[] = {WRITE_CHECK_FAILSAFE};
    if (pJob->words.force)
        report_checks(pJob->pReport, &pJob->checks, &pJob->words, FAILSAFE, 1);
    const int32_t loaded = input_load_image(pJob->pRun, &pJob->region, &pJob->file);
    if (loaded == VKRCARD_EXIT_FAILED)
        return VKRCARD_EXIT_FAILED;
    InputImage* pFile = &pJob->file;
    pJob->checks.file_size = pFile->fileSize;
    pJob->checks.image_size = pFile->imageSize;
    // A file whose header or records do not parse was refused with its own
    // line, naming the field or the line.
    checks_on_file(&pJob->checks, failsafe, loaded == VKRCARD_EXIT_REFUSED, pFile->tooLarge);
    if (pFile->pBytes != nullptr) {
        const SyncFind* pSync = &pFile->facts.sync;
        pJob->checks.several_sync_forms = pSync->result == SYNC_SEVERAL_FORMS;
        checks_on_image(&pJob->checks, pFile->pBytes, pFile->length, image_has_sync(pJob));
        input_print_facts(pJob->pRun, pFile);
        report_image(pJob);
    }
    static const WriteCheck PRINTED[] = {WRITE_CHECK_FAILSAFE,  WRITE_CHECK_SIZE, WRITE_CHECK_EMPTY,
                                         WRITE_CHECK_CONTAINER, WRITE_CHECK_TEXT, WRITE_CHECK_SYNC_WORD};
    const uint32_t printed = sizeof(PRINTED) / sizeof(PRINTED[0]);
    // A forced failsafe check has had its line.
    const uint32_t first = pJob->words.force ? 1u : 0u;
    report_checks(pJob->pReport, &pJob->checks, &pJob->words, PRINTED + first, printed - first);
    return checks_refuse(&pJob->checks, pJob->words.force) ? VKRCARD_EXIT_REFUSED : VKRCARD_EXIT_OK;
}

// Warnings on the card as the write will leave it, which the tool cannot
// judge further: an encrypted image beside a plain one, a failsafe image
// that restarts where no image is, a default image that restarts; and the
// document's "boot_chain".
static void warn_on_boot_chain(WriteJob* pJob, const CardSession* pSession)
{
    const bool failsafe = pJob->pRun->failsafe != 0;
    const BitstreamFacts* pImage = &pJob->file.facts;
    const BitstreamFacts* pOther = &pJob->survey.other;
    const bool encryption = boot_print_encryption(pJob->pReport, pJob->pRun->pShown, failsafe, pImage, pOther);
    const FlashView after = {&pSession->flash, &pJob->region, pJob->file.pBytes, pJob->file.length};
    BootRestart restart;
    boot_restart_of(failsafe ? pImage : pOther, &after, pSession->flashSize, &restart);
    boot_print_restart(pJob->pReport, &restart, false);
    const BitstreamFacts* pDefault = failsafe ? pOther : pImage;
    boot_print_default_restart(pJob->pReport, pDefault);
    pJob->pReport->doc["boot_chain"] = {{"failsafe", boot_restart_json(&restart)},
                                        {"default", boot_default_json(pDefault)},
                                        {"encrypted_beside_plain", encryption}};
}

// The checks against the card's images, before anything is erased: the
// other region's image gives the card's form and an ID code.  A bitstream
// or Intel-hex file's image is first converted into the card's form; then
// a raw image in another form is refused (it is written as it is), and so
// is an image for another ID code.  VKRCARD_EXIT_OK when the write may go on.
static int32_t check_against_card(WriteJob* pJob, const CardSession* pSession)
{
    BitstreamFacts* pOther = &pJob->survey.other;
    survey_region_facts(&pSession->flash, &pJob->other, pSession->flashSize, pOther);
    report_other_facts(pJob->pReport, pOther);
    InputImage* pFile = &pJob->file;
    if (!image_has_sync(pJob))
        return VKRCARD_EXIT_OK;  // forced past the sync word check: nothing to compare
    const BitstreamForm card = input_card_form(pFile, pOther);
    const bool raw = pFile->format == FILE_FORMAT_RAW;
    check_conversion(&pJob->checks, &pFile->facts, raw, card);
    static const WriteCheck CONVERSION[] = {WRITE_CHECK_CONVERSION};
    if (report_checks(pJob->pReport, &pJob->checks, &pJob->words, CONVERSION, 1))
        return VKRCARD_EXIT_REFUSED;
    if (input_convert_image(pJob->pRun, pFile, card))
        pJob->pReport->doc["image"]["bytes"] = pFile->length;
    // The checks and the plan from here on see the bytes to be written.
    checks_against_card(&pJob->checks, &pFile->facts, raw, pOther, card);
    static const WriteCheck PRINTED[] = {WRITE_CHECK_FORM, WRITE_CHECK_ID_CODE};
    const bool refused = report_checks(pJob->pReport, &pJob->checks, &pJob->words, PRINTED, 2);
    if (refused)
        return VKRCARD_EXIT_REFUSED;
    warn_on_boot_chain(pJob, pSession);
    return VKRCARD_EXIT_OK;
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

// Survey, with the checks on its facts and the conversion, then the plan's
// blocks and the compare: reads only.  VKRCARD_EXIT_OK with every block
// compared, else the exit status after printing why.
static int32_t survey(WriteJob* pJob, const CardSession* pSession)
{
    Report* pReport = pJob->pReport;
    const FlashRegion* pRegion = &pJob->region;
    WriteSurvey* pSurvey = &pJob->survey;
    pJob->surveyNs = flash_clock_ns();
    if (region_check_fits(pReport, pRegion, pSession->flashSize) != 0)
        return VKRCARD_EXIT_FAILED;
    survey_layout(&pSession->flash, pRegion, &pSurvey->layout);
    if (report_layout(pReport, &pSurvey->layout) != 0)
        return VKRCARD_EXIT_FAILED;

    pSurvey->other_head = survey_region_head(&pSession->flash, &pJob->other, pSession->flashSize);
    report_other_head(pReport, &pJob->other, &pSurvey->other_head);
    check_other_region(&pJob->checks, pSurvey->other_head.sync);
    static const WriteCheck OTHER[] = {WRITE_CHECK_OTHER_REGION};
    if (report_checks(pReport, &pJob->checks, &pJob->words, OTHER, 1))
        return VKRCARD_EXIT_REFUSED;
    const int32_t fits = check_against_card(pJob, pSession);
    if (fits != VKRCARD_EXIT_OK)
        return fits;
    const uint64_t headNs = flash_clock_ns();
    pSurvey->own_head = survey_region_head(&pSession->flash, pRegion, pSession->flashSize);
    pJob->headSpeed = SurveySpeed{BITSTREAM_HEAD_BYTES / 2u, card_seconds_since(headNs)};

    // The plan's blocks hold the image as it will be written.
    const InputImage* pFile = &pJob->file;
    plan_init(&pJob->plan, pRegion->first, pRegion->bytes, pFile->length, image_has_sync(pJob),
              pFile->facts.sync.offset);
    for (const RegionBlock& block : pSurvey->layout.blocks)
        plan_add_block(&pJob->plan, block.start, block.size);
    plan_note_old_sync_word(&pJob->plan, pSurvey->own_head.sync, pSurvey->own_head.offset);

    report_compare_begin(pReport, pRegion, pJob->pRun->pShown);
    pJob->started = clock_seconds();
    Progress progress;
    progress_begin(&progress, L"Comparing", pJob->plan.blocks.size(), !pReport->json);
    const StepGate gate = progress_gate(&progress);
    survey_compare(&pSession->flash, &pJob->plan, pFile->pBytes, &gate, &pSurvey->compare);
    if (!pSurvey->compare.interrupted)
        progress_update(&progress, pJob->plan.blocks.size());
    progress_end(&progress);
    pReport->doc["times"]["compare_s"] = clock_seconds() - pJob->started;
    report_compare_stop(pReport, &pSurvey->compare);
    return pSurvey->compare.interrupted ? VKRCARD_EXIT_INTERRUPTED : VKRCARD_EXIT_OK;
}

// Execute: the plan's steps, when there are any.
static void execute(WriteJob* pJob, const CardSession* pSession)
{
    Report* pReport = pJob->pReport;
    const WritePlan* pPlan = &pJob->plan;
    if (pPlan->steps.empty())
        return;
    report_write_begin(pReport, &pJob->region, pPlan);
    const double started = clock_seconds();
    Progress progress;
    progress_begin(&progress, L"Writing", pPlan->steps.size(), !pReport->json);
    const StepGate gate = progress_gate(&progress);
    report_set_stop_words(pReport, REPORT_STOP_WORDS_CHANGED);
    execute_plan(&pSession->flash, pPlan, pJob->file.pBytes, &gate, &pJob->result);
    if (pJob->result.end == WRITE_END_DONE)
        progress_update(&progress, pPlan->steps.size());
    progress_end(&progress);
    pReport->doc["times"]["write_s"] = clock_seconds() - started;
    report_change_stop(pReport, &pJob->result);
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
        ChangeRecords records;
        change_records_init(&records);
        const HistoryImage image = {pJob->pRun->pFile, pJob->file.pBytes, pJob->file.length, &pJob->file.facts};
        const Change change = {pJob->pRun, &session, &pJob->region, &pJob->plan, pJob->headSpeed,
                               card_seconds_since(pJob->surveyNs), &image};
        if (records_before_change(&records, &change, &status)) {
            execute(pJob, &session);
            report_write_summary(pJob->pReport, &pJob->plan, &pJob->survey.compare, &pJob->result,
                                 report_duration(pJob->pReport));
            status = exit_status_of(pJob->result.end);
        }
        records_after_change(&records, &change, status, &pJob->result);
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
    job.file = InputImage{};
    checks_init(&job.checks, job.region.bytes);
    job.words = CheckWords{pRun->pShown, job.other.pName, pRun->force != 0};
    job.survey = WriteSurvey{};
    job.result = ChangeResult{};
    job.started = 0;
    job.surveyNs = 0;
    job.headSpeed = SurveySpeed{0, 0};
    job.pReport->doc["region"] = region_json(&job.region);
    job.pReport->doc["file"] = utf8_of(pRun->pFile);

    int32_t status = check_image(&job);
    if (status == VKRCARD_EXIT_OK)
        status = write_on_card(&job);
    input_free_image(&job.file);
    return status;
}

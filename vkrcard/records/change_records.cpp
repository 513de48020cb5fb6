// The dry run, the backup before a change and the history records of write
// and erase.
#include "vkrcard/records/change_records.h"

#include <stdlib.h>

#include <vector>

#include <zlib.h>

#include "bitstream/sync.h"
#include "flash/clock.h"
#include "flash/flash_regs.h"
#include "flash/identify.h"
#include "vkrcard/records/whole_file.h"
#include "vkrcard/engine/survey.h"
#include "vkrcard/output/progress.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/report.h"
#include "vkrcard/commands/status.h"

#define WRITE_BUFFER_BYTES (FLASH_WRITE_BUFFER_WORDS * 2u)
#define MS_PER_S 1000.0
#define US_PER_S 1000000.0

double card_seconds_since(uint64_t startNs)
{
    return (double)(flash_clock_ns() - startNs) / 1e9;
}

void change_records_init(ChangeRecords* pRecords)
{
    history_init(&pRecords->history);
}

// ---- The dry run -----------------------------------------------------------

// What the plan does to one block.
enum BlockAction { ACTION_SKIP, ACTION_ERASE, ACTION_ERASE_PROGRAM };

static const wchar_t* action_text(BlockAction action)
{
    switch (action) {
    case ACTION_SKIP: return L"skipped";
    case ACTION_ERASE: return L"erased";
    case ACTION_ERASE_PROGRAM: return L"erased and programmed";
    }
    return L"";
}

static const char* action_key(BlockAction action)
{
    switch (action) {
    case ACTION_SKIP: return "skip";
    case ACTION_ERASE: return "erase";
    case ACTION_ERASE_PROGRAM: return "erase_program";
    }
    return "";
}

// The plan's counts and card time, from its steps.
struct PlanFigures {
    std::vector<BlockAction> actions;  // one per block
    uint32_t erased;
    uint32_t programmed;
    uint64_t buffers;         // buffered programs
    uint64_t sentBytes;       // the image bytes they send to the flash
    uint64_t readBackBytes;   // the changed blocks, read back after the change
};

static void plan_figures(const WritePlan* pPlan, PlanFigures* pFigures)
{
    pFigures->actions.assign(pPlan->blocks.size(), ACTION_SKIP);
    pFigures->erased = 0;
    pFigures->programmed = 0;
    pFigures->buffers = 0;
    pFigures->sentBytes = 0;
    pFigures->readBackBytes = 0;
    for (const PlanStep& step : pPlan->steps) {
        const PlanBlock& block = pPlan->blocks[step.block];
        switch (step.kind) {
        case PLAN_STEP_ERASE:
            pFigures->actions[step.block] = ACTION_ERASE;
            pFigures->erased++;
            pFigures->readBackBytes += block.size;
            break;
        case PLAN_STEP_CHECK_HEAD:
            pFigures->readBackBytes += BITSTREAM_HEAD_BYTES;
            break;
        case PLAN_STEP_PROGRAM:
            // The sync word's words are left out of their buffer, which
            // splits it in two.
            pFigures->actions[step.block] = ACTION_ERASE_PROGRAM;
            pFigures->programmed++;
            pFigures->buffers += (block.image_count + WRITE_BUFFER_BYTES - 1u) / WRITE_BUFFER_BYTES +
                                 (block.holds_sync ? 1u : 0u);
            pFigures->sentBytes += block.image_count;
            break;
        case PLAN_STEP_PROGRAM_SYNC:
            pFigures->buffers += 1;
            break;
        }
    }
}

// The step's key in the document.
static const char* step_key(PlanStepKind kind)
{
    switch (kind) {
    case PLAN_STEP_ERASE: return "erase";
    case PLAN_STEP_CHECK_HEAD: return "check_head";
    case PLAN_STEP_PROGRAM: return "program";
    case PLAN_STEP_PROGRAM_SYNC: return "program_sync_word";
    }
    return "";
}

// One line per run of neighbouring blocks with the same action.
static void print_plan_runs(Report* pReport, const WritePlan* pPlan, const PlanFigures* pFigures)
{
    const size_t n = pPlan->blocks.size();
    size_t runStart = 0;
    for (size_t i = 1; i <= n; i++) {
        if (i < n && pFigures->actions[i] == pFigures->actions[runStart])
            continue;
        const PlanBlock& last = pPlan->blocks[i - 1];
        const unsigned long count = (unsigned long)(i - runStart);
        report_print(pReport, L"  0x%lx - 0x%lx: %lu block%ls %ls\n", (unsigned long)pPlan->blocks[runStart].start,
                     (unsigned long)(last.start + last.size - 1u), count, count == 1 ? L"" : L"s",
                     action_text(pFigures->actions[runStart]));
        runStart = i;
    }
}

static nlohmann::json plan_json(const WritePlan* pPlan, const PlanFigures* pFigures)
{
    nlohmann::json blocks = nlohmann::json::array();
    for (size_t i = 0; i < pPlan->blocks.size(); i++)
        blocks.push_back({{"address", pPlan->blocks[i].start},
                          {"size", pPlan->blocks[i].size},
                          {"action", action_key(pFigures->actions[i])}});
    nlohmann::json steps = nlohmann::json::array();
    for (const PlanStep& step : pPlan->steps)
        steps.push_back({{"address", pPlan->blocks[step.block].start},
                         {"step", step_key(step.kind)}});
    return {{"total", pPlan->blocks.size()},
            {"skipped", pPlan->blocks.size() - pFigures->erased},
            {"erased", pFigures->erased},
            {"programmed", pFigures->programmed},
            {"blocks", blocks},
            {"steps", steps}};
}

// The compare of an erase's dry run: each block read against erased words
// until its first other word, for the blocks already blank.  Reads only.
// False when an interruption stopped it.
static bool survey_blank(const FlashDevice* pDevice, WritePlan* pPlan, Report* pReport)
{
    Progress progress;
    progress_begin(&progress, L"Comparing", pPlan->blocks.size(), !pReport->json);
    const StepGate gate = progress_gate(&progress);
    SurveyCompare compare = SurveyCompare{};
    survey_compare(pDevice, pPlan, nullptr, &gate, &compare);
    progress_end(&progress);
    return !compare.interrupted;
}

// Prints the plan and the projected card time of the real run: the survey
// it makes, as this run has just measured it, then the plan's erases,
// programs and read-backs; the dry run's status.
static int32_t dry_run(const FlashDevice* pDevice, const CommandRun* pRun, const Change* pChange)
{
    Report* pReport = pRun->pReport;
    WritePlan* pPlan = pChange->pPlan;
    const SurveySpeed speed = pChange->speed;
    const double surveyS = pChange->surveySeconds;
    const bool erasing = pChange->pImage == nullptr;
    uint32_t blank = 0;
    if (erasing) {
        if (!survey_blank(pDevice, pPlan, pReport)) {
            report_print(pReport, L"*** Interrupted during the dry run; nothing was changed\n");
            return VKRCARD_EXIT_INTERRUPTED;
        }
        for (const PlanBlock& block : pPlan->blocks)
            blank += block.matches;
    }
    PlanFigures figures;
    plan_figures(pPlan, &figures);
    const unsigned long total = (unsigned long)pPlan->blocks.size();
    report_print(pReport, L"Dry run: the flash is not changed\n");
    report_print(pReport, L"Plan for %lu blocks: %lu skipped, %lu erased, %lu programmed\n", total,
                 (unsigned long)(total - figures.erased), (unsigned long)figures.erased,
                 (unsigned long)figures.programmed);
    print_plan_runs(pReport, pPlan, &figures);
    if (erasing && blank != 0)
        report_print(pReport, L"%lu of the blocks are blank already\n", (unsigned long)blank);
    nlohmann::json plan = plan_json(pPlan, &figures);

    const FlashCfiInfo& cfi = pDevice->cfi;  // the survey's layout check found the table
    const double eraseS = (double)figures.erased * (double)cfi.typ_block_erase_ms / MS_PER_S;
    const double programS = (double)figures.buffers * (double)cfi.typ_buffer_program_us / US_PER_S;
    const double bytesPerS = speed.seconds > 0 && speed.words > 0 ? 2.0 * (double)speed.words / speed.seconds : 0;
    // A word sent over the bridge costs about the card time of a word read.
    const double busS = bytesPerS > 0 ? (double)(figures.readBackBytes + figures.sentBytes) / bytesPerS : 0;
    const double readS = bytesPerS > 0 ? (double)figures.readBackBytes / bytesPerS : 0;
    const double cardS = surveyS + eraseS + programS + busS;
    report_print(pReport,
                 L"Projected card time %.1f s: the survey's %.1f s as measured, %lu block erases of %llu ms, "
                 L"%llu buffer programs of %llu us, %llu bytes sent and %llu read back at %.2f MB/s\n",
                 cardS, surveyS, (unsigned long)figures.erased,
                 (unsigned long long)cfi.typ_block_erase_ms, (unsigned long long)figures.buffers,
                 (unsigned long long)cfi.typ_buffer_program_us, (unsigned long long)figures.sentBytes,
                 (unsigned long long)figures.readBackBytes, bytesPerS / 1e6);
    pReport->doc["dry_run"] = {{"plan", plan},
                               {"projected",
                                {{"card_s", cardS},
                                 {"survey_s", surveyS},
                                 {"erase_s", eraseS},
                                 {"program_s", programS},
                                 {"read_back_s", readS},
                                 {"send_s", busS - readS},
                                 {"sent_bytes", figures.sentBytes},
                                 {"buffer_programs", figures.buffers},
                                 {"read_back_bytes", figures.readBackBytes},
                                 {"read_bytes_per_s", bytesPerS},
                                 {"typical_block_erase_ms", cfi.typ_block_erase_ms},
                                 {"typical_buffer_program_us", cfi.typ_buffer_program_us}}}};
    return VKRCARD_EXIT_OK;
}

// ---- The backup --------------------------------------------------------------

// Reads the region whole and saves it with read's whole-or-nothing file.
static int32_t save_backup(const FlashDevice* pDevice, const CommandRun* pRun, const FlashRegion* pRegion)
{
    Report* pReport = pRun->pReport;
    RunOptions* pOptions = pRun->pOptions;
    uint8_t* pBuffer = (uint8_t*)malloc(pRegion->bytes);
    if (pBuffer == nullptr) {
        report_print(pReport, L"*** No memory for the %lu bytes of the backup; nothing was changed\n",
                     (unsigned long)pRegion->bytes);
        return VKRCARD_EXIT_FAILED;
    }
    uint32_t stoppedAt = 0;
    int32_t status = VKRCARD_EXIT_OK;
    if (region_read(pDevice, pRegion, L"Backing up", pRegion->bytes, pBuffer, pReport, &stoppedAt) != 0) {
        report_print(pReport, L"*** Interrupted at 0x%lx; no backup was written and nothing was changed\n",
                     (unsigned long)stoppedAt);
        status = VKRCARD_EXIT_INTERRUPTED;
    } else if (write_file_whole(pReport, pOptions->pBackup, pBuffer, pRegion->bytes) != 0) {
        report_print(pReport, L"*** Stopped before changing the flash, as the backup failed\n");
        status = VKRCARD_EXIT_FAILED;
    } else {
        pOptions->backupCrc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), pBuffer, pRegion->bytes);
        report_print(pReport, L"Saved backup %ls: %lu bytes, CRC-32 0x%08lx\n", pOptions->pBackupShown,
                     (unsigned long)pRegion->bytes, (unsigned long)pOptions->backupCrc);
        pReport->doc["backup"] = {
            {"file", utf8_of(pOptions->pBackup)}, {"bytes", pRegion->bytes}, {"crc32", pOptions->backupCrc}};
    }
    free(pBuffer);
    return status;
}

// ---- Around the execution ------------------------------------------------------

bool records_before_change(ChangeRecords* pRecords, const Change* pChange, int32_t* pStatus)
{
    const CommandRun* pRun = pChange->pRun;
    if (pRun->pOptions->dryrun) {
        *pStatus = dry_run(&pChange->pSession->flash, pRun, pChange);
        return false;
    }
    if (pRun->pOptions->pBackup != nullptr) {
        *pStatus = save_backup(&pChange->pSession->flash, pRun, pChange->pRegion);
        if (*pStatus != VKRCARD_EXIT_OK)
            return false;
    }
    history_begin(&pRecords->history, pRun, pChange->pSession, pChange->pRegion, pChange->pImage);
    return true;
}

void records_after_change(ChangeRecords* pRecords, const Change* pChange, int32_t status, const ChangeResult* pResult)
{
    const WritePlan* pPlan = pChange->pPlan;
    const HistoryCounts counts = {(uint32_t)pPlan->blocks.size(), pPlan->skipped, pResult->erased,
                                  pResult->programmed, pResult->data_errors};
    history_end(&pRecords->history, pChange->pRun, status, &counts);
}

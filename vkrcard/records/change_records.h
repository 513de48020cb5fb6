// What write and erase do between their plan and its execution, and after
// it: the dry run (+dryrun), which shows the plan and a projected card
// time and stops there; the backup (/backup FILE), which saves the region
// before anything is erased; and the history records around the change.
// Each job calls field_before_execute once its plan is made, and
// field_after_execute when it ends, whatever happened after the plan.
#pragma once

#include <stdint.h>

#include "flash/layout.h"
#include "session/session.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/records/history.h"
#include "vkrcard/engine/execute.h"
#include "vkrcard/engine/write_plan.h"

struct FieldJob {
    HistoryRun history;
};

void field_job_init(FieldJob* pJob);

// The survey's read speed: the words the compare read and its time.
struct SurveySpeed {
    uint64_t words;
    double seconds;
};

// True when the job goes on to execute its plan: no dry run, the backup
// (if asked) saved, the begin record made.  False with *pStatus: 0 after a
// dry run's plan and projection, or the status of a failed or interrupted
// backup, with nothing changed.  pImage is null for erase; pSpeed null when
// the job made no compare of its own (the dry run then makes one of erased
// words, reads only).
bool field_before_execute(FieldJob* pJob, const CommandRun* pRun, const CardSession* pSession,
                          const FlashRegion* pRegion, WritePlan* pPlan, const SurveySpeed* pSpeed,
                          const HistoryImage* pImage, int32_t* pStatus);

// The end record, when a begin was made.
void field_after_execute(FieldJob* pJob, const CommandRun* pRun, int32_t status, const WritePlan* pPlan,
                         const WriteResult* pResult);

// What write and erase do between their plan and its execution, and after
// it: the dry run (+dryrun), which shows the plan and a projected card
// time and stops there; the backup (/backup FILE), which saves the region
// before anything is erased; and the history records around the change.
// Each command calls records_before_change once its plan is made, and
// records_after_change when it ends, whatever happened after the plan.
#pragma once

#include <stdint.h>

#include "flash/layout.h"
#include "session/session.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/records/history.h"
#include "vkrcard/engine/execute.h"
#include "vkrcard/engine/write_plan.h"

struct ChangeRecords {
    HistoryRun history;
};

void change_records_init(ChangeRecords* pRecords);

// The survey's read speed: the words of a read of whole words in a row, the
// region's head, and its time on the card's clock (flash/clock.h), the speed
// at which whole blocks read back.
struct SurveySpeed {
    uint64_t words;
    double seconds;
};

// Seconds on the card's clock since an earlier reading of it (flash_clock_ns):
// the card's own time on the simulated card, the monotonic clock on a card.
double card_seconds_since(uint64_t startNs);

// The change a write or an erase is about to make, once its plan is made.
struct Change {
    const CommandRun* pRun;
    const CardSession* pSession;
    const FlashRegion* pRegion;
    WritePlan* pPlan;            // its blocks' matches are set by an erase's dry run
    SurveySpeed speed;           // the survey's read of the region's head
    double surveySeconds;        // the card time of the command's own survey, from the card's open to the plan
    const HistoryImage* pImage;  // null for erase, whose dry run compares the blocks with erased words
                                 // (reads only) to say how many are blank already
};

// True when the command goes on to execute its plan: no dry run, the
// backup (if asked) saved, the begin record made.  False with *pStatus: 0
// after a dry run's plan and projection, or the status of a failed or
// interrupted backup, with nothing changed.
bool records_before_change(ChangeRecords* pRecords, const Change* pChange, int32_t* pStatus);

// The end record, when a begin was made.
void records_after_change(ChangeRecords* pRecords, const Change* pChange, int32_t status, const ChangeResult* pResult);

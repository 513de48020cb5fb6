// The one reporter of a write or an erase: it turns the survey's facts, the
// checks, the plan and the execution's outcome into lines and JSON fields,
// and nothing else prints them.  The engine's phases hand back data; the
// command (write.cpp, erase.cpp) calls these in the order of its phases.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "flash/layout.h"
#include "vkrcard/engine/execute.h"
#include "vkrcard/engine/survey.h"
#include "vkrcard/engine/write_checks.h"
#include "vkrcard/engine/write_plan.h"

struct Report;

// What the check lines name: the image file as shown, the other region's
// name, and whether +force was given.
struct CheckWords {
    const wchar_t* pPath;
    const wchar_t* pOther;
    bool force;
};

// The layout's fault line: "*** The flash gave no CFI query table ..." or
// the refused block record's.  0 for a layout that was read, else -1.
int32_t report_layout(Report* pReport, const SurveyLayout* pLayout);

// The line of each failed check of pWhich[0 .. count - 1], those forced
// past ("Forced past ...") before those that stop the write ("*** Refused
// by ..."), and the document's "checks" with every check that ran.  True
// when one of them stops the write.
bool report_checks(Report* pReport, const WriteChecks* pChecks, const CheckWords* pWords, const WriteCheck* pWhich,
                   uint32_t count);

// The document's "other_region": the region and the sync word of its head.
void report_other_head(Report* pReport, const FlashRegion* pOther, const RegionHead* pHead);

// The document's "other_region"/"bitstream": the other region's facts.
void report_other_facts(Report* pReport, const BitstreamFacts* pOther);

// "Comparing Flash 0x... - 0x... with <file>..." before the compare.
void report_compare_begin(Report* pReport, const FlashRegion* pRegion, const wchar_t* pShown);

// The line of a compare that the gate stopped; nothing for a whole one.
void report_compare_stop(Report* pReport, const SurveyCompare* pCompare);

// "Writing Flash 0x... - 0x..., N of M blocks..." before a write's steps.
void report_write_begin(Report* pReport, const FlashRegion* pRegion, const WritePlan* pPlan);

// The lines of a stop, nothing for WRITE_END_DONE: the read-back's mismatch
// lines for data errors, then one "*** " line that names the block, the
// cause and what the region holds; and in the document the block
// (stopped_at), a failed erase or program (flash_failure) and a word that
// is not blank (not_blank).
void report_change_stop(Report* pReport, const ChangeResult* pResult);

// The write's closing lines: the counts and time, then PASSED or the data
// errors' verdict; and the document's "blocks" and "counts".
void report_write_summary(Report* pReport, const WritePlan* pPlan, const SurveyCompare* pCompare,
                          const ChangeResult* pResult, double seconds);

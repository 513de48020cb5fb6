// The survey of a write or erase: what the card holds, read and handed back
// as facts, nothing printed and nothing changed.
//   layout   the flash's CFI table and the region's block records, each
//            checked by the layout's rule against its erase blocks;
//   heads    the sync word in a region's first 4 KiB: the other region's,
//            the image the card falls back to, and the region's own, which
//            its first erase must take away;
//   other    the other region's bitstream facts (form, identity);
//   compare  every block of the plan against the image.
// The checks (write_checks.h) judge these facts, the plan (write_plan.h) is
// made from them, and write_report.h turns them into lines and JSON.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "flash/device.h"
#include "flash/identify.h"
#include "flash/layout.h"
#include "vkrcard/card/region.h"
#include "vkrcard/engine/step_gate.h"
#include "vkrcard/engine/write_plan.h"
#include "vkrcard/input/bitstream_facts.h"

enum LayoutEnd {
    LAYOUT_OK,
    LAYOUT_NO_CFI,      // the flash gave no CFI query table: its erase blocks are not known
    LAYOUT_BAD_RECORD,  // a block record the card did not give, or that fails the layout's rule
};

struct SurveyLayout {
    LayoutEnd end;
    FlashCfiInfo cfi;                 // with LAYOUT_OK or LAYOUT_BAD_RECORD
    std::vector<RegionBlock> blocks;  // in address order, covering the region, with LAYOUT_OK
    BlockRecord failed;               // with LAYOUT_BAD_RECORD
};

// The sync word in a region's first 4 KiB.
struct RegionHead {
    bool sync;        // found, in one byte form
    uint32_t offset;  // its first byte, when found
};

// What a compare of the plan's blocks with the image did.
struct SurveyCompare {
    bool interrupted;         // the gate stopped it before the block at stopped_block
    uint32_t stopped_block;
    uint64_t words_compared;
};

// What the survey of a write found, phase by phase; a write that stops
// early (a refused check) leaves the later facts as they were made.
struct WriteSurvey {
    SurveyLayout layout;
    RegionHead other_head;
    BitstreamFacts other;     // read once the write goes on past the other region's check
    RegionHead own_head;
    SurveyCompare compare;
};

// The layout: the device's CFI table, and the region's block records
// checked against its erase blocks.
void survey_layout(const FlashDevice* pDevice, const FlashRegion* pRegion, SurveyLayout* pLayout);

// The region's head; a region beyond the flash of flashSize bytes holds no
// sync word.
RegionHead survey_region_head(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize);

// The region's bitstream facts when it lies in the flash; else no sync word.
void survey_region_facts(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize,
                         BitstreamFacts* pFacts);

// Reads every block of the plan and compares it with the image (image
// bytes, then blanks; a null image is blank throughout), each stopping at
// its first difference; sets each block's matches.  The gate is asked
// before each block.
void survey_compare(const FlashDevice* pDevice, WritePlan* pPlan, const uint8_t* image, const StepGate* pGate,
                    SurveyCompare* pCompare);
